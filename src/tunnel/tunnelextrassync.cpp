/*
 * Gathers the settings that the tunnel extension needs as text pairs and delivers them in two
 * ways. The lasting way rewrites the VPN profile: schedulePush() waits for a quiet moment,
 * performPush() allows one rewrite at a time, and pushNow() skips the wait. The live way sends
 * JSON groups or the GeoIP list as a provider message to a running tunnel. Stores, scheduler and
 * senders come from the environment where set and from the shared instances otherwise. The
 * coroutines guard themselves with a QPointer where they touch the object after a suspension.
 */
#include "tunnel/tunnelextrassync.h"

#include "api/client/iosfixesflags.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"
#include "platform/paths/paths.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/netprofilestorage.h"
#include "tunnel/providermessage.h"
#include "tunnel/textutil.h"
#include "tunnel/vpnmanager.h"

#include <QFile>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

namespace tunnel {

namespace {

TunnelExtrasSync *g_sharedExtrasSync = nullptr;

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QByteArray jsonObject(const ExtrasMap &map)
{
    // Sorting makes equal maps produce identical bytes, whatever order the map yields its keys in.
    QStringList keys = map.keys();
    sortByCodePoint(keys);
    QByteArray out("{");
    for (const QString &key : keys) {
        // A size above one means that a pair already follows the opening brace, so a comma is due.
        if (out.size() > 1) out += ',';
        out += extrasJsonString(key) + ':' + extrasJsonString(map.value(key));
    }
    return out + '}';
}

} // namespace

QByteArray extrasJsonString(const QString &text)
{
    QByteArray out("\"");
    // Walks code points instead of UTF-16 units, so a surrogate pair is encoded as one UTF-8
    // character and not as two halves.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        // JSON does not require this escape, but the output includes it, so bytes compared with
        // another encoder's differ unless that one escapes slashes too.
        case U'/':
            out += "\\/";
            break;
        case U'\b':
            out += "\\b";
            break;
        case U'\f':
            out += "\\f";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        default:
            // JSON forbids raw control characters. Those without a short form get four hexadecimal
            // digits: code 1 ends in 0001 and code 31 in 001f, in lower case.
            if (c < 0x20)
                out += QByteArray("\\u00") + QByteArray::number(int(c), 16).rightJustified(2, '0');
            else
                out += QString::fromUcs4(&c, 1).toUtf8();
        }
    }
    return out + '"';
}

QString TunnelExtrasSync::rawValue(LiveGroup group)
{
    switch (group) {
    case LiveGroup::Routing:
        return QStringLiteral("routing");
    case LiveGroup::IOSFixes:
        return QStringLiteral("iosFixes");
    case LiveGroup::Runtime:
        return QStringLiteral("runtime");
    }
    return {};
}

std::optional<TunnelExtrasSync::LiveGroup> TunnelExtrasSync::liveGroup(const QString &raw)
{
    // Searches through rawValue(), so the spellings exist in one place and the match is
    // case-sensitive. A new group must join this list as well, or its name stays unknown.
    for (LiveGroup g : {LiveGroup::Routing, LiveGroup::IOSFixes, LiveGroup::Runtime})
        if (rawValue(g) == raw) return g;
    return std::nullopt;
}

