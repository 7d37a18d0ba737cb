/*
 * Resolves the stored mode request against the server's routing block, records the result in the
 * suite and applies it to the tunnel. A request comes in through setMode(), or from its stored key
 * at start and when that key changes, and effectiveMode() decides what it yields. reconcileMode()
 * repeats the decision when the routing block changes, so a request refused now can take effect
 * later. Both paths write the keys first, then change and signal m_currentMode, and call
 * applyModeChange() last with the mode held before.
 */
#include "routing/modesstore.h"

#include "api/client/networkservice.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

namespace routing {

int storedModeNumber(VPNRoutingMode mode)
{
    switch (mode) {
    case VPNRoutingMode::Smart:
        return 0;
    case VPNRoutingMode::Sites:
        return 1;
    case VPNRoutingMode::Full:
        return 2;
    }
    return 0;
}

VPNRoutingMode modeFromStoredNumber(qint64 number)
{
    // These numbers differ from the server's: 1 is Sites here but Full in modeFromServerNumber(),
    // so reading a number through the wrong function swaps the two modes.
    if (number == 1) return VPNRoutingMode::Sites;
    if (number == 2) return VPNRoutingMode::Full;
    return VPNRoutingMode::Smart;
}

std::optional<VPNRoutingMode> modeFromServerNumber(qint64 number)
{
    switch (number) {
    case 0:
        return VPNRoutingMode::Smart;
    case 1:
        return VPNRoutingMode::Full;
    case 2:
        return VPNRoutingMode::Sites;
    default:
        // An unknown number must not turn into Smart here: forcedMode() would then lock the mode,
        // whereas an empty result leaves the decision to the other rules.
        return std::nullopt;
    }
}

QString modeWord(VPNRoutingMode mode)
{
    switch (mode) {
    case VPNRoutingMode::Full:
        return QStringLiteral("full");
    case VPNRoutingMode::Smart:
        return QStringLiteral("smart");
    case VPNRoutingMode::Sites:
        return QStringLiteral("services");
    }
    return {};
}

namespace {
ModesStore *g_shared = nullptr;
}

ModesStore::ModesStore(RoutingEnvironment environment, QObject *parent) : QObject(parent), m_ctx(std::move(environment))
{
    // Must run before reconcileMode(), which may overwrite the active mode's key: with no request
    // stored by then, the mode the rules gave would pass for the user's own choice.
    migrateUserSelectedMode();
    m_currentMode = modeFromStoredNumber(storedUserSelectedModeNumber());
    reconcileMode();

    // The effective mode the tunnel reads may still be one the rules no longer give (written by an
    // earlier run under other rules): write it again so window and tunnel agree from the start.
    if (const auto stored = m_ctx.suite().intValue(kModeServicesActive)) {
        const VPNRoutingMode storedMode = modeFromStoredNumber(*stored);
        // The number is compared as well as the mode: a stored 7 reads as Smart, yet is rewritten
        // as 0 when Smart is the current mode.
        if (storedMode != m_currentMode || *stored != storedModeNumber(m_currentMode)) {
            writeModeKeys(m_currentMode);
            startApplyModeChange(storedMode, m_currentMode);
        }
    }

    // The request another process stores is followed like this store's own: a key this store
    // wrote finds the mode already set by the time the follow-up runs, and changes nothing.
    platform::KeyValueStore &suite = m_ctx.suite();
    suite.watchOutsideChanges();
    connect(&suite, &platform::KeyValueStore::changed, this, [this](const QString &key) {
        // A change signalled during setMode()'s write would find m_currentMode still old, and
        // reconciling at once would write and apply the same change twice.
        if (key == kUserSelectedMode) m_follow.ask();
    });
}

ModesStore &ModesStore::shared()
{
    if (!g_shared) {
        g_shared = new ModesStore();
        api::NetworkService &service = api::NetworkService::shared();
        QObject::connect(&service, &api::NetworkService::currentResponseChanged, g_shared,
                         &ModesStore::routingBlockPublished);
        // The current value counts as the first one published.
        g_shared->routingBlockPublished();
    }
    return *g_shared;
}

void ModesStore::setShared(ModesStore *store)
{
    g_shared = store;
}

void ModesStore::routingBlockPublished()
{
    std::optional<api::RoutingConfig> block = m_ctx.routingBlock();
    // m_seenBlock lets a first empty block through, which would otherwise equal the initial
    // m_lastBlock and be dropped.
    if (m_seenBlock && block == m_lastBlock) return;
    m_seenBlock = true;
    m_lastBlock = std::move(block);
    emit rulesChanged();
    QTimer::singleShot(0, this, &ModesStore::reconcileMode);
}

bool ModesStore::killSwitchActive() const
{
    const auto block = m_ctx.routingBlock();
    return block && block->killSwitch.value_or(false);
}

std::optional<VPNRoutingMode> ModesStore::forcedMode() const
{
    const auto block = m_ctx.routingBlock();
    if (!block || !block->forcedMode) return std::nullopt;
    return modeFromServerNumber(*block->forcedMode);
}

std::optional<VPNRoutingMode> ModesStore::defaultMode() const
{
    const auto block = m_ctx.routingBlock();
    if (!block || !block->defaultMode) return std::nullopt;
    return modeFromServerNumber(*block->defaultMode);
}

QList<VPNRoutingMode> ModesStore::allowedModes() const
{
    const QList<VPNRoutingMode> fallback{VPNRoutingMode::Smart, VPNRoutingMode::Full};
    const auto block = m_ctx.routingBlock();
    if (!block || !block->allowedModes) return fallback;
    // The set removes duplicates and unknown numbers: 2, 0, 2, 9 gives Smart and Sites, while 9
    // alone gives the fallback. The result is never empty, which effectiveMode() relies on when it
    // takes the first entry.
    QSet<VPNRoutingMode> named;
    for (qint64 number : *block->allowedModes)
        if (const auto mode = modeFromServerNumber(number)) named.insert(*mode);
    QList<VPNRoutingMode> out;
    for (VPNRoutingMode mode : {VPNRoutingMode::Smart, VPNRoutingMode::Full, VPNRoutingMode::Sites})
        if (named.contains(mode)) out << mode;
    return out.isEmpty() ? fallback : out;
}

QVariantList ModesStore::allowedModesRaw() const
{
    QVariantList out;
    for (VPNRoutingMode mode : allowedModes())
        out << tunnel::toRaw(mode);
    return out;
}

VPNRoutingMode ModesStore::effectiveMode(VPNRoutingMode requested) const
{
    // The order of these checks is their precedence, and the first two ignore the allowed list.
    // With Full and Sites allowed and no default named, a request for Smart ends at Full, the
    // first allowed mode.
    if (killSwitchActive()) return VPNRoutingMode::Smart;
    if (const auto forced = forcedMode()) return *forced;
    const QList<VPNRoutingMode> allowed = allowedModes();
    if (allowed.contains(requested)) return requested;
    if (const auto fallback = defaultMode(); fallback && allowed.contains(*fallback)) return *fallback;
    return allowed.first();
}

void ModesStore::reconcileMode()
{
    const VPNRoutingMode requested = modeFromStoredNumber(storedUserSelectedModeNumber());
    const VPNRoutingMode effective = effectiveMode(requested);
    if (effective == m_currentMode) return;
    const VPNRoutingMode previous = m_currentMode;
    // The request is left out of this write, so the user's choice survives a mode imposed by the
    // rules.
    writeModeKeys(effective);
    setCurrentMode(effective);
    startApplyModeChange(previous, effective);
}

QCoro::Task<> ModesStore::setMode(VPNRoutingMode mode, bool pushToTunnel)
{
    const VPNRoutingMode previous = m_currentMode;
    const VPNRoutingMode effective = effectiveMode(mode);
    // The request is stored even when refused: Sites asked for while only Smart and Full are
    // allowed, with nothing forced and no default, stores 1 as the request and 0 as the active
    // mode.
    writeModeKeys(effective, storedModeNumber(mode));
    setCurrentMode(effective);
    if (pushToTunnel) co_await applyModeChange(previous, effective);
}

void ModesStore::writeModeKeys(VPNRoutingMode mode, std::optional<qint64> userSelected)
{
    QList<std::pair<QString, QVariant>> values{{kModeServicesActive, qlonglong(storedModeNumber(mode))},
                                               {kRuBypass, mode != VPNRoutingMode::Full}};
    if (userSelected) values.prepend({kUserSelectedMode, qlonglong(*userSelected)});
    m_ctx.suite().setValues(values);
    m_ctx.schedulePush();
}

QCoro::Task<> ModesStore::applyModeChange(VPNRoutingMode from, VPNRoutingMode to)
{
    // True when exactly one side is Full: Smart to Full crosses, Smart to Sites does not.
    const bool crossesFull = (from == VPNRoutingMode::Full) != (to == VPNRoutingMode::Full);
    if (fullModeLightDatapathEnabled() && crossesFull) {
        co_await m_ctx.reconnectIfActive();
        co_return;
    }
    // Only a stored false forces the reconnect; a missing key goes on to the live update below.
    if (m_ctx.suite().boolValue(kLiveSwitchEnabled) == std::optional<bool>(false)) {
        co_await m_ctx.reconnectIfActive();
        co_return;
    }
    co_await m_ctx.applyRoutingGroup();
}

bool ModesStore::fullModeLightDatapathEnabled() const
{
    return m_ctx.suite().boolValue(kFullModeLightDatapath).value_or(false);
}

qint64 ModesStore::storedActiveModeNumber() const
{
    const platform::KeyValueStore &suite = m_ctx.suite();
    const qint64 stored = suite.intValue(kModeServicesActive).value_or(0);
    if (stored != 0) return stored;
    // The legacy switch alone: off meant the full mode.
    if (suite.boolValue(kRuBypass) == std::optional<bool>(false)) return 2;
    return 0;
}

void ModesStore::migrateUserSelectedMode()
{
    platform::KeyValueStore &suite = m_ctx.suite();
    // A request already stored is never replaced, so this has an effect only until the key exists.
    if (suite.contains(kUserSelectedMode)) return;
    const qint64 active = storedActiveModeNumber();
    // What only the legacy switch said is written out for the tunnel too, with the user's choice.
    if (suite.intValue(kModeServicesActive).value_or(0) != active)
        suite.setValues({{kModeServicesActive, active}, {kUserSelectedMode, active}});
    else
        suite.setInt(kUserSelectedMode, active);
}

qint64 ModesStore::storedUserSelectedModeNumber() const
{
    if (m_ctx.suite().contains(kUserSelectedMode)) return m_ctx.suite().intValue(kUserSelectedMode).value_or(0);
    return storedActiveModeNumber();
}

void ModesStore::setCurrentMode(VPNRoutingMode mode)
{
    const bool changed = mode != m_currentMode;
    m_currentMode = mode;
    if (changed) emit currentModeChanged();
}

// Starts the change without waiting for it, for the constructor and reconcileMode(), which are not
// coroutines.
void ModesStore::startApplyModeChange(VPNRoutingMode from, VPNRoutingMode to)
{
    platform::startTask(this, [this, from, to]() -> QCoro::Task<> { co_await applyModeChange(from, to); });
}

} // namespace routing
