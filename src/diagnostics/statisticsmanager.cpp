/*
 * Samples the tunnel's byte counters on a repeating timer and turns finished sessions into stored
 * records. startTrafficMonitoring() resets the figures and starts the timer, while startSession()
 * separately opens the record. endSession() stops sampling, files the last sampled totals under
 * history, day and lifetime, then clears the live values. The live figures go out through signals
 * and, when a group store is set, into that store.
 */
#include "diagnostics/statisticsmanager.h"

#include "platform/defaults/keyvaluestore.h"

#include <QPointer>

#include <limits>

namespace {

const QString kHistoryKey = QStringLiteral("connectionHistory");
const QString kDailyKey = QStringLiteral("dailyStats");
const QString kTotalReceivedKey = QStringLiteral("totalBytesReceived");
const QString kTotalSentKey = QStringLiteral("totalBytesSent");
const QString kStartKey = QStringLiteral("currentSessionStartTime");
const QString kBytesInKey = QStringLiteral("currentSessionBytesIn");
const QString kBytesOutKey = QStringLiteral("currentSessionBytesOut");

// Clamps instead of wrapping, so a counter of 2^63 or more reads as the largest qint64 and not as
// a negative number.
qint64 toSigned(quint64 v)
{
    return v > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(v);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Addition overflows only when both operands have the same sign, so the sign of `b` tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// Bytes per second between two samples. A counter that went down (the tunnel restarted its
// counters) gives 0 rather than a negative speed.
qint64 speed(qint64 now, qint64 before, double seconds)
{
    // `seconds` must be above 0; the caller checks it. From 1,000,000 to 1,250,000 bytes in 0.5 s
    // gives 500,000. The bound of 9.2e18 lies just under the qint64 maximum, which keeps the cast
    // in range.
    qint64 diff = 0;
    if (__builtin_sub_overflow(now, before, &diff) || diff < 0) return 0;
    const double rate = double(diff) / seconds;
    return rate >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(rate);
}

} // namespace

// App defaults, clock and scheduler fall back to the shared ones. Counters and group defaults may
// stay null, and each use checks for that.
StatisticsManager::StatisticsManager(const Dependencies &d, QObject *parent)
    : QObject(parent), m_counters(d.counters),
      m_appDefaults(d.appDefaults ? d.appDefaults : &platform::KeyValueStore::standard()),
      m_groupDefaults(d.groupDefaults), m_clock(d.clock ? d.clock : &platform::Clock::shared()),
      m_scheduler(d.scheduler ? d.scheduler : &platform::Scheduler::shared())
{
}

StatisticsManager::~StatisticsManager()
{
    stopTimer();
}

// Created on first use and never deleted, so the reference holds until the process ends.
StatisticsManager &StatisticsManager::shared()
{
    static auto *manager = new StatisticsManager(
        {nullptr, &platform::KeyValueStore::standard(), &platform::KeyValueStore::group(), nullptr, nullptr});
    return *manager;
}

void StatisticsManager::startTrafficMonitoring()
{
    setCurrentBytesReceived(0);
    setCurrentBytesSent(0);
    setDownloadSpeed(0);
    setUploadSpeed(0);
    m_lastBytesReceived = 0;
    m_lastBytesSent = 0;
    m_lastUpdate = m_clock->now();
    // Cancelling first keeps a second call from leaving two timer chains running.
    stopTimer();
    setTrafficRunning(true);
    scheduleSample();
}

// Each timer fires once and arms the next. The next one is armed before the sample is taken: if a
// slot reached from the sample calls endSession(), stopTimer() finds that timer and cancels it. In
// the opposite order sampling would go on after the end.
void StatisticsManager::scheduleSample()
{
    QPointer<StatisticsManager> self(this);
    m_timer = m_scheduler->schedule(kSampleInterval, [self] {
        if (!self) return;
        self->m_timer = 0;
        self->scheduleSample();
        self->updateTrafficStats();
    });
}

void StatisticsManager::stopTimer()
{
    if (m_timer != 0) m_scheduler->cancel(m_timer);
    m_timer = 0;
}

void StatisticsManager::updateTrafficStats()
{
    if (!m_isTrafficRunning) return;
    const qint64 rx = m_counters ? toSigned(m_counters->bytesReceived()) : 0;
    const qint64 tx = m_counters ? toSigned(m_counters->bytesSent()) : 0;
    if (m_lastUpdate) {
        const double dt = double(m_lastUpdate->msecsTo(m_clock->now())) / 1000.0;
        // With no time passed, or a clock set back, the previous speeds stay and a division by
        // zero is avoided. The baselines below still move on.
        if (dt > 0) {
            setDownloadSpeed(speed(rx, m_lastBytesReceived, dt));
            setUploadSpeed(speed(tx, m_lastBytesSent, dt));
        }
    }
    setCurrentBytesReceived(rx);
    setCurrentBytesSent(tx);
    m_lastBytesReceived = rx;
    m_lastBytesSent = tx;
    m_lastUpdate = m_clock->now();
    // One write of the shared suite per sample: the extension's readers never see half of it.
    if (m_groupDefaults)
        m_groupDefaults->setValues(
            {{kBytesInKey, QVariant::fromValue<qlonglong>(rx)}, {kBytesOutKey, QVariant::fromValue<qlonglong>(tx)}});
}

void StatisticsManager::startSession()
{
    // A reasserting tunnel asks again while its session is open: keep that session, so neither
    // its start nor its traffic is lost and nothing is counted twice.
    if (m_currentSession) return;
    const QDateTime now = m_clock->now();
    setCurrentSession(ConnectionSession{QUuid::createUuid(), now, std::nullopt, 0, 0});
    // Counted in seconds since 1970, unlike the session's JSON, which counts from 2001.
    if (m_groupDefaults) m_groupDefaults->setDouble(kStartKey, double(now.toMSecsSinceEpoch()) / 1000.0);
}

// The record takes its byte totals from the latest sample, so it must be built before the current
// values are zeroed. Without an open session nothing is recorded, but the timer, live values and
// mirror are still reset.
void StatisticsManager::endSession()
{
    setTrafficRunning(false);
    stopTimer();
    if (m_currentSession) {
        ConnectionSession finished = *m_currentSession;
        finished.endTime = m_clock->now();
        finished.bytesReceived = m_currentBytesReceived;
        finished.bytesSent = m_currentBytesSent;
        saveSessionToHistory(finished);
        updateDailyStats(finished);
        // Closed only after both saves, so a listener that reloads the history on this signal
        // finds the finished session in it.
        setCurrentSession(std::nullopt);
    }
    setCurrentBytesReceived(0);
    setCurrentBytesSent(0);
    setDownloadSpeed(0);
    setUploadSpeed(0);
    if (m_groupDefaults) {
        m_groupDefaults->remove(kStartKey);
        m_groupDefaults->setInt(kBytesInKey, 0);
        m_groupDefaults->setInt(kBytesOutKey, 0);
    }
}

void StatisticsManager::saveSessionToHistory(const ConnectionSession &session)
{
    QList<ConnectionSession> history = loadConnectionHistory();
    history.append(session);
    // Drops from the front, where the oldest sessions are: 101 entries lose the first one. The
    // lifetime totals below are kept apart, so trimming does not lower them.
    if (history.size() > kMaxHistory) history.remove(0, history.size() - kMaxHistory);
    m_appDefaults->setBytes(kHistoryKey, statsjson::encodeArray(history));

    m_appDefaults->setInt(kTotalReceivedKey,
                          saturatingAdd(m_appDefaults->intValue(kTotalReceivedKey).value_or(0), session.bytesReceived));
    m_appDefaults->setInt(kTotalSentKey,
                          saturatingAdd(m_appDefaults->intValue(kTotalSentKey).value_or(0), session.bytesSent));
}

// The whole session counts toward the day on which this runs, not split at midnight: one from
// 23:50 to 00:10 adds 1,200 seconds to the new day.
void StatisticsManager::updateDailyStats(const ConnectionSession &session)
{
    QList<DailyStats> stats = loadDailyStats();
    const QDateTime now = m_clock->now();
    const QDate today = now.toLocalTime().date();
    const double duration = double(session.startTime.msecsTo(session.endTime.value_or(now))) / 1000.0;

    // Stored days come back in UTC, so both sides are compared as local dates.
    auto entry = std::find_if(stats.begin(), stats.end(),
                              [&](const DailyStats &d) { return d.date.toLocalTime().date() == today; });
    if (entry != stats.end()) {
        entry->totalBytesReceived = saturatingAdd(entry->totalBytesReceived, session.bytesReceived);
        entry->totalBytesSent = saturatingAdd(entry->totalBytesSent, session.bytesSent);
        entry->connectionTime += duration;
        entry->sessionsCount += 1;
    } else {
        stats.append(DailyStats{QDateTime(today, QTime(0, 0), Qt::LocalTime), session.bytesReceived, session.bytesSent,
                                duration, 1});
    }
    if (stats.size() > kMaxDays) stats.remove(0, stats.size() - kMaxDays);
    m_appDefaults->setBytes(kDailyKey, statsjson::encodeArray(stats));
}

// Absent and undecodable data both give an empty list.
QList<ConnectionSession> StatisticsManager::loadConnectionHistory() const
{
    const auto data = m_appDefaults->bytesValue(kHistoryKey);
    if (!data) return {};
    return statsjson::decodeArray<ConnectionSession>(*data).value_or(QList<ConnectionSession>{});
}

QList<DailyStats> StatisticsManager::loadDailyStats() const
{
    const auto data = m_appDefaults->bytesValue(kDailyKey);
    if (!data) return {};
    return statsjson::decodeArray<DailyStats>(*data).value_or(QList<DailyStats>{});
}

// Like the setters below, stores before it emits, so a slot that reads the property gets the new
// value. The signal fires even when the value is unchanged.
void StatisticsManager::setCurrentSession(std::optional<ConnectionSession> session)
{
    m_currentSession = std::move(session);
    emit currentSessionChanged();
}

void StatisticsManager::setCurrentBytesReceived(qint64 v)
{
    m_currentBytesReceived = v;
    emit currentBytesReceivedChanged();
}

void StatisticsManager::setCurrentBytesSent(qint64 v)
{
    m_currentBytesSent = v;
    emit currentBytesSentChanged();
}

void StatisticsManager::setDownloadSpeed(qint64 v)
{
    m_downloadSpeed = v;
    emit downloadSpeedChanged();
}

void StatisticsManager::setUploadSpeed(qint64 v)
{
    m_uploadSpeed = v;
    emit uploadSpeedChanged();
}

void StatisticsManager::setTrafficRunning(bool v)
{
    m_isTrafficRunning = v;
    emit isTrafficRunningChanged();
}