TunnelExtrasSync::TunnelExtrasSync(TunnelExtrasEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{
}

TunnelExtrasSync::~TunnelExtrasSync()
{
    // Reaches into the scheduler when a push is pending, so an injected scheduler has to outlive
    // this object.
    cancelPendingPush();
    if (g_sharedExtrasSync == this) g_sharedExtrasSync = nullptr;
    // The receiver slot is cleared only if it still points here; another receiver registered
    // meanwhile stays.
    if (api::MainConfigReceivers::shared().tunnelExtras == this)
        api::MainConfigReceivers::shared().tunnelExtras = nullptr;
}

TunnelExtrasSync &TunnelExtrasSync::shared()
{
    if (!g_sharedExtrasSync) {
        g_sharedExtrasSync = new TunnelExtrasSync();
        // Fills the receiver slot only when it is empty, so a receiver registered earlier keeps
        // its place.
        if (!api::MainConfigReceivers::shared().tunnelExtras)
            api::MainConfigReceivers::shared().tunnelExtras = g_sharedExtrasSync;
    }
    return *g_sharedExtrasSync;
}

void TunnelExtrasSync::setShared(TunnelExtrasSync *sync)
{
    // Takes no ownership and leaves the receiver slot as it is.
    g_sharedExtrasSync = sync;
}

platform::KeyValueStore &TunnelExtrasSync::group() const
{
    return m_env.groupDefaults ? *m_env.groupDefaults : platform::KeyValueStore::group();
}
platform::KeyValueStore &TunnelExtrasSync::standard() const
{
    return m_env.standardDefaults ? *m_env.standardDefaults : platform::KeyValueStore::standard();
}
platform::Scheduler &TunnelExtrasSync::scheduler() const
{
    return m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
}

// ---- the snapshot ---------------------------------------------------------------------------------

ExtrasMap TunnelExtrasSync::routingGroup() const
{
    const platform::KeyValueStore &suite = group();
    const qint64 mode = suite.intValue(extrasKeys::routingMode).value_or(0);
    ExtrasMap out;
    // Only modes 0 to 2 pass; a stored 3 or -1 is sent as "0", the same as a missing value.
    out.insert(QStringLiteral("routing.goMode"), QString::number(mode >= 0 && mode <= 2 ? mode : 0));
    out.insert(QStringLiteral("routing.serviceCIDRs"),
               suite.stringValue(QStringLiteral("routing.serviceCIDRs")).value_or(QString()));
    out.insert(QStringLiteral("routing.watchDomains"),
               suite.stringValue(QStringLiteral("routing.watchDomains")).value_or(QString()));
    // Missing flags are written out with their defaults, so the extension gets every key. This one
    // and two of the runtime flags default to on, while routing.fullLight defaults to off.
    out.insert(QStringLiteral("routing.geoBypassAllowed"),
               flag(suite.boolValue(extrasKeys::geoBypassAllowedByBackend).value_or(true)));
    return out;
}

ExtrasMap TunnelExtrasSync::runtimeGroup() const
{
    const platform::KeyValueStore &suite = group();
    ExtrasMap out;
    out.insert(QStringLiteral("routing.alwaysSmartTun"),
               flag(suite.boolValue(QStringLiteral("routing.alwaysSmartTun")).value_or(true)));
    out.insert(QStringLiteral("routing.fullLight"),
               flag(suite.boolValue(extrasKeys::fullModeLightDatapath).value_or(false)));
    out.insert(QStringLiteral("routing.relayHarden"),
               flag(suite.boolValue(QStringLiteral("routing.relayHarden")).value_or(true)));
    // The stored number is passed on without a range check; a missing one becomes "0".
    out.insert(QStringLiteral("routing.extMemLimitMb"),
               QString::number(suite.intValue(QStringLiteral("routing.extMemLimitMb")).value_or(0)));
    return out;
}

ExtrasMap TunnelExtrasSync::snapshot() const
{
    ExtrasMap out = m_env.netProfileSnapshot ? m_env.netProfileSnapshot() : netProfileTunnelSnapshot();
    // Where keys coincide, the later insert replaces the earlier value, so the order of these
    // calls decides which source wins.
    out.insert(routingGroup());
    out.insert(runtimeGroup());
    out.insert(m_env.tuningSnapshot ? m_env.tuningSnapshot() : api::IOSFixesFlags::tunnelSnapshot());
    return out;
}

QByteArray TunnelExtrasSync::routingConfigPayload(const QSet<LiveGroup> &groups) const
{
    // Member names in code-point order: "iosFixes", "routing", "runtime", "v".
    QByteArray out("{");
    auto member = [&out](const char *name, const QByteArray &value) {
        if (out.size() > 1) out += ',';
        out += QByteArray("\"") + name + "\":" + value;
    };
    // The order of these tests is the sort order of the output, so a new member belongs at its
    // alphabetical place. An empty set still yields an object that holds only the "v" member, as
    // the bare number 1.
    if (groups.contains(LiveGroup::IOSFixes))
        member("iosFixes",
               jsonObject(m_env.tuningSnapshot ? m_env.tuningSnapshot() : api::IOSFixesFlags::tunnelSnapshot()));
    if (groups.contains(LiveGroup::Routing)) member("routing", jsonObject(routingGroup()));
    if (groups.contains(LiveGroup::Runtime)) member("runtime", jsonObject(runtimeGroup()));
    member("v", "1");
    return out + '}';
}

// ---- the profile rewrite --------------------------------------------------------------------------

void TunnelExtrasSync::cancelPendingPush()
{
    if (m_pendingPush) scheduler().cancel(m_pendingPush);
    m_pendingPush = 0;
}

void TunnelExtrasSync::schedulePush()
{
    // Each call restarts the delay, so a burst of changes ends in a single push, kPushDebounce
    // after the last of them.
    cancelPendingPush();
    QPointer<TunnelExtrasSync> guard(this);
    m_pendingPush = scheduler().schedule(kPushDebounce, [guard] {
        if (!guard) return;
        // The timer has fired, so its id is dropped before the push starts; cancelPendingPush()
        // would otherwise cancel a spent id.
        guard->m_pendingPush = 0;
        platform::startTask(guard, [guard]() -> QCoro::Task<> {
            if (guard) co_await guard->performPush();
        });
    });
}

QCoro::Task<bool> TunnelExtrasSync::performPush()
{
    if (m_pushInFlight) {
        // Any number of requests during a running push collapse into one further push. The false
        // returned here means that this call pushed nothing itself, not that a push failed.
        m_pushRequestedAgain = true;
        co_return false;
    }
    m_pushInFlight = true;
    QPointer<TunnelExtrasSync> guard(this);
    bool ok = false;
    if (m_env.pushProviderExtras)
        ok = co_await m_env.pushProviderExtras();
    else
        ok = co_await VPNManager::shared().pushProviderExtras();
    // The object may have been destroyed during the await. From here on no member may be touched
    // without this test, while ok lives in the coroutine frame.
    if (!guard) co_return ok;
    m_pushInFlight = false;
    if (m_pushRequestedAgain) {
        m_pushRequestedAgain = false;
        // The repeat goes through the delay again, so further changes can still join it.
        schedulePush();
    }
    co_return ok;
}

QCoro::Task<bool> TunnelExtrasSync::pushNow()
{
    cancelPendingPush();
    QPointer<TunnelExtrasSync> guard(this);
    // Waits for a running push instead of giving up as performPush() does. The flag is tested
    // again after each pause because another push may have begun meanwhile; nothing suspends
    // between leaving the loop and the check in performPush().
    while (m_pushInFlight) {
        // Not cancellable: the pause always lasts its 50 ms, so the wait cannot spin.
        co_await platform::sleepFor(kInFlightPause, {}, scheduler());
        if (!guard) co_return false;
    }
    m_pushRequestedAgain = false;
    const bool ok = co_await performPush();
    co_return ok;
}

// ---- live messages ---------------------------------------------------------------------------------

QCoro::Task<bool> TunnelExtrasSync::applyRoutingConfig(QSet<LiveGroup> groups)
{
    // The body is built before the first suspension, so it holds the settings as they were at the
    // call.
    const QByteArray body = routingConfigPayload(groups);
    QStringList names;
    for (LiveGroup g : groups)
        names << rawValue(g);
    // A QSet has no fixed order; sorting keeps the label stable, for instance
    // applyRoutingConfig[routing+runtime].
    sortByCodePoint(names);
    const QString label = QStringLiteral("applyRoutingConfig[") + names.join(QLatin1Char('+')) + QLatin1Char(']');
    const quint8 command = quint8(ProviderCommand::RoutingApply);
    bool ok = false;
    if (m_env.sendProviderMessage)
        ok = co_await m_env.sendProviderMessage(command, body, label);
    else
        ok = co_await tunnel::sendProviderMessage(platform::netext::NetworkExtension::shared(), command, body, label);
    co_return ok;
}

QCoro::Task<bool> TunnelExtrasSync::applyRoutingConfig(QStringList groups)
{
    QSet<LiveGroup> set;
    // Unknown names are skipped silently. If none is known, the message is still sent, with only
    // its "v" member.
    for (const QString &name : groups)
        if (const auto g = liveGroup(name)) set.insert(*g);
    const bool ok = co_await applyRoutingConfig(set);
    co_return ok;
}

QCoro::Task<bool> TunnelExtrasSync::pushGeoIPIfNeeded(bool force)
{
    const QString version = group().stringValue(extrasKeys::geoIPBackendVersion).value_or(QString());
    // Skips the push when the stored version equals the one last accepted by the extension's
    // session. An empty version cannot prove that the list is unchanged, so it never skips. The
    // caller sees false both for this case and for a failure.
    if (!force && !version.isEmpty() &&
        standard().stringValue(extrasKeys::geoIPPushedToExtension) == std::optional<QString>(version))
        co_return false;

    const QString container = m_env.groupContainer ? m_env.groupContainer() : platform::paths::groupContainer();
    if (container.isEmpty()) co_return false;
    QFile file(container + QStringLiteral("/geodata/geoip_cache.txt"));
    if (!file.open(QIODevice::ReadOnly)) co_return false;
    const QByteArray bytes = file.readAll();
    file.close();
    // The list is read as UTF-8 text: bytes that are not UTF-8 count as a read error.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.isEmpty()) co_return false;

    // Encoded again from the decoded text rather than taken from the file, since the decoder by
    // default drops a leading byte order mark.
    const QByteArray list = text.toUtf8();
    // The first line feed separates version and list, so it is written even when the version is
    // empty.
    const QByteArray body = version.toUtf8() + '\n' + list;
    const QString label = QStringLiteral("reloadGeoIP %1 bytes v=%2").arg(list.size()).arg(version);
    const quint8 command = quint8(ProviderCommand::GeoIPReload);
    QPointer<TunnelExtrasSync> guard(this);
    bool ok = false;
    if (m_env.sendProviderMessage)
        ok = co_await m_env.sendProviderMessage(command, body, label);
    else
        ok = co_await tunnel::sendProviderMessage(platform::netext::NetworkExtension::shared(), command, body, label);
    // Recorded only after an accepted send, so a refused one is tried again on the next call. The
    // guard matters because standard() reads a member.
    if (ok && guard) standard().setString(extrasKeys::geoIPPushedToExtension, version);
    co_return ok;
}

} // namespace tunnel
