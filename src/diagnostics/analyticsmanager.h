#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "platform/pathmonitor/pathmonitor.h"

// What the analytics hub needs to know about the main configuration. The API client implements
// it and installs it on the shared hub.
class AnalyticsConfigSource {
public:
    virtual ~AnalyticsConfigSource() = default;
    // A main configuration has been loaded (or read from the cached copy).
    virtual bool hasCurrentResponse() const = 0;
    // The loaded configuration says the service is active.
    virtual bool isActive() const = 0;
};

// The one entry point for analytics events. An event is a dictionary of text parameters; the hub
// runs the common tail (delivery of a deferred app-opened event) and discards it. The hub also
// owns the network path monitor and announces "NetworkLost" and "NetworkRestored" through the
// notification hub. Main thread only.
class AnalyticsManager : public QObject {
    Q_OBJECT
public:
    using Parameters = QMap<QString, QString>;
    using MonitorFactory = std::function<platform::PathMonitor *()>;

    static constexpr auto kNetworkLost = "NetworkLost";
    static constexpr auto kNetworkRestored = "NetworkRestored";

    // `monitorFactory` makes the path monitor on the first startNetworkMonitoring(); by default the
    // system one. The hub owns the monitor it gets.
    explicit AnalyticsManager(AnalyticsConfigSource *config = nullptr, MonitorFactory monitorFactory = {},
                              QObject *parent = nullptr);
    ~AnalyticsManager() override;

    static AnalyticsManager &shared();
    void setConfigSource(AnalyticsConfigSource *config) { m_config = config; }

    void startNetworkMonitoring();

    void track(const Parameters &parameters);
    void appOpened(const QString &source);
    void flushPendingAppOpened();
    void setSubscriptionSource(const QString &source);

    void trackConnected(const std::optional<QString> &server, const std::optional<QString> &backend,
                        std::optional<qint64> ms);
    void trackServerSwitch(const std::optional<QString> &from, const QString &to);
    void trackModeChange(const QString &from, const QString &to);
    void trackServiceToggle(const QString &service, bool enabled);
    void trackPurchaseStart(const QString &plan, const std::optional<QString> &method);
    void trackPaymentPageOpened(const QString &plan);
    void trackPurchaseFailed(const std::optional<QString> &plan, const std::optional<QString> &reason);
    void trackPurchaseSuccess(const std::optional<QString> &plan);
    void trackGeoIPRefreshed(qint64 cidrs);
    void trackDomainSwitch(const QString &to, const QString &reason);
    void trackSettingsAction(const QString &key, const QString &value);
    void trackSmartModeToggle(bool enabled);
    void trackPushReceived(const QString &type, bool foreground);
    void trackNotificationPermission(bool granted);

    QString currentSubscriptionSource() const { return m_currentSubscriptionSource; }
    std::optional<bool> lastNetworkSatisfied() const { return m_lastNetworkSatisfied; }
    std::optional<QString> pendingAppOpenedSource() const { return m_pendingAppOpenedSource; }
    bool isMonitoring() const { return m_pathMonitor != nullptr; }

signals:
    // Each event's parameters, right before they are discarded.
    void tracked(const AnalyticsManager::Parameters &parameters);

private:
    void pathUpdated(bool satisfied);
    void trackTwoStrings(const QString &first, const QString &second, const char *firstKey, const char *secondKey);
    void trackStringAndFlag(const QString &value, bool flag, const char *valueKey, const char *flagKey);
    void trackFlag(bool flag, const char *key);
    bool hasCurrentResponse() const { return m_config && m_config->hasCurrentResponse(); }
    bool isActive() const { return m_config && m_config->isActive(); }

    AnalyticsConfigSource *m_config;
    MonitorFactory m_monitorFactory;
    QString m_currentSubscriptionSource = QStringLiteral("direct");
    QPointer<platform::PathMonitor> m_pathMonitor;
    std::optional<bool> m_lastNetworkSatisfied;
    std::optional<QString> m_pendingAppOpenedSource;
};
