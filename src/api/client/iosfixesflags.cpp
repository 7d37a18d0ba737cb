/*
 * Keeps a set of remotely configured integers in the shared settings group and reads them back for
 * the app and the tunnel. cache() replaces the whole set in one write, together with an enable
 * flag and a mark that a config has arrived, and then has the pusher pass things on. integer()
 * honours those two flags, while diagExportRawEnabled() and tunnelSnapshot() read the stored
 * values whatever the flags say. One table gives the key names and their order, on which the index
 * ranges in snapshotKeys() depend.
 */
#include "api/client/iosfixesflags.h"

#include "api/client/mainconfigreceivers.h"
#include "api/models/iosfixesconfig.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"

#include <QCoreApplication>

#include <ctime>
#include <utility>

namespace api {

namespace {

using Member = std::optional<qint32> IOSFixesConfig::*;

// Write positions 2 to 28.
const std::pair<const char *, Member> kCachedFields[] = {
    {"sockBufBytes", &IOSFixesConfig::sockBufBytes},
    {"enobufsRetryCount", &IOSFixesConfig::enobufsRetryCount},
    {"maxPaddingTransport", &IOSFixesConfig::maxPaddingTransport},
    {"preallocBufsPerPool", &IOSFixesConfig::preallocBufsPerPool},
    {"useShortHeaderAfterHandshake", &IOSFixesConfig::useShortHeaderAfterHandshake},
    {"tunMTU", &IOSFixesConfig::tunMTU},
    {"disableIPv6", &IOSFixesConfig::disableIPv6},
    {"selfCheckBlockSend", &IOSFixesConfig::selfCheckBlockSend},
    {"debugLogEnabled", &IOSFixesConfig::debugLogEnabled},
    {"smartIfaceProbeEnabled", &IOSFixesConfig::smartIfaceProbeEnabled},
    {"preConnectNoInternet", &IOSFixesConfig::preConnectNoInternet},
    {"rebuildHygiene", &IOSFixesConfig::rebuildHygiene},
    {"gvisorFlowBudget", &IOSFixesConfig::gvisorFlowBudget},
    {"extGcPercent", &IOSFixesConfig::extGcPercent},
    {"extMemLimitMb", &IOSFixesConfig::extMemLimitMb},
    {"hopHygiene", &IOSFixesConfig::hopHygiene},
    {"wakeRebind", &IOSFixesConfig::wakeRebind},
    {"wakeRebindNewPort", &IOSFixesConfig::wakeRebindNewPort},
    {"pathRebindCheck", &IOSFixesConfig::pathRebindCheck},
    {"diagRecorderEnabled", &IOSFixesConfig::diagRecorderEnabled},
    {"delkeyVerifyViaMain", &IOSFixesConfig::delkeyVerifyViaMain},
    {"healthCheckMode", &IOSFixesConfig::healthCheckMode},
    {"selfHealMaxPerDay", &IOSFixesConfig::selfHealMaxPerDay},
    {"reconnectWaitMs", &IOSFixesConfig::reconnectWaitMs},
    {"diagExportRaw", &IOSFixesConfig::diagExportRaw},
    {"keySoftDelete", &IOSFixesConfig::keySoftDelete},
    {"keySoftDeleteDebug", &IOSFixesConfig::keySoftDeleteDebug},
};

QString key(const char *field)
{
    return QLatin1String(IOSFixesFlags::kPrefix) + QLatin1String(field);
}

// A key that was never written reads as 0, the same value cache() stores for a field the config
// leaves out.
qint64 storedInt(const platform::KeyValueStore &suite, const QString &k)
{
    return suite.intValue(k).value_or(0);
}

} // namespace

// Follows the order of the table, without the enable flag and the received mark. Built once, on
// first use.
const QStringList &IOSFixesFlags::cachedKeys()
{
    static const QStringList keys = [] {
        QStringList out;
        for (const auto &[name, member] : kCachedFields)
            out << key(name);
        return out;
    }();
    return keys;
}

const QStringList &IOSFixesFlags::snapshotKeys()
{
    // Write positions 2 to 11 and 13 to 21: the tunnel's own values.
    static const QStringList keys = [] {
        QStringList out;
        const QStringList &all = cachedKeys();
        // Indexes here are write positions less 2. Index 10, preConnectNoInternet, is skipped
        // because the app reads it itself; 0 to 9 and 11 to 19 give 19 keys, ending with
        // diagRecorderEnabled. A row added or moved within the first 20 shifts these ranges.
        for (int i = 0; i < 10; ++i)
            out << all.at(i);
        for (int i = 11; i < 20; ++i)
            out << all.at(i);
        return out;
    }();
    return keys;
}

void IOSFixesFlags::cache(const std::optional<IOSFixesConfig> &fixes, bool enable)
{
    cache(fixes, enable, MainConfigReceivers::shared().tunnelExtras);
}

void IOSFixesFlags::cache(const std::optional<IOSFixesConfig> &fixes, bool enable, TunnelExtrasPusher *pusher)
{
    // One replacement of the shared suite for the whole set.
    QList<std::pair<QString, QVariant>> values;
    values.reserve(int(std::size(kCachedFields)) + 2);
    values.append({QLatin1String(kEnableKey), enable});
    for (const auto &[name, member] : kCachedFields) {
        // A field missing from the config, or a missing config, is written as 0 and not skipped,
        // so a value from an earlier config does not linger.
        qint64 value = 0;
        if (fixes && (*fixes).*member) value = *((*fixes).*member);
        values.append({key(name), QVariant::fromValue<qlonglong>(value)});
    }
    values.append({QLatin1String(kEverReceivedKey), true});
    platform::KeyValueStore::group().setValues(values);

    // Without a pusher the values are just stored. Otherwise both tasks start after the write, so
    // they never run ahead of the new values.
    if (!pusher) return;
    platform::startTask(nullptr, [pusher]() -> QCoro::Task<> {
        pusher->schedulePush();
        co_return;
    });
    // (Built outside the coroutine: g++ 12 rejects string literals inside coroutine lambdas.)
    const QStringList groups{QStringLiteral("iosFixes")};
    platform::startTask(nullptr, [pusher, groups]() -> QCoro::Task<> { co_await pusher->applyRoutingConfig(groups); });
}

// Both flags must be true; an absent one counts as false, so the gate is closed until cache() has
// run once with enable set.
bool IOSFixesFlags::gateOpen(const platform::KeyValueStore &suite)
{
    return suite.boolValue(QLatin1String(kEverReceivedKey)).value_or(false) &&
           suite.boolValue(QLatin1String(kEnableKey)).value_or(false);
}

// Yields 0 for a closed gate, a missing key and a negative value alike, so callers can simply test
// for more than 0.
qint64 IOSFixesFlags::integer(const QString &k)
{
    const platform::KeyValueStore &suite = platform::KeyValueStore::group();
    if (!gateOpen(suite)) return 0;
    const qint64 value = storedInt(suite, k);
    return value < 0 ? 0 : value;
}

bool IOSFixesFlags::preConnectNoInternet()
{
    return integer(key("preConnectNoInternet")) > 0;
}

// Needs the recorder value to be at least 1 and the raw value above 0. With diagExportRaw = 1 and
// diagRecorderEnabled = 0 the answer is false.
bool IOSFixesFlags::diagExportRawEnabled()
{
    const platform::KeyValueStore &suite = platform::KeyValueStore::group();
    if (storedInt(suite, key("diagRecorderEnabled")) < 1) return false;
    return storedInt(suite, key("diagExportRaw")) > 0;
}

// Flags become "1" or "0" and numbers decimal text. Absent keys still appear, as "0", so the map
// has the same keys each time. Negative numbers pass unchanged, unlike in integer().
QMap<QString, QString> IOSFixesFlags::tunnelSnapshot()
{
    const platform::KeyValueStore &suite = platform::KeyValueStore::group();
    QMap<QString, QString> out;
    auto flag = [&](const char *k) {
        const QString name = QLatin1String(k);
        out.insert(name, suite.boolValue(name).value_or(false) ? QStringLiteral("1") : QStringLiteral("0"));
    };
    flag(kEverReceivedKey);
    flag(kEnableKey);
    for (const QString &k : snapshotKeys())
        out.insert(k, QString::number(storedInt(suite, k)));
    return out;
}

QString IOSFixesFlags::localDayStamp(qint64 unixSeconds)
{
    const std::time_t t = std::time_t(unixSeconds);
    // localtime_r() need not reread the time zone by itself, so this picks up a change of zone
    // while the process runs.
    tzset();
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0: 124, 0 and 5 give 2024-01-05. The zero padding
    // makes stamps sort by date as text.
    return QString::asprintf("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

} // namespace api
