#pragma once

#include <QByteArray>

#include <openssl/x509_vfy.h>

namespace platform::http {

// The roots a TLS connection of the transport trusts, as OpenSSL stores made once for each set of
// roots and kept in memory for the life of the process: every connection takes one of them instead
// of reading and parsing the roots again (which costs tens of milliseconds of the event loop's time
// with the system's bundle). The system's roots are read at the process's first connection.
namespace trustedroots {

// The store of the system's roots and, when `extraPem` holds any, the certificates in it (PEM); the
// store lives as long as the process.
X509_STORE *storeWith(const QByteArray &extraPem);

} // namespace trustedroots

} // namespace platform::http
