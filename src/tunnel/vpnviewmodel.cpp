/*
 * Finds the application's tunnel profile in the VPN preferences, edits and saves it, and starts or
 * stops its session. Most operations are chains of callbacks: load the profiles, pick one, change
 * it, save, then continue, with each reply passed through postTo to the context object. The steps
 * share the current tunnel manager, which has to be set before a start or status observation can
 * use it. The view model adds the raw status, taken from the session's change signal, and a
 * repeating timer that asks the extension for byte counters while connected.
 */
#include "tunnel/vpnviewmodel.h"

#include "diagnostics/supportlog.h"

#include "tunnel/mainthread.h"
#include "tunnel/providermessage.h"
#include "tunnel/wgconfig.h"

#include <atomic>

namespace tunnel {

using platform::netext::ManagerList;
using platform::netext::ManagerPtr;
using platform::netext::TunnelProviderManager;
using platform::netext::TunnelProviderProtocol;
using platform::netext::TunnelSession;
using platform::netext::VPNError;
using platform::netext::VPNStatus;

namespace {

constexpr auto kUserInitiatedStop = "routing.userInitiatedStop";
constexpr auto kOnDemandEnabled = "routing.onDemandEnabled";
constexpr platform::Duration kTrafficInterval{1000};

// Shared by every VPN handle in the process. Unlike the counter below it has no lock or atomic, so
// callers have to keep to one thread.
std::optional<QDateTime> g_lastAppStopAt;
std::atomic<quint64> g_appStopCount{0};

QString displayName()
{
    return QString::fromLatin1(kTunnelDisplayName);
}

VPNError plainError(int code, const QString &text)
{
    return VPNError{QString(), code, text};
}

} // namespace

const QStringList &legacyTunnelDescriptions()
{
    static const QStringList names{QStringLiteral("Velmora Mac")};
    return names;
}

// Two passes, so the order of the list cannot let an old name win: with a legacy profile first and
// a display-name profile second, the second is returned. Null entries are skipped.
ManagerPtr findTunnelManager(const ManagerList &managers)
{
    for (const ManagerPtr &m : managers)
        if (m && m->localizedDescription == displayName()) return m;
    for (const ManagerPtr &m : managers)
        if (m && m->localizedDescription && legacyTunnelDescriptions().contains(*m->localizedDescription)) return m;
    return nullptr;
}

// The type is checked as well as the text, because QVariant would convert a number such as 5 to
// the non-empty string "5".
bool hasWgQuickConfig(const ManagerPtr &manager)
{
    if (!manager || !manager->protocolConfiguration) return false;
    const QVariant v = manager->protocolConfiguration->providerConfiguration.value(QStringLiteral("wgQuickConfig"));
    return v.typeId() == QMetaType::QString && !v.toString().isEmpty();
}

namespace startError {
VPNError noManager()
{
    return plainError(0, QStringLiteral("tunnelManager is nil"));
}
VPNError invalidConnection()
{
    return plainError(1, QStringLiteral("tunnelManager.connection is invalid"));
}
VPNError noTunnels()
{
    return plainError(2, QStringLiteral("Туннели не найдены"));
}
VPNError noProvider()
{
    return plainError(3, QStringLiteral("Tunnel Provider не найден"));
}
} // namespace startError

// This accessor and the three below look the service up at each call and fall back to the shared
// instance. The pointers are not owned, so an injected service has to outlive the handle.
platform::netext::NetworkExtension &VPNEnvironment::ne() const
{
    return networkExtension ? *networkExtension : platform::netext::NetworkExtension::shared();
}
platform::KeyValueStore &VPNEnvironment::defaults() const
{
    return groupDefaults ? *groupDefaults : platform::KeyValueStore::group();
}
platform::Clock &VPNEnvironment::clk() const
{
    return clock ? *clock : platform::Clock::shared();
}
platform::Scheduler &VPNEnvironment::sched() const
{
    return scheduler ? *scheduler : platform::Scheduler::shared();
}

std::optional<QDateTime> VPN::lastAppStopAt()
{
    return g_lastAppStopAt;
}
void VPN::setLastAppStopAt(std::optional<QDateTime> at)
{
    g_lastAppStopAt = std::move(at);
}
quint64 VPN::appStopCount()
{
    return g_appStopCount.load();
}
void VPN::countAppStop()
{
    ++g_appStopCount;
}

// --- start ---------------------------------------------------------------------------------------

void VPN::turnOnTunnel(quint32 recursion, std::optional<VPNError> previous, Completion done)
{
    // Cleared before anything can fail, so a start that ends in an error has still withdrawn the
    // user's stop.
    env().defaults().setBool(QLatin1String(kUserInitiatedStop), false);
    const QPointer<QObject> ctx(context());
    env().ne().loadAllFromPreferences(
        [this, ctx, recursion, previous, done](std::optional<ManagerList> list, std::optional<VPNError> error) {
            postTo(ctx, [this, recursion, previous, done, list, error] {
                if (error) {
                    done(error);
                    return;
                }
                const ManagerPtr found = list ? findTunnelManager(*list) : nullptr;
                if (!found) {
                    done(startError::noTunnels());
                    return;
                }
                // The check is skipped when no callback is set. A blocked start reports the same
                // error as a missing profile, so only the log line tells the two apart.
                if (env().isKeySoftDeleteEnabled && env().isKeySoftDeleteEnabled() && !hasWgQuickConfig(found)) {
                    if (env().logKeyDelete)
                        env().logKeyDelete(QStringLiteral("connect_blocked"));
                    else
                        SupportLog::log(SupportLog::Event::KeyDelete, QStringLiteral("connect_blocked"));
                    done(startError::noTunnels());
                    return;
                }
                // Must precede the steps below: the continuation of setOnDemand, startProper and
                // sendPrepareMessage all read the manager back through tunnelManager().
                setTunnelManager(found);
                if (!found->connection()) {
                    done(startError::noProvider());
                    return;
                }
                // The stored preference is applied at each start, which brings on-demand back
                // after turnOffTunnel has switched it off in the profile. A missing value counts
                // as off.
                const bool onDemand = env().defaults().boolValue(QLatin1String(kOnDemandEnabled)).value_or(false);
                setOnDemand(found, onDemand, [this, found, recursion, previous, done] {
                    const ManagerPtr manager = tunnelManager();
                    // An enabled, correctly named profile starts at once when there is no previous
                    // error. Otherwise it is saved and the whole flow runs again with an error
                    // set, which holds the start back until recursion exceeds 7: from a first call
                    // with 0, rounds 0 to 7 save and round 8 starts.
                    if (manager && manager->isEnabled && found->localizedDescription == displayName() &&
                        (!previous || recursion > 7)) {
                        startProper(done);
                        return;
                    }
                    if (!manager) {
                        done(startError::noManager());
                        return;
                    }
                    // Enabling and naming happen together, so a profile found under a legacy name
                    // takes the display name with this save.
                    manager->isEnabled = true;
                    manager->localizedDescription = displayName();
                    const QPointer<QObject> ctx(context());
                    env().ne().saveToPreferences(manager, [this, ctx, recursion, done](std::optional<VPNError> error) {
                        postTo(ctx, [this, recursion, done, error] {
                            if (error) {
                                done(error);
                                return;
                            }
                            // Starts over from loading, so the next round works on the profile as
                            // the preferences now hold it. The error passed here is only a marker
                            // for the test above; done does not receive it.
                            turnOnTunnel(recursion + 1,
                                         VPNError::vpn(VPNError::ConfigurationUnknown,
                                                       QStringLiteral("the VPN configuration was updated")),
                                         done);
                        });
                    });
                });
            });
        });
}

// The manager and its connection are looked up again here, and each absence has its own error.
// Whatever startTunnel returns goes straight to done, so done reports the start request and not a
// connected tunnel.
void VPN::startProper(Completion done)
{
    sendPrepareMessage();
    const ManagerPtr manager = tunnelManager();
    if (!manager) {
        done(startError::noManager());
        return;
    }
    const auto session = manager->connection();
    if (!session) {
        done(startError::invalidConnection());
        return;
    }
    done(session->startTunnel({{QStringLiteral("vpnInAPP"), QStringLiteral("Yes")}}));
}

void VPN::sendPrepareMessage()
{
    const ManagerPtr manager = tunnelManager();
    const auto session = manager ? manager->connection() : nullptr;
    // Without a session the message is dropped silently; startProper then reports the cause
    // itself.
    if (!session) return;
    // Not awaited; a refused send does not stop the start.
    (void)session->sendProviderMessage(providerMessage(ProviderCommand::Prepare), [](std::optional<QByteArray>) {});
}

// When the profile is already in the wanted state, then runs synchronously inside this call and
// nothing is saved. Otherwise it is posted after the save, so callers must cope with both timings.
void VPN::setOnDemand(const ManagerPtr &manager, bool enabled, std::function<void()> then)
{
    if (enabled) {
        // Written even when the profile needs no change, as switching on-demand on withdraws an
        // earlier user stop.
        env().defaults().setBool(QLatin1String(kUserInitiatedStop), false);
        if (manager->isOnDemandEnabled) {
            then();
            return;
        }
        manager->onDemandRules = {platform::netext::OnDemandRule{}};
        manager->isOnDemandEnabled = true;
    } else {
        if (!manager->isOnDemandEnabled) {
            then();
            return;
        }
        manager->isOnDemandEnabled = false; // the rules stay
    }
    const QPointer<QObject> ctx(context());
    // Whatever the save's outcome, the flow goes on.
    env().ne().saveToPreferences(manager, [ctx, then](std::optional<VPNError>) { postTo(ctx, then); });
}

// --- stop ----------------------------------------------------------------------------------------

void VPN::turnOffTunnel()
{
    // The time and the count are recorded before the session is looked up, so a stop request
    // counts even when there is nothing to stop.
    setLastAppStopAt(env().clk().now());
    countAppStop();
    const ManagerPtr manager = tunnelManager();
    const auto session = manager ? manager->connection() : nullptr;
    if (!session) return;
    if (!manager->isOnDemandEnabled) {
        stopTunnel(session);
        return;
    }
    // On-demand has to be off in the saved profile before the session stops, or the system could
    // bring the tunnel straight back up. The stored on-demand preference is left alone.
    manager->isOnDemandEnabled = false;
    const QPointer<QObject> ctx(context());
    // The stop follows whether or not the save succeeded. Capturing the session keeps it alive and
    // makes the stop reach that same session even if the manager is replaced meanwhile.
    env().ne().saveToPreferences(
        manager, [ctx, session](std::optional<VPNError>) { postTo(ctx, [session] { stopTunnel(session); }); });
}

void VPN::stopTunnel(const std::shared_ptr<TunnelSession> &session)
{
    // Sessions in other states, such as disconnected or already disconnecting, get no stop
    // request.
    const VPNStatus s = session->status();
    if (s == VPNStatus::Connecting || s == VPNStatus::Connected || s == VPNStatus::Reasserting) session->stopTunnel();
}

// --- save and removal ----------------------------------------------------------------------------

platform::netext::ProviderConfiguration VPN::makeProviderConfiguration(const QString &normalizedConfig) const
{
    platform::netext::ProviderConfiguration config{{QStringLiteral("wgQuickConfig"), normalizedConfig}};
    // The extras callback is optional; without it the configuration holds just the text.
    if (env().extrasSnapshot) {
        const QMap<QString, QString> extras = env().extrasSnapshot();
        for (auto it = extras.cbegin(); it != extras.cend(); ++it)
            config.insert(it.key(), it.value());
    }
    return config;
}

// Installs the text into the existing profile, or into a new one when none is found. An existing
// tunnel is asked to stop and is not started again here.
void VPN::saveConfiguration(const QString &wgQuickConfig, BoolCompletion done)
{
    // Cleared first, so an error left by an earlier install is not taken for the outcome of this
    // one. A failed load below returns false without setting it.
    setLastInstallError(std::nullopt);
    const QPointer<QObject> ctx(context());
    env().ne().loadAllFromPreferences(
        [this, ctx, wgQuickConfig, done](std::optional<ManagerList> list, std::optional<VPNError> error) {
            postTo(ctx, [this, wgQuickConfig, done, list, error] {
                if (error) {
                    done(false);
                    return;
                }
                // Normalized once, so the server address and the stored configuration come from
                // the same text.
                const QString text = normalizedWgQuickConfig(wgQuickConfig);
                TunnelProviderProtocol protocol;
                protocol.providerBundleIdentifier = QString::fromLatin1(platform::netext::kProviderBundleIdentifier);
                protocol.serverAddress = profileServerAddress(text);
                protocol.providerConfiguration = makeProviderConfiguration(text);

                const ManagerPtr found = list ? findTunnelManager(*list) : nullptr;
                if (!found) {
                    saveNew(protocol, done);
                    return;
                }
                // Acts on the current tunnel manager, which may be a different object from the
                // profile just loaded.
                turnOffTunnel();
                updateProfile(found, protocol, true, done);
            });
        });
}

// Runs at most twice for one install. A stale first save leads to a fresh load and a second call
// with mayRetry false; that call passes no stale handler, so another stale error ends as an
// ordinary failure.
void VPN::updateProfile(const ManagerPtr &profile, const TunnelProviderProtocol &protocol, bool mayRetry,
                        BoolCompletion done)
{
    profile->protocolConfiguration = protocol;
    profile->isEnabled = true;
    profile->localizedDescription = displayName();
    if (!mayRetry) {
        saveThenReload(profile, done);
        return;
    }
    // The stop above saves the profile itself when on-demand is on, and an extras rewrite may save
    // it too: the copy loaded before is then stale. Update a copy loaded after that save, once.
    saveThenReload(profile, done, [this, protocol, done](const VPNError &staleError) {
        const QPointer<QObject> ctx(context());
        env().ne().loadAllFromPreferences(
            [this, ctx, protocol, done, staleError](std::optional<ManagerList> list, std::optional<VPNError> error) {
                postTo(ctx, [this, protocol, done, staleError, list, error] {
                    const ManagerPtr fresh = (!error && list) ? findTunnelManager(*list) : nullptr;
                    if (!fresh) {
                        // The stale error that led here is kept as the install error, even when
                        // the reload failed with an error of its own.
                        setLastInstallError(staleError);
                        done(false);
                        return;
                    }
                    updateProfile(fresh, protocol, false, done);
                });
            });
    });
}

void VPN::saveNew(TunnelProviderProtocol protocol, BoolCompletion done)
{
    auto manager = std::make_shared<TunnelProviderManager>();
    manager->localizedDescription = displayName();
    manager->protocolConfiguration = std::move(protocol);
    manager->isEnabled = true;
    // A new profile begins without on-demand; the next turnOnTunnel sets it from the stored
    // preference.
    manager->isOnDemandEnabled = false;
    const QPointer<QObject> ctx(context());
    // The callback holds the manager, because the second save needs the same object after this
    // function has returned.
    env().ne().saveToPreferences(manager, [this, ctx, manager, done](std::optional<VPNError> error) {
        postTo(ctx, [this, manager, done, error] {
            if (error) {
                setLastInstallError(error);
                done(false);
                return;
            }
            // A second save of the same manager, as a first save of a new profile may not stick.
            saveThenReload(manager, done);
        });
    });
}

void VPN::saveThenReload(const ManagerPtr &manager, BoolCompletion done, std::function<void(const VPNError &)> onStale)
{
    const QPointer<QObject> ctx(context());
    env().ne().saveToPreferences(manager, [this, ctx, done, onStale](std::optional<VPNError> error) {
        postTo(ctx, [this, done, onStale, error] {
            // The handler takes over completely: no install error is set and done is not called
            // here, so onStale has to make sure that done is called later.
            if (error && onStale && error->isVPNError(VPNError::ConfigurationStale)) {
                onStale(*error);
                return;
            }
            if (error) {
                setLastInstallError(error);
                done(false);
                return;
            }
            reloadAfterSave(done);
        });
    });
}

// Replaces the held manager with the one the preferences return after a save. A load error or an
// empty list gives false, though the save itself went through.
void VPN::reloadAfterSave(BoolCompletion done)
{
    const QPointer<QObject> ctx(context());
    env().ne().loadAllFromPreferences(
        [this, ctx, done](std::optional<ManagerList> list, std::optional<VPNError> error) {
            postTo(ctx, [this, done, list, error] {
                if (error || !list || list->isEmpty()) {
                    done(false);
                    return;
                }
                setTunnelManager(findTunnelManager(*list));
                // Has to follow setTunnelManager, since the observer attaches to the connection of
                // the manager held at that moment.
                observeTunnelStatus();
                done(true);
            });
        });
}

// Finding no profile counts as success, so removing twice is harmless to the caller. A failed load
// gives false, as it leaves open whether a profile exists.
void VPN::removeConfiguration(BoolCompletion done)
{
    const QPointer<QObject> ctx(context());
    env().ne().loadAllFromPreferences(
        [this, ctx, done](std::optional<ManagerList> list, std::optional<VPNError> error) {
            postTo(ctx, [this, done, list, error] {
                if (error) {
                    done(false);
                    return;
                }
                const ManagerPtr found = list ? findTunnelManager(*list) : nullptr;
                if (!found) {
                    done(true);
                    return;
                }
                turnOffTunnel();
                const QPointer<QObject> ctx(context());
                env().ne().removeFromPreferences(found, [this, ctx, done](std::optional<VPNError> error) {
                    postTo(ctx, [this, done, error] {
                        if (error) {
                            done(false);
                            return;
                        }
                        // Dropped only once the removal has succeeded; after a failure the handle
                        // still refers to the profile.
                        setTunnelManager(nullptr);
                        done(true);
                    });
                });
            });
        });
}

// --- the view model ------------------------------------------------------------------------------

VPNViewModel::VPNViewModel(VPNEnvironment env, QObject *parent) : QObject(parent), VPN(std::move(env)) {}

// Cancels the timer directly, as stopTrafficTimer would also post a counter reset to the object
// being destroyed.
VPNViewModel::~VPNViewModel()
{
    if (m_trafficTimer) this->env().sched().cancel(m_trafficTimer);
}

// Adopts an existing profile without changing it. When the load gives no list or no profile
// matches, the current manager and observer stay as they are.
void VPNViewModel::loadManagers()
{
    const QPointer<QObject> guard(this);
    env().ne().loadAllFromPreferences([this, guard](std::optional<ManagerList> list, std::optional<VPNError>) {
        postTo(guard, [this, list] {
            if (!list) return;
            if (ManagerPtr found = findTunnelManager(*list)) {
                setTunnelManager(found);
                observeTunnelStatus();
            }
        });
    });
}

void VPNViewModel::observeTunnelStatus()
{
    const auto session = m_tunnelManager ? m_tunnelManager->connection() : nullptr;
    if (!session) return;
    // The handlers hold the session weakly, so observing does not keep it alive after its manager
    // is gone.
    std::weak_ptr<TunnelSession> weak = session;
    // Publishes the present status too, because the signal below reports only later changes.
    // Unlike applyStatus, this leaves the timer and counters alone when the tunnel is not
    // connected.
    postTo(this, [this, weak] {
        if (auto s = weak.lock()) {
            const VPNStatus status = s->status();
            setStatus(status);
            if (status == VPNStatus::Connected) startTrafficTimer();
        }
    });
    // The previous observer is removed first; otherwise repeated calls would have one change
    // handled several times.
    disconnect(m_statusObserver);
    m_statusObserver = connect(
        session.get(), &TunnelSession::statusDidChange, this,
        [this, weak] {
            // The connection is queued, so the status is read when the handler runs and not when
            // the signal was sent. If Connecting and Connected follow quickly, both handlers may
            // read Connected.
            if (auto s = weak.lock()) applyStatus(s->status());
        },
        Qt::QueuedConnection);
}

// Every status other than Connected stops polling and resets the counters, Reasserting included.
void VPNViewModel::applyStatus(VPNStatus status)
{
    setStatus(status);
    if (status == VPNStatus::Connected)
        startTrafficTimer();
    else
        stopTrafficTimer();
}

void VPNViewModel::setStatus(VPNStatus status)
{
    // Every report is announced, also a repeated one: the connection manager acts on each.
    m_status = status;
    emit statusChanged();
}

void VPNViewModel::startTrafficTimer()
{
    // Ensures that a single timer runs. It also resets the counters, so a repeated Connected
    // report shows zero until the next reply.
    stopTrafficTimer();
    scheduleTrafficTick();
}

// Each schedule fires once and arms the next, so the first poll comes 1000 ms after the start and
// not at once.
void VPNViewModel::scheduleTrafficTick()
{
    QPointer<VPNViewModel> guard(this);
    m_trafficTimer = env().sched().schedule(kTrafficInterval, [guard] {
        if (!guard) return;
        // The fired id is cleared before the next is stored, so a spent timer is not taken for a
        // running one.
        guard->m_trafficTimer = 0;
        // Armed before the poll, so ticking goes on even when updateTrafficStats finds no session.
        guard->scheduleTrafficTick();
        guard->updateTrafficStats();
    });
}

// Callable with no timer running: an id of 0 means none, and the counters are reset either way.
void VPNViewModel::stopTrafficTimer()
{
    if (m_trafficTimer) {
        env().sched().cancel(m_trafficTimer);
        m_trafficTimer = 0;
    }
    postTo(this, [this] { setCounters(0, 0); });
}

void VPNViewModel::updateTrafficStats()
{
    const auto session = m_tunnelManager ? m_tunnelManager->connection() : nullptr;
    if (!session) return;
    QPointer<VPNViewModel> guard(this);
    (void)session->sendProviderMessage(providerMessage(ProviderCommand::TrafficCounters),
                                       [guard](std::optional<QByteArray> reply) {
                                           const auto counters = parseTrafficCounters(reply);
                                           // An absent or unreadable reply keeps the last counters
                                           // instead of showing zero.
                                           if (!counters) return;
                                           // The reply is moved to the application object's
                                           // thread, and guard is tested only there, so the view
                                           // model is not touched from whichever thread delivered
                                           // the reply.
                                           QMetaObject::invokeMethod(
                                               QCoreApplication::instance(),
                                               [guard, c = *counters] {
                                                   if (guard) guard->setCounters(c.received, c.sent);
                                               },
                                               Qt::QueuedConnection);
                                       });
}

// Signals are sent only for values that differ: going from 0 and 0 to 500 received and 0 sent
// emits bytesReceivedChanged alone. When both change, a handler of that signal still reads the old
// sent value.
void VPNViewModel::setCounters(quint64 received, quint64 sent)
{
    if (m_bytesReceived != received) {
        m_bytesReceived = received;
        emit bytesReceivedChanged();
    }
    if (m_bytesSent != sent) {
        m_bytesSent = sent;
        emit bytesSentChanged();
    }
}

} // namespace tunnel
