/*
 * Builds a throwaway certificate chain in memory with OpenSSL: a self-signed root, then a server
 * certificate signed with the root's key. makeTestCertificates drives the helpers in a fixed
 * order, because a certificate must have its names and extensions before it is signed. The
 * requested mode alters only the server certificate's dates or alternative names, so a faulty one
 * still chains to its root. The root's private key is not returned and is freed when the call
 * ends.
 */
#include "testca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Turns an OpenSSL free function into a stateless deleter, so that the early returns further down
// release what they hold.
template <auto Fn> struct Deleter {
    template <typename T> void operator()(T *p) const { Fn(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

PKey newKey()
{
    return PKey(EVP_EC_gen("P-256"));
}

// Builds the extension from OpenSSL's textual syntax. The issuer matters for "keyid", which copies
// the issuer's subject key identifier: the root must already carry one.
bool addExt(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not it was added.
    X509_EXTENSION_free(ext);
    return ok;
}

Cert newCert(EVP_PKEY *key, const char *cn, long notBeforeDays, long notAfterDays)
{
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Without its top bit the serial needs no leading zero byte in DER and stays within 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    return cert;
}

QByteArray certPem(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    return QByteArray(data, len);
}

QByteArray keyPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, len);
}

} // namespace

TestCertificates makeTestCertificates(ServerCertMode mode, const QStringList &ipAddresses, const QStringList &dnsNames)
{
    PKey caKey = newKey();
    PKey serverKey = newKey();
    if (!caKey || !serverKey) return {};
    Cert ca = newCert(caKey.get(), "Velmora service stand-in test CA", -1, 30);
    // Issuer equal to subject makes this the self-signed root.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    if (!addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0)
        return {};

    long from = -1, to = 30;
    // Days relative to now: this validity ran from 20 to 10 days ago.
    if (mode == ServerCertMode::Expired) {
        from = -20;
        to = -10;
    } else if (mode == ServerCertMode::NotYetValid) {
        from = 10;
        to = 20;
    }
    Cert server = newCert(serverKey.get(), "service stand-in", from, to);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    QStringList alt;
    if (mode == ServerCertMode::WrongHost) {
        alt << QStringLiteral("DNS:wrong-host.invalid");
    } else {
        for (const QString &ip : ipAddresses)
            alt << QStringLiteral("IP:") + ip;
        for (const QString &dns : dnsNames)
            alt << QStringLiteral("DNS:") + dns;
    }
    const QByteArray altText = alt.join(QLatin1Char(',')).toLatin1();
    if (!addExt(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExt(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExt(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !addExt(server.get(), ca.get(), NID_subject_alt_name, altText.constData()) ||
        !addExt(server.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0)
        return {};
    return {certPem(ca.get()), certPem(server.get()), keyPem(serverKey.get())};
}
