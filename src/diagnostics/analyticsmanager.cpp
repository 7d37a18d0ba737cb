/*
 * Turns application events into string parameter maps and emits them through one signal, tracked;
 * whatever is connected to it does the rest. The typed methods only assemble a map, and all of
 * them end in track(). An app-opened event that comes before a response is available is held back
 * and sent later. The class also watches the network path and posts lost and restored notices to
 * the notification hub, and it remembers the last subscription source for the purchase events.
 */
#include "diagnostics/analyticsmanager.h"

#include "platform/notify/notificationhub.h"
#include "platform/pathmonitor/pathmonitor.h"

namespace {
QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

AnalyticsManager::AnalyticsManager(AnalyticsConfigSource *config, MonitorFactory monitorFactory, QObject *parent)
    : QObject(parent), m_config(config), m_monitorFactory(std::move(monitorFactory))
{
    // An empty factory is replaced by the system monitor; a caller that passes its own can drive
    // path changes without the real network.
    if (!m_monitorFactory) m_monitorFactory = [] { return new platform::SystemPathMonitor; };
}

AnalyticsManager::~AnalyticsManager()
{
    // The factory's monitor is owned here; if monitoring never started, the pointer is null and
    // delete does nothing.
    delete m_pathMonitor;
}

AnalyticsManager &AnalyticsManager::shared()
{
    // Allocated once and never deleted, so it remains usable while other static objects are being
    // destroyed at exit.
    static auto *manager = new AnalyticsManager;
    return *manager;
}

void AnalyticsManager::startNetworkMonitoring()
{
    // A second call returns here, so there is one monitor and one connection, and no change is
    // reported twice.
    if (m_pathMonitor) return;
    m_pathMonitor = m_monitorFactory();
    // Connected before start(), so a status reported during the start is not missed.
    connect(m_pathMonitor, &platform::PathMonitor::pathUpdated, this,
            [this](platform::PathStatus status) { pathUpdated(status == platform::PathStatus::Satisfied); });
    m_pathMonitor->start();
}

void AnalyticsManager::pathUpdated(bool satisfied)
{
    // Stores the new status and yields the previous one, empty on the first report. Reports of
    // false, false, true give: a lost notice, nothing, then an event and a restored notice. A
    // first report of true passes silently, since nothing was lost.
    const std::optional<bool> last = std::exchange(m_lastNetworkSatisfied, satisfied);
    if (!last) {
        if (!satisfied) platform::NotificationHub::shared().post(QLatin1String(kNetworkLost));
        return;
    }
    if (*last == satisfied) return;
    track({});
    platform::NotificationHub::shared().post(QLatin1String(satisfied ? kNetworkRestored : kNetworkLost));
}

void AnalyticsManager::track(const Parameters &parameters)
{
    // The flush comes before the emit, so a held app-opened event goes out ahead of the current
    // one.
    if (!isActive()) flushPendingAppOpened();
    emit tracked(parameters);
}

void AnalyticsManager::appOpened(const QString &source)
{
    // Without a response the event is only remembered, and in a single slot: a second call before
    // the flush replaces the first source.
    if (!hasCurrentResponse()) {
        m_pendingAppOpenedSource = source;
        return;
    }
    track({{QStringLiteral("source"), source}});
}

void AnalyticsManager::flushPendingAppOpened()
{
    if (!m_pendingAppOpenedSource || !hasCurrentResponse()) return;
    // The slot is emptied before track() is called. track() can come back into this method, and a
    // slot still full would send the event again and recurse without end.
    const QString source = *std::exchange(m_pendingAppOpenedSource, std::nullopt);
    track({{QStringLiteral("source"), source}});
}

// Besides sending its own event, this sets the source that later purchase events carry, so it has
// to be called before them for the source to be right.
void AnalyticsManager::setSubscriptionSource(const QString &source)
{
    m_currentSubscriptionSource = source;
    track({{QStringLiteral("source"), source}});
}

// Values that are absent leave their key out of the map, so a listener can tell unknown from empty
// or zero: ms of 0 is sent as "0", while no ms sends no key.
void AnalyticsManager::trackConnected(const std::optional<QString> &server, const std::optional<QString> &backend,
                                      std::optional<qint64> ms)
{
    Parameters p;
    if (server) p.insert(QStringLiteral("server"), *server);
    if (backend) p.insert(QStringLiteral("backend"), *backend);
    if (ms) p.insert(QStringLiteral("ms"), QString::number(*ms));
    track(p);
}

void AnalyticsManager::trackServerSwitch(const std::optional<QString> &from, const QString &to)
{
    Parameters p{{QStringLiteral("to"), to}};
    if (from) p.insert(QStringLiteral("from"), *from);
    track(p);
}

void AnalyticsManager::trackModeChange(const QString &from, const QString &to)
{
    trackTwoStrings(from, to, "from", "to");
}

void AnalyticsManager::trackServiceToggle(const QString &service, bool enabled)
{
    trackStringAndFlag(service, enabled, "service", "enabled");
}

void AnalyticsManager::trackPurchaseStart(const QString &plan, const std::optional<QString> &method)
{
    Parameters p{{QStringLiteral("plan"), plan}, {QStringLiteral("source"), m_currentSubscriptionSource}};
    if (method) p.insert(QStringLiteral("method"), *method);
    track(p);
}

// The method is fixed to "webview" here, whereas trackPurchaseStart takes it from the caller.
void AnalyticsManager::trackPaymentPageOpened(const QString &plan)
{
    track({{QStringLiteral("plan"), plan},
           {QStringLiteral("source"), m_currentSubscriptionSource},
           {QStringLiteral("method"), QStringLiteral("webview")}});
}

void AnalyticsManager::trackPurchaseFailed(const std::optional<QString> &plan, const std::optional<QString> &reason)
{
    Parameters p{{QStringLiteral("source"), m_currentSubscriptionSource}};
    if (plan) p.insert(QStringLiteral("plan"), *plan);
    if (reason) p.insert(QStringLiteral("reason"), *reason);
    track(p);
}

void AnalyticsManager::trackPurchaseSuccess(const std::optional<QString> &plan)
{
    Parameters p{{QStringLiteral("source"), m_currentSubscriptionSource}};
    // An empty plan is treated like a missing one; trackPurchaseFailed, in contrast, passes an
    // empty plan on.
    if (plan && !plan->isEmpty()) p.insert(QStringLiteral("plan"), *plan);
    track(p);
}

void AnalyticsManager::trackGeoIPRefreshed(qint64 cidrs)
{
    track({{QStringLiteral("cidrs"), QString::number(cidrs)}});
}

void AnalyticsManager::trackDomainSwitch(const QString &to, const QString &reason)
{
    trackTwoStrings(to, reason, "to", "reason");
}

void AnalyticsManager::trackSettingsAction(const QString &key, const QString &value)
{
    trackTwoStrings(key, value, "key", "value");
}

void AnalyticsManager::trackSmartModeToggle(bool enabled)
{
    trackFlag(enabled, "enabled");
}

void AnalyticsManager::trackPushReceived(const QString &type, bool foreground)
{
    trackStringAndFlag(type, foreground, "type", "foreground");
}

void AnalyticsManager::trackNotificationPermission(bool granted)
{
    trackFlag(granted, "granted");
}

// The keys are plain Latin-1 literals and must differ, because a map holds one value for each key.
void AnalyticsManager::trackTwoStrings(const QString &first, const QString &second, const char *firstKey,
                                       const char *secondKey)
{
    track({{QLatin1String(firstKey), first}, {QLatin1String(secondKey), second}});
}

// The flag travels as the text "true" or "false", since the parameters carry strings: "push" with
// true and the keys "type" and "foreground" gives type=push, foreground=true.
void AnalyticsManager::trackStringAndFlag(const QString &value, bool flag, const char *valueKey, const char *flagKey)
{
    track({{QLatin1String(valueKey), value}, {QLatin1String(flagKey), flagText(flag)}});
}

void AnalyticsManager::trackFlag(bool flag, const char *key)
{
    track({{QLatin1String(key), flagText(flag)}});
}
