#include "health/healthtypes.h"

#include "diagnostics/supportlog.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"

namespace health {

QString word(SmartStatusDiagnosis diagnosis)
{
    switch (diagnosis) {
    case SmartStatusDiagnosis::ourSide:
        return QStringLiteral("our_side");
    case SmartStatusDiagnosis::whitelist:
        return QStringLiteral("whitelist");
    case SmartStatusDiagnosis::noInternet:
        return QStringLiteral("no_internet");
    case SmartStatusDiagnosis::subExpired:
        return QStringLiteral("sub_expired");
    }
    return {};
}

QString word(SmartStatusResetReason reason)
{
    switch (reason) {
    case SmartStatusResetReason::disconnect:
        return QStringLiteral("disconnect");
    case SmartStatusResetReason::serverChange:
        return QStringLiteral("server_change");
    case SmartStatusResetReason::extensionCrashed:
        return QStringLiteral("extension_crashed");
    case SmartStatusResetReason::tunnelDown:
        return QStringLiteral("tunnel_down");
    case SmartStatusResetReason::policyDisabled:
        return QStringLiteral("policy_disabled");
    case SmartStatusResetReason::ccept:
        return QStringLiteral("ccept");
    }
    return {};
}

bool isHard(SmartStatusResetReason reason)
{
    return reason != SmartStatusResetReason::policyDisabled && reason != SmartStatusResetReason::ccept;
}

QString word(ProbeInterfaceKind kind)
{
    switch (kind) {
    case ProbeInterfaceKind::wifi:
        return QStringLiteral("wifi");
    case ProbeInterfaceKind::cellular:
        return QStringLiteral("cell");
    case ProbeInterfaceKind::wired:
        return QStringLiteral("wired");
    }
    return {};
}

bool hasFreshVerifiedProof(qint64 maxAgeMs, const platform::KeyValueStore &defaults, const platform::Clock &clock)
{
    if (maxAgeMs < 1) return false;
    const double stored = defaults.doubleValue(QString::fromLatin1(kLastVerifiedAtKey)).value_or(0.0);
    if (!(stored > 0.0)) return false;
    const double age = double(clock.now().toMSecsSinceEpoch()) - stored;
    return age >= 0.0 && age <= double(maxAgeMs);
}

void clearVerifiedProof(SmartStatusResetReason reason, platform::KeyValueStore &defaults)
{
    const QString key = QString::fromLatin1(kLastVerifiedAtKey);
    if (defaults.contains(key)) SupportLog::log(SupportLog::Event::smartProof, QStringLiteral("clear ") + word(reason));
    defaults.remove(key);
}

} // namespace health
