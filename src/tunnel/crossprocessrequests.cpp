/*
 * Turns what other processes ask for into action here. A widget notification and a flag in the
 * group suite both end in the environment's disconnect hook, while a stop made outside the
 * application is only recorded in the group suite. The constructor wires up these sources, and the
 * flag is looked at through a deferred check. The user-stop observer belongs to the whole process,
 * so its handler reads no instance state.
 */
#include "tunnel/crossprocessrequests.h"

#include "platform/defaults/keyvaluestore.h"
#include "tunnel/vpnviewmodel.h"

#include <QPointer>

namespace tunnel {

namespace {
// Process-wide: created by the first instance, never released.
DarwinNotificationObserver *g_userStopObserver = nullptr;
} // namespace

CrossProcessRequests::CrossProcessRequests(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env))
{
    QPointer<CrossProcessRequests> guard(this);
    m_widgetDisconnectObserver = std::make_unique<DarwinNotificationObserver>(
        QString::fromLatin1(kWidgetDisconnectName),
        [guard] {
            if (guard && guard->m_env.disconnect) guard->m_env.disconnect();
        },
        m_env.darwinCenter);
    // A second instance finds the observer in place and adds none, so one stop notice is handled
    // once however many instances there are.
    if (!g_userStopObserver)
        g_userStopObserver = new DarwinNotificationObserver(
            QString::fromLatin1(kUserStopName), [] { handleUserStopNotification(); }, m_env.darwinCenter);
    platform::KeyValueStore &suite = group();
    suite.watchOutsideChanges();
    connect(&suite, &platform::KeyValueStore::changed, this, [this](const QString &key) {
        if (key == QLatin1String(kShouldDisconnectKey)) m_check.ask();
    });
    m_check.ask(); // a request left shortly before the start
}

CrossProcessRequests::~CrossProcessRequests()
{
    m_widgetDisconnectObserver.reset();
}

platform::KeyValueStore &CrossProcessRequests::group() const
{
    return m_env.groupDefaults ? *m_env.groupDefaults : platform::KeyValueStore::group();
}
platform::Clock &CrossProcessRequests::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}
void CrossProcessRequests::checkPendingDisconnectRequest()
{
    platform::KeyValueStore &suite = group();
    if (!suite.boolValue(QString::fromLatin1(kShouldDisconnectKey)).value_or(false)) return;
    // A missing time counts as 0, so by a Unix clock such a request is long expired: the flag is
    // cleared and no disconnect starts.
    const double requestedAt = suite.doubleValue(QString::fromLatin1(kDisconnectRequestTimeKey)).value_or(0.0);
    // The clear answers this ask: should the disk refuse it, another process's next ask (its time
    // written again) overtakes it rather than being erased by it.
    suite.answer(QString::fromLatin1(kShouldDisconnectKey), false, {QString::fromLatin1(kDisconnectRequestTimeKey)});
    // The limit is exclusive: a request made at 100.0 is honoured at 109.9 and dropped at 110.0.
    if (clock().nowSecsF() - requestedAt < kDisconnectRequestMaxAgeSecs && m_env.disconnect) m_env.disconnect();
}

void CrossProcessRequests::handleUserStopNotification()
{
    const auto ownStop = VPN::lastAppStopAt();
    const QDateTime now = platform::Clock::shared().now();
    // A notice 4.9 s after the application's own stop is taken as its echo; from 5.0 s on, or with
    // no own stop known, it counts as the user's.
    if (ownStop && double(ownStop->msecsTo(now)) / 1000.0 < kOwnStopGraceSecs) return;
    platform::KeyValueStore::group().setBool(QString::fromLatin1(kUserInitiatedStopKey), true);
}

void CrossProcessRequests::resetProcessWideForTesting()
{
    delete g_userStopObserver;
    g_userStopObserver = nullptr;
}

} // namespace tunnel
