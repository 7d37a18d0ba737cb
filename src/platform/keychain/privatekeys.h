#pragma once

#include "platform/keychain/keychain.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace platform {

// Keeps the private keys of WireGuard configuration texts in the keychain. A text written to a file
// carries a reference ("PrivateKey = keychain:<account>") in place of its key; opening the text
// puts the key back. Each key is an item of its own, named after a digest of the key, so storing
// one key twice is harmless and a reference never names another key. Any thread.
class PrivateKeyVault {
public:
    struct Result {
        // The converted text; absent when the keychain refused (see status).
        std::optional<QString> text;
        // The keychain's status of the call that failed, or Success.
        int status = Keychain::Success;
    };

    // `keychain` must outlive the vault; none means the process-wide one.
    explicit PrivateKeyVault(Keychain *keychain = nullptr);

    // The text with every private key moved into the keychain. A text without a key, or whose keys
    // are references already, comes back unchanged.
    Result seal(const QString &text);
    // The text with every reference replaced by its key.
    Result open(const QString &text);

    // Whether the text holds a private key in the clear.
    static bool holdsClearKey(const QString &text);

private:
    Keychain &keychain() const;

    Keychain *m_keychain;
    std::mutex m_lock;
    // Keys stored or read by this process, by account: a text is opened many times.
    QHash<QString, QString> m_known;
};

} // namespace platform
