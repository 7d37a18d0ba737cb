#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {
class Keychain;
class KeyValueStore;
} // namespace platform

namespace api {

// Holder of the keys that prove the client's requests to the service: request and payment
// signatures, the encrypted device identifier, and the device identifier itself (a keychain item
// with a copy in the standard defaults).
class SecurityManager {
public:
    struct VendorId {
        QString id;
        bool trusted = false;
        bool operator==(const VendorId &) const = default;
    };

    inline static const QString kKeychainAccount = QStringLiteral("com.Zelvane.uuid");
    inline static const QString kMirrorKey = QStringLiteral("uuid_keychain_mirror");
    inline static const QString kLegacyKey = QStringLiteral("uuid");

    // `value` supplies the deployment values by store identifier; the keys are read once, here.
    SecurityManager(std::function<QByteArray(std::uint8_t)> value, platform::Keychain &keychain,
                    platform::KeyValueStore &defaults);

    // The instance on this build's deployment values, the system keychain and the standard defaults.
    static SecurityManager &shared();

    // HMAC-SHA256 over body | decimal timestamp | nonce with the request-signing key, as hex.
    QString signature(const QByteArray &body, qint64 timestamp, const QString &nonce) const;
    // HMAC-SHA256 with the payment key over `message`, or over the deployment's payment message.
    QString paymentSignature(const std::optional<QString> &message = std::nullopt) const;
    // AES-256-GCM of the UTF-8 text with a fresh nonce, Base64 of nonce | ciphertext | tag.
    // Empty without a valid key or when sealing fails.
    std::optional<QString> encrypt(const QString &text) const;
    bool hasEncryptionKey() const { return m_aesKey.has_value(); }

    // The device identifier and whether it is the stored one. Any thread; serialised process-wide.
    VendorId vendorID();
    // The same without holding the calling thread while the key storage answers (it may wait on a
    // password prompt): the key storage is asked on a thread of its own, and the rest runs on the
    // caller's thread when it has answered.
    QCoro::Task<VendorId> vendorIDInBackground();

    static QString hexString(const QByteArray &bytes);

private:
    // What the key storage holds for the identifier: its text, or absent when it cannot be read.
    // One that was missing is made and stored here. Any thread, under the identifier's lock.
    std::optional<QString> storedIdentifier();
    // The identifier from what the key storage gave, through the copy in the defaults.
    VendorId settleIdentifier(const std::optional<QString> &stored);

    QByteArray m_apiHmacKey;
    QByteArray m_paymentKey;
    QString m_paymentMessage;
    std::optional<QByteArray> m_aesKey;
    platform::Keychain &m_keychain;
    platform::KeyValueStore &m_defaults;
};

} // namespace api
