// Prints the device identifier as the client reads it at start, from the key storage of the
// session (the Secret Service), and whether it is the stored one: "<id> stored". An identifier
// the key storage did not have is made and stored there, as the client does. The run-script test
// starts it in place of the client.
#include "api/client/securitymanager.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/keychain/keychain.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // No copy in the defaults: the identifier comes from the key storage alone.
    platform::KeyValueStore defaults;
    api::SecurityManager security([](std::uint8_t) { return QByteArray(); }, platform::Keychain::shared(), defaults);
    const api::SecurityManager::VendorId id = security.vendorID();
    std::printf("%s %s\n", qPrintable(id.id), id.trusted ? "stored" : "not-stored");
    return id.trusted ? 0 : 1;
}
