#pragma once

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
// Thread-safe within the process.
class ProfileStore {
public:
    // `path` is the file; its folder is created private (0700) when missing.
    explicit ProfileStore(QString path);

    // The default file: <application support>/netext/profiles.json
    static QString defaultPath();

    QString path() const { return m_path; }

    std::optional<QList<StoredProfile>> loadAll(std::optional<VPNError> *error) const;
    // Saves a new profile (empty identifier) or replaces a stored one whose generation matches.
    // Returns the profile as stored (with identity and new generation).
    std::optional<StoredProfile> save(const StoredProfile &profile, std::optional<VPNError> *error);
    bool remove(const QString &identifier, std::optional<VPNError> *error);
    std::optional<StoredProfile> find(const QString &identifier) const;

    // The raw content last read or written, to tell changes made by other processes.
    QByteArray snapshot() const;

private:
    std::optional<QList<StoredProfile>> readLocked(std::optional<VPNError> *error) const;
    bool writeLocked(const QList<StoredProfile> &profiles, std::optional<VPNError> *error);

    QString m_path;
    mutable QMutex m_mutex;
};

} // namespace platform::netext
