#pragma once

#include "platform/netext/netext.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace platform {
class KeyValueStore;
}

namespace tunnel {

class VPN;

// What the key's installation needs; empty stores and layer take the process-wide ones.
struct KeyInstallationEnvironment {
    platform::netext::NetworkExtension *networkExtension = nullptr;
    VPN *vpn = nullptr; // the profile handle the configuration is written through (required)
    platform::KeyValueStore *standardDefaults = nullptr;
    platform::KeyValueStore *groupDefaults = nullptr;
    // Makes sure the tunnel extension is active; false when the installation must not go on.
    std::function<QCoro::Task<bool>()> ensureSystemExtensionActive;
    // Publishes whether a usable profile exists now.
    std::function<void(bool configured)> setConfigured;
    // A "key_delete" line of the support log; default: the support log.
    std::function<void(const QString &)> logKeyDelete;
};

// Writes the WireGuard configuration into the tunnel profile and removes it again. With key soft
// delete on, a removal by the user or for a missing key leaves a keyless marker profile instead,
// and failed installations over a marker are counted until the profile is rebuilt. Main thread.
class KeyInstallation : public QObject {
    Q_OBJECT
public:
    using Environment = KeyInstallationEnvironment;

    enum class SoftRemoveKind { Soft, NotFound, LoadFailed, Fallback, Noop };
    struct SoftRemoveOutcome {
        SoftRemoveKind kind = SoftRemoveKind::Noop;
        bool retried = false;                                   // soft, fallback
        bool listEmpty = false;                                 // notFound
        std::optional<platform::netext::VPNError> error;        // loadFailed: load error; fallback: save error
        std::optional<platform::netext::VPNError> removalError; // fallback
    };

    explicit KeyInstallation(Environment env, QObject *parent = nullptr);

    QCoro::Task<bool> installConfiguration(QString wgQuickConfig);
    // `reason`: "settings_delete" and "key_null" may soft-delete; any other removes the profile.
    QCoro::Task<bool> removeVPNConfiguration(QString reason);
    // Whether a usable profile exists (with soft delete on: one holding a configuration text).
    QCoro::Task<bool> checkConfigurationExists();
    bool softRemoveInFlight() const { return m_softRemoveInFlight; }

private:
    platform::netext::NetworkExtension &ne() const;
    platform::KeyValueStore &standard() const;
    platform::KeyValueStore &group() const;
    void publishConfigured(bool configured);

    QCoro::Task<bool> installWithSoftDeleteBookkeeping(QString wgQuickConfig);
    QCoro::Task<bool> handleInstallFailure(QString wgQuickConfig);
    QCoro::Task<bool> softRemoveConfiguration(QString reason);
    QCoro::Task<SoftRemoveOutcome> writeSoftDeleteMarker(platform::netext::ManagerPtr manager, bool retried);
    QCoro::Task<bool> fullRemoval();
    void resetKeySoftDeleteCounters();
    void normalizeSoftDeleteMarker(platform::netext::ManagerPtr marker);
    void logKeyDelete(const QString &line) const;

    Environment m_env;
    bool m_softRemoveInFlight = false;
    bool m_gateOffNormalizeInFlight = false;
};

} // namespace tunnel
