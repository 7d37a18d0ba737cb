#pragma once

#include "platform/keychain/privatekeys.h"
#include "platform/netext/netext.h"

#include <QMutex>
#include <QString>

namespace platform::netext {

// A stored profile: the manager's fields plus the store's identity and version.
struct StoredProfile {
    QString identifier;
    quint64 generation = 0;
    std::optional<QString> localizedDescription;
    bool isEnabled = false;
    bool isOnDemandEnabled = false;
    QList<OnDemandRule> onDemandRules;
    std::optional<TunnelProviderProtocol> protocolConfiguration;

    // The manager's fields with its identity and version.
    static StoredProfile of(const TunnelProviderManager &manager);
    // A manager with this profile's fields, bound to its identity and to `session`.
    ManagerPtr makeManager(std::shared_ptr<TunnelSession> session) const;
};

// The VPN preferences as one JSON file (0600, replaced atomically) in a private folder. Every call
// reads the file afresh and every change holds "<file>.lock", so several processes can share it.
// The private key of a profile's WireGuard configuration is kept in the keychain, the file holds a
// reference to it; a file that still holds a key in the clear is rewritten on its first read. With
// no usable Secret Service (none, or no keyring it can open) a key is never written in the clear:
// the save fails with an error `isKeyStorageUnavailable` tells (a key a file from before the keychain
// already holds in the clear stays there until it can be moved).
// Thread-safe within the process; the keychain calls block, so call it off the main thread.
class ProfileStore {
public:
    // `path` is the file; its folder is created private (0700) when missing. `keychain` must outlive
    // the store; none means the process-wide one.
    explicit ProfileStore(QString path, Keychain *keychain = nullptr);

    // The default file: <application support>/netext/profiles.json
    static QString defaultPath();

    // How the description of a save that failed for want of a key storage starts.
    static constexpr auto kKeyStorageUnavailable = "the key storage is not available";
    // Whether `error` is such a failure (no Secret Service, or one that cannot keep anything).
    static bool isKeyStorageUnavailable(const VPNError &error);

    QString path() const { return m_path; }

    std::optional<QList<StoredProfile>> loadAll(std::optional<VPNError> *error) const;
    // Saves a new profile (empty identifier) or replaces a stored one whose generation matches.
    // Returns the profile as stored (with identity and new generation).
    std::optional<StoredProfile> save(const StoredProfile &profile, std::optional<VPNError> *error);
    bool remove(const QString &identifier, std::optional<VPNError> *error);
    std::optional<StoredProfile> find(const QString &identifier, std::optional<VPNError> *error = nullptr) const;

    // The raw content last read or written, to tell changes made by other processes.
    QByteArray snapshot() const;

private:
    // `clearKeys` is set when the file holds a private key in the clear.
    std::optional<QList<StoredProfile>> readLocked(std::optional<VPNError> *error, bool *clearKeys = nullptr) const;
    // With `keepClearKey`, a key the file already holds in the clear stays there when the keychain
    // cannot take it (a removal of another profile must not fail for it); otherwise the write fails.
    bool writeLocked(const QList<StoredProfile> &profiles, std::optional<VPNError> *error, bool keepClearKey) const;
    // Reads the profiles, moving keys still held in the clear into the keychain.
    std::optional<QList<StoredProfile>> readMigrating(std::optional<VPNError> *error) const;

    QString m_path;
    mutable QMutex m_mutex;
    mutable PrivateKeyVault m_vault;
    mutable bool m_migrationFailed = false;
};

} // namespace platform::netext
