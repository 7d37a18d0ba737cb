/*
 * Turns the health enums into the short words used in log lines, and reads and clears the stored
 * time of the last verified connection. hasFreshVerifiedProof() and clearVerifiedProof() share one
 * key in the key-value store.
 */
#include "health/healthtypes.h"

#include "diagnostics/supportlog.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"

namespace health {

QString word(SmartStatusDiagnosis diagnosis)
{
    switch (diagnosis) {
    case SmartStatusDiagnosis::OurSide:
        return QStringLiteral("our_side");
    case SmartStatusDiagnosis::Whitelist:
        return QStringLiteral("whitelist");
    case SmartStatusDiagnosis::NoInternet:
        return QStringLiteral("no_internet");
    case SmartStatusDiagnosis::SubExpired:
        return QStringLiteral("sub_expired");
    }
    return {};
}

QString word(SmartStatusResetReason reason)
{
    switch (reason) {
    case SmartStatusResetReason::Disconnect:
        return QStringLiteral("disconnect");
    case SmartStatusResetReason::ServerChange:
        return QStringLiteral("server_change");
    case SmartStatusResetReason::ExtensionCrashed:
        return QStringLiteral("extension_crashed");
    case SmartStatusResetReason::TunnelDown:
        return QStringLiteral("tunnel_down");
    case SmartStatusResetReason::PolicyDisabled:
        return QStringLiteral("policy_disabled");
    case SmartStatusResetReason::Ccept:
        return QStringLiteral("ccept");
    }
    return {};
}

// Lists the exceptions, so a newly added reason counts as hard unless it is named here.
bool isHard(SmartStatusResetReason reason)
{
    return reason != SmartStatusResetReason::PolicyDisabled && reason != SmartStatusResetReason::Ccept;
}

QString word(ProbeInterfaceKind kind)
{
    switch (kind) {
    case ProbeInterfaceKind::Wifi:
        return QStringLiteral("wifi");
    case ProbeInterfaceKind::Cellular:
        return QStringLiteral("cell");
    case ProbeInterfaceKind::Wired:
        return QStringLiteral("wired");
    }
    return {};
}

bool hasFreshVerifiedProof(qint64 maxAgeMs, const platform::KeyValueStore &defaults, const platform::Clock &clock)
{
    // A limit below 1 turns the proof off; without this, a limit of 0 would still accept an age of
    // exactly 0.
    if (maxAgeMs < 1) return false;
    const double stored = defaults.doubleValue(QString::fromLatin1(kLastVerifiedAtKey)).value_or(0.0);
    // A missing value reads as 0 and is refused; the negated form refuses NaN as well.
    if (!(stored > 0.0)) return false;
    const double age = double(clock.now().toMSecsSinceEpoch()) - stored;
    // A stored time ahead of the clock gives a negative age and fails. Stored 1000 with the clock
    // at 4000 gives 3000, which passes a limit of 3000 but not 2999.
    return age >= 0.0 && age <= double(maxAgeMs);
}

void clearVerifiedProof(SmartStatusResetReason reason, platform::KeyValueStore &defaults,
                        const std::function<void(SupportLog::Event, const QString &)> &log)
{
    const QString key = QString::fromLatin1(kLastVerifiedAtKey);
    // Logs only when there is something to clear, so repeated resets add one line, such as "clear
    // tunnel_down".
    if (defaults.contains(key)) {
        const QString line = QStringLiteral("clear ") + word(reason);
        if (log)
            log(SupportLog::Event::SmartProof, line);
        else
            SupportLog::log(SupportLog::Event::SmartProof, line);
    }
    defaults.remove(key);
}

} // namespace health
