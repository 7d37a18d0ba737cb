#pragma once

#include "api/client/mainconfigreceivers.h"
#include "platform/clock/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {
class KeyValueStore;
}

namespace tunnel {

// Keys of the stores read here.
namespace extrasKeys {
inline const QString routingMode = QStringLiteral("routing.modeServicesActive");
inline const QString geoBypassAllowedByBackend = QStringLiteral("geoBypassAllowedByBackend");
inline const QString fullModeLightDatapath = QStringLiteral("routing.fullModeLightDatapath");
inline const QString geoIPBackendVersion = QStringLiteral("geodata.geoip_cache.backendVersion");
inline const QString geoIPPushedToExtension = QStringLiteral("geodata.geoip_cache.pushedToExtension");
} // namespace extrasKeys

using ExtrasMap = QMap<QString, QString>;

// What the sync reads and whom it hands its work to. Empty members take the process-wide
// instances: the group and standard stores, the shared scheduler, the group container, the
// server's tuning snapshot, the network-profile snapshot, the connection manager's profile
// rewrite and the shared provider-message sender.
struct TunnelExtrasEnvironment {
    platform::KeyValueStore *groupDefaults = nullptr;
    platform::KeyValueStore *standardDefaults = nullptr;
    platform::Scheduler *scheduler = nullptr;
    std::function<QString()> groupContainer;
    std::function<ExtrasMap()> tuningSnapshot;
    std::function<ExtrasMap()> netProfileSnapshot;
    // Writes the current snapshot into the tunnel profile; true when the profile holds it.
    std::function<QCoro::Task<bool>()> pushProviderExtras;
    // Sends one provider message to a connected or connecting tunnel; true when it was handed over.
    std::function<QCoro::Task<bool>(quint8 command, QByteArray body, QString label)> sendProviderMessage;
};

// Hands the tunnel extension the client's routing choices, the server's tuning flags and the
// runtime switches: as a flat snapshot of text values in the tunnel profile (rewritten 0.3 s
// after the last request, one rewrite at a time), and live as the routing-apply and GeoIP reload
// messages. Main thread.
class TunnelExtrasSync : public QObject, public api::TunnelExtrasPusher {
    Q_OBJECT
public:
    enum class LiveGroup { Routing, IOSFixes, Runtime };
    static QString rawValue(LiveGroup group);
    static std::optional<LiveGroup> liveGroup(const QString &rawValue);

    static constexpr platform::Duration kPushDebounce{300};
    static constexpr platform::Duration kInFlightPause{50};

    explicit TunnelExtrasSync(TunnelExtrasEnvironment environment = {}, QObject *parent = nullptr);
    ~TunnelExtrasSync() override;

    // The process-wide instance; the first call also installs it as the API client's receiver.
    static TunnelExtrasSync &shared();
    static void setShared(TunnelExtrasSync *sync);

    // Network profile, routing, runtime and tuning keys; a later group wins on a repeated key.
    ExtrasMap snapshot() const;
    ExtrasMap routingGroup() const;
    ExtrasMap runtimeGroup() const;
    // {"iosFixes":…,"routing":…,"runtime":…,"v":1} for the requested groups: sorted keys, no
    // blanks, every value a string, "/" written as "\/".
    QByteArray routingConfigPayload(const QSet<LiveGroup> &groups) const;

    // Rewrites the profile 0.3 s after the last of a burst of calls.
    void schedulePush() override;
    // Drops a pending rewrite, waits for a running one and rewrites at once.
    QCoro::Task<bool> pushNow() override;
    // One rewrite; false at once while another runs (which then schedules one more).
    QCoro::Task<bool> performPush();

    QCoro::Task<bool> applyRoutingConfig(QSet<LiveGroup> groups);
    // The same with groups named by their raw values; unknown names are left out.
    QCoro::Task<bool> applyRoutingConfig(QStringList groups) override;
    QCoro::Task<bool> pushGeoIPIfNeeded(bool force);

    bool pushInFlight() const { return m_pushInFlight; }
    bool pushRequestedAgain() const { return m_pushRequestedAgain; }
    bool hasPendingPush() const { return m_pendingPush != 0; }

private:
    platform::KeyValueStore &group() const;
    platform::KeyValueStore &standard() const;
    platform::Scheduler &scheduler() const;
    void cancelPendingPush();

    TunnelExtrasEnvironment m_env;
    platform::Scheduler::TimerId m_pendingPush = 0;
    bool m_pushInFlight = false;
    bool m_pushRequestedAgain = false;
};

// Compact JSON text of a string the way the extension's reader expects it: quotes, backslash and
// solidus escaped, control characters as \b \f \n \r \t or \u00xx, everything else as UTF-8.
QByteArray extrasJsonString(const QString &text);

} // namespace tunnel
