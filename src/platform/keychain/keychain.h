#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace platform {

// Generic-password items identified by an account name, in place of the system keychain.
// Operations are synchronous and may be called from any thread; they report the keychain's
// numeric status codes so that callers can branch on them as the client expects.
class Keychain {
public:
    enum Status : int {
        Success = 0,
        ItemNotFound = -25300,
        InteractionNotAllowed = -25308, // locked: the item cannot be read now
        AuthFailed = -25293,
        NotAvailable = -25291, // no keychain service
        DuplicateItem = -25299,
        Decode = -26275,
        Internal = -26276,
    };

    enum class Accessibility { AfterFirstUnlock, WhenUnlocked, Always };

    struct ReadResult {
        int status = ItemNotFound;
        // Set when the item's value is data. An item may be found without a data value.
        std::optional<QByteArray> data;
    };
    struct AttributesResult {
        int status = ItemNotFound;
        // Absent when the item carries no accessibility attribute.
        std::optional<Accessibility> accessibility;
    };

    virtual ~Keychain() = default;
    virtual ReadResult readData(const QString &account) = 0;
    virtual AttributesResult readAttributes(const QString &account) = 0;
    virtual int add(const QString &account, const QByteArray &data, Accessibility accessibility) = 0;
    virtual int updateAccessibility(const QString &account, Accessibility accessibility) = 0;

    // The process-wide keychain: the Secret Service one unless a test installed another.
    static Keychain &shared();
    static void setShared(Keychain *keychain);
};

// The user's Secret Service (GNOME Keyring, KWallet) through qtkeychain. Items are stored under
// the service name "velmora" with the account as key. The plaintext fallback is never used: with
// no Secret Service every call fails with NotAvailable. The Secret Service has no accessibility
// classes; a stored item is readable while the user's collection is unlocked, which is what
// AfterFirstUnlock means here, so every item reports that class and updates change nothing.
// An item in a locked collection reads as locked (InteractionNotAllowed), also once its unlock
// was refused, never as missing, so no caller makes a new item in its place.
//
// A call waits at most `callLimit` for the Secret Service: one that waits on a prompt that cannot
// show (no prompter, a locked collection) would otherwise hold its caller, the window included,
// for good. Past the limit the call reports InteractionNotAllowed, as a locked keychain does, and
// for as long as the Secret Service still has not answered it, further calls report the same at
// once instead of waiting behind it.
class SecretServiceKeychain final : public Keychain {
public:
    static constexpr std::chrono::milliseconds defaultCallLimit{20000};

    explicit SecretServiceKeychain(QString service = QStringLiteral("velmora"),
                                   std::chrono::milliseconds callLimit = defaultCallLimit);
    ReadResult readData(const QString &account) override;
    AttributesResult readAttributes(const QString &account) override;
    int add(const QString &account, const QByteArray &data, Accessibility accessibility) override;
    int updateAccessibility(const QString &account, Accessibility accessibility) override;

private:
    QString m_service;
    std::chrono::milliseconds m_callLimit;
};

} // namespace platform
