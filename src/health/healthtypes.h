#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "diagnostics/supportlog.h"

#include <chrono>
#include <functional>
#include <optional>

namespace platform {
class Clock;
class KeyValueStore;
} // namespace platform

// Records and enumerations shared by the connection health engine and the components around it.
// An instant is a reading of the continuous clock (platform::Clock::continuous()).
namespace health {
Q_NAMESPACE

using Instant = std::chrono::nanoseconds;

enum class SmartStatusHealth {
    None,
    Checking,
    Repairing,
    Rechecking,
    Refreshing,
    Protected,
    Problem,
};
Q_ENUM_NS(SmartStatusHealth)

enum class SmartStatusDiagnosis {
    OurSide,
    Whitelist,
    NoInternet,
    SubExpired,
};
Q_ENUM_NS(SmartStatusDiagnosis)
// "our_side", "whitelist", "no_internet", "sub_expired".
QString word(SmartStatusDiagnosis diagnosis);

enum class SmartStatusResetReason {
    Disconnect,
    ServerChange,
    ExtensionCrashed,
    TunnelDown,
    PolicyDisabled,
    Ccept,
};
// "disconnect", "server_change", "extension_crashed", "tunnel_down", "policy_disabled", "ccept".
QString word(SmartStatusResetReason reason);
// A hard reset invalidates the running repair and is never deferred.
bool isHard(SmartStatusResetReason reason);

// The same moment on the wall clock and the continuous clock.
struct SmartStatusStamp {
    QDateTime date;
    Instant instant{};
    bool operator==(const SmartStatusStamp &) const = default;
};

// Identifies one silent repair; the connection manager holds the current one.
struct RepairToken {
    QUuid id;
    static RepairToken make() { return RepairToken{QUuid::createUuid()}; }
    bool operator==(const RepairToken &) const = default;
};

struct WGPeer {
    QString publicKey;
    qint64 lastHandshakeMs = 0;
    qint64 rxBytes = 0;
    qint64 txBytes = 0;
    bool operator==(const WGPeer &) const = default;
};

struct WGSnapshot {
    QList<WGPeer> peers;
    qint64 totalRx = 0;
    qint64 totalTx = 0;
    qint64 latestHandshakeMs = 0;
    Instant sentAt{};
    Instant receivedAt{};
    bool operator==(const WGSnapshot &) const = default;
};

enum class PhysicalPathStatus {
    Satisfied,
    Unsatisfied,
    RequiresConnection,
};

// The machine's own network path, the tunnel left out. Equality looks at the status, the set of
// interface names and the ordered gateways only: the flags and the reason are no path change.
struct PhysicalPath {
    PhysicalPathStatus status = PhysicalPathStatus::Unsatisfied;
    QSet<QString> interfaceNames;
    QStringList gateways;
    bool isCellular = false;
    bool isExpensive = false;
    bool isConstrained = false;
    std::optional<QString> unsatisfiedReasonRaw;

    bool operator==(const PhysicalPath &other) const
    {
        return status == other.status && interfaceNames == other.interfaceNames && gateways == other.gateways;
    }
};

enum class ProbeInterfaceKind {
    Wifi,
    Cellular,
    Wired,
};
// "wifi", "cell", "wired".
QString word(ProbeInterfaceKind kind);
inline size_t qHash(ProbeInterfaceKind kind, size_t seed = 0)
{
    return ::qHash(int(kind), seed);
}

enum class BypassProbeResult {
    Alive,
    Dead,
    IfaceUnavailable,
};

enum class VerifyProof {
    Telemetry,
    TunnelProbe,
    HsProbe,
    IdleProbe,
};

enum class VerifyAbortReason {
    StateLost,
    GapForeground,
    GapBackground,
    Expired,
};

// The result of one verification window. Equality compares the case and its payload.
struct VerifyOutcome {
    enum class Kind { Verified, Failed, Aborted, FailedRx, Inconclusive };
    Kind kind = Kind::Inconclusive;
    std::optional<VerifyProof> proof;        // verified
    std::optional<QString> detail;           // failed
    std::optional<VerifyAbortReason> reason; // aborted

    static VerifyOutcome verified(VerifyProof p) { return {Kind::Verified, p, {}, {}}; }
    static VerifyOutcome failed(QString d) { return {Kind::Failed, {}, std::move(d), {}}; }
    static VerifyOutcome aborted(VerifyAbortReason r) { return {Kind::Aborted, {}, {}, r}; }
    static VerifyOutcome failedRx() { return {Kind::FailedRx, {}, {}, {}}; }
    static VerifyOutcome inconclusive() { return {Kind::Inconclusive, {}, {}, {}}; }
    bool operator==(const VerifyOutcome &) const = default;
};

struct SmartStatusVerdict {
    SmartStatusDiagnosis diagnosis = SmartStatusDiagnosis::OurSide;
    QString ruText;
    QString foreignText;
    QString detail;
    bool measured = false;
};

enum class SubVerifyResult {
    Expired,
    Active,
    Error,
};

// In-process notifications of the engine, posted without information.
inline constexpr auto kSmartStatusOpenSubscription = "SmartStatusOpenSubscription";
inline constexpr auto kSmartStatusToggleOn = "SmartStatusToggleOn";
inline constexpr auto kSmartStatusReloadMain = "SmartStatusReloadMain";
inline constexpr auto kSmartStatusChangeServer = "SmartStatusChangeServer";

// The stored proof of the last successful verification: wall-clock milliseconds since 1970 in the
// standard defaults.
inline constexpr auto kLastVerifiedAtKey = "smartStatusLastVerifiedAtMs";

// True when a proof is stored, not in the future and at most `maxAgeMs` old; false whenever
// `maxAgeMs` is below 1.
bool hasFreshVerifiedProof(qint64 maxAgeMs, const platform::KeyValueStore &defaults, const platform::Clock &clock);
// Removes the proof; writes "clear <reason word>" to the log (SupportLog when `log` is empty) when
// one was stored.
void clearVerifiedProof(SmartStatusResetReason reason, platform::KeyValueStore &defaults,
                        const std::function<void(SupportLog::Event, const QString &)> &log = {});

} // namespace health
