#pragma once

#include "platform/tasks/lateronce.h"
#include "routing/routingenvironment.h"
#include "tunnel/vpnroutingmode.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QVariantList>

#include <optional>

namespace routing {

using tunnel::VPNRoutingMode;

// The two integer numberings of the modes besides the enumeration's own raw values: the stored
// number of the group suite (0 Smart, 1 Sites, 2 Full; anything else reads as Smart) and the
// server number of the routing block (0 Smart, 1 Full, 2 Sites; anything else is no mode).
int storedModeNumber(VPNRoutingMode mode);
VPNRoutingMode modeFromStoredNumber(qint64 number);
std::optional<VPNRoutingMode> modeFromServerNumber(qint64 number);
// The word analytics reports a mode with: "full", "smart", "services".
QString modeWord(VPNRoutingMode mode);

// Owns the routing mode: the mode the user asked for and the effective mode the server's rules
// allow, both kept in the group suite (the tunnel extension reads the effective one). Every
// change of the effective mode schedules an extras push and brings a running tunnel up to date,
// live or by a reconnect. Follows the published routing block by itself, and the request another
// process stores (a second client, say): it takes that request as it takes its own at start,
// through reconcileMode(), and never writes the mode it had over it. Main thread.
class ModesStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(tunnel::VPNRoutingMode currentMode READ currentMode NOTIFY currentModeChanged)
    Q_PROPERTY(QVariantList allowedModes READ allowedModesRaw NOTIFY rulesChanged)
    Q_PROPERTY(bool modeLocked READ modeLocked NOTIFY rulesChanged)

public:
    static inline const QString kRuBypass = QStringLiteral("ruBypassEnabled");
    static inline const QString kModeServicesActive = QStringLiteral("routing.modeServicesActive");
    static inline const QString kUserSelectedMode = QStringLiteral("routing.userSelectedMode");
    static inline const QString kLiveSwitchEnabled = QStringLiteral("routing.liveSwitchEnabled");
    static inline const QString kFullModeLightDatapath = QStringLiteral("routing.fullModeLightDatapath");

    // Runs the start-up: legacy migration, the stored request as the mode, one reconciliation.
    explicit ModesStore(RoutingEnvironment environment = {}, QObject *parent = nullptr);

    // The process-wide store; on first use it also follows the API client's published answers.
    static ModesStore &shared();
    static void setShared(ModesStore *store);

    VPNRoutingMode currentMode() const { return m_currentMode; }

    // Stores the request, publishes the effective mode and, when asked, updates the tunnel.
    QCoro::Task<> setMode(VPNRoutingMode mode, bool pushToTunnel);
    // Re-resolves the stored request against the rules in force (another process's included).
    void reconcileMode();
    // A main configuration was published: reconciles on the next turn of the event loop when its
    // routing block differs from the last one seen (the first one always counts).
    void routingBlockPublished();

    bool killSwitchActive() const;
    std::optional<VPNRoutingMode> forcedMode() const;
    // In the fixed order Smart, Full, Sites; Smart and Full when the server names none.
    QList<VPNRoutingMode> allowedModes() const;
    QVariantList allowedModesRaw() const;
    std::optional<VPNRoutingMode> defaultMode() const;
    // A forced mode or the kill switch fixes the mode.
    bool modeLocked() const { return forcedMode().has_value() || killSwitchActive(); }
    VPNRoutingMode effectiveMode(VPNRoutingMode requested) const;

    // The effective mode's keys, and the user's choice with them when given: one replacement of
    // the suite's file, which the tunnel extension reads.
    void writeModeKeys(VPNRoutingMode mode, std::optional<qint64> userSelected = std::nullopt);
    QCoro::Task<> applyModeChange(VPNRoutingMode from, VPNRoutingMode to);
    bool fullModeLightDatapathEnabled() const;

    // The legacy migration.
    qint64 storedActiveModeNumber() const;
    void migrateUserSelectedMode();
    qint64 storedUserSelectedModeNumber() const;

signals:
    void currentModeChanged();
    void rulesChanged();

private:
    void setCurrentMode(VPNRoutingMode mode);
    void startApplyModeChange(VPNRoutingMode from, VPNRoutingMode to);

    RoutingContext m_ctx;
    VPNRoutingMode m_currentMode = VPNRoutingMode::Smart;
    bool m_seenBlock = false;
    std::optional<api::RoutingConfig> m_lastBlock;
    // The stored request changed: reconciled on a later turn, once for several changes.
    platform::LaterOnce m_follow{this, [this] { reconcileMode(); }};
};

} // namespace routing
