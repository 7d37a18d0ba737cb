#pragma once

#include "diagnostics/connectionsession.h"
#include "platform/clock/clock.h"

#include <QObject>

#include <optional>

namespace platform {
class KeyValueStore;
}

// The running tunnel's byte counters. The tunnel control implements it.
class TrafficCounters {
public:
    virtual ~TrafficCounters() = default;
    virtual quint64 bytesReceived() const = 0;
    virtual quint64 bytesSent() const = 0;
};

// Records the tunnel's sessions: samples the byte counters twice a second while connected,
// publishes totals and speeds, and on the end of a session appends it to the history, the day's
// totals and the lifetime totals. Mirrors the running session into the group suite for the other
// processes of the application group. Main thread only.
//
// A startSession() while a session is open (the tunnel reasserting: connected, connecting,
// connected) keeps that session running: it is recorded once, when it ends.
class StatisticsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY currentSessionChanged)
    Q_PROPERTY(qint64 currentBytesReceived READ currentBytesReceived NOTIFY currentBytesReceivedChanged)
    Q_PROPERTY(qint64 currentBytesSent READ currentBytesSent NOTIFY currentBytesSentChanged)
    Q_PROPERTY(qint64 downloadSpeed READ downloadSpeed NOTIFY downloadSpeedChanged)
    Q_PROPERTY(qint64 uploadSpeed READ uploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(bool isTrafficRunning READ isTrafficRunning NOTIFY isTrafficRunningChanged)
public:
    static constexpr int kMaxHistory = 100;
    static constexpr int kMaxDays = 60;
    static constexpr platform::Duration kSampleInterval{500};

    struct Dependencies {
        TrafficCounters *counters = nullptr;              // none: counters read as 0
        platform::KeyValueStore *appDefaults = nullptr;   // history, days, lifetime totals
        platform::KeyValueStore *groupDefaults = nullptr; // mirror; none: mirror skipped
        platform::Clock *clock = nullptr;
        platform::Scheduler *scheduler = nullptr;
    };

    explicit StatisticsManager(const Dependencies &dependencies, QObject *parent = nullptr);
    ~StatisticsManager() override;

    // Uses the standard and group defaults, the shared clock and scheduler; the tunnel control
    // installs its counters.
    static StatisticsManager &shared();
    void setTrafficCounters(TrafficCounters *counters) { m_counters = counters; }

    void startTrafficMonitoring();
    void startSession();
    void endSession();
    void saveSessionToHistory(const ConnectionSession &session);
    void updateDailyStats(const ConnectionSession &session);
    QList<ConnectionSession> loadConnectionHistory() const;
    QList<DailyStats> loadDailyStats() const;

    const std::optional<ConnectionSession> &currentSession() const { return m_currentSession; }
    bool hasSession() const { return m_currentSession.has_value(); }
    qint64 currentBytesReceived() const { return m_currentBytesReceived; }
    qint64 currentBytesSent() const { return m_currentBytesSent; }
    qint64 downloadSpeed() const { return m_downloadSpeed; }
    qint64 uploadSpeed() const { return m_uploadSpeed; }
    bool isTrafficRunning() const { return m_isTrafficRunning; }

signals:
    void currentSessionChanged();
    void currentBytesReceivedChanged();
    void currentBytesSentChanged();
    void downloadSpeedChanged();
    void uploadSpeedChanged();
    void isTrafficRunningChanged();

private:
    void updateTrafficStats();
    void scheduleSample();
    void stopTimer();
    void setCurrentBytesReceived(qint64 v);
    void setCurrentBytesSent(qint64 v);
    void setDownloadSpeed(qint64 v);
    void setUploadSpeed(qint64 v);
    void setTrafficRunning(bool v);
    void setCurrentSession(std::optional<ConnectionSession> session);

    TrafficCounters *m_counters;
    platform::KeyValueStore *m_appDefaults;
    platform::KeyValueStore *m_groupDefaults;
    platform::Clock *m_clock;
    platform::Scheduler *m_scheduler;

    std::optional<ConnectionSession> m_currentSession;
    qint64 m_currentBytesReceived = 0;
    qint64 m_currentBytesSent = 0;
    qint64 m_downloadSpeed = 0;
    qint64 m_uploadSpeed = 0;
    bool m_isTrafficRunning = false;
    platform::Scheduler::TimerId m_timer = 0;
    std::optional<QDateTime> m_lastUpdate;
    qint64 m_lastBytesReceived = 0;
    qint64 m_lastBytesSent = 0;
};
