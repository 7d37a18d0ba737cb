#pragma once

#include "api/models/infoalert.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class AnalyticsManager;

namespace platform {
class Clock;
class KeyValueStore;
} // namespace platform

namespace home {

// One alert the user closed. Dates are stored as seconds since 2001-01-01 UTC.
struct DismissedAlert {
    QString alertId;
    QDateTime firstShownAt;
    QDateTime dismissedAt;
    friend bool operator==(const DismissedAlert &, const DismissedAlert &) = default;
};

struct AlertManagerEnvironment {
    platform::KeyValueStore *defaults = nullptr;
    platform::Clock *clock = nullptr;
    // Receives the analytics parameters; the shared hub when empty.
    std::function<void(const QMap<QString, QString> &)> track;
};

// The bookkeeping behind the home screen's alert card: which alerts were closed, when each was
// first shown, whether one may be shown (closed, or its lifetime in minutes ran out) and how long a
// shown one still lives. Kept in the standard defaults ("dismissedAlerts", "firstShownAlerts"), read
// afresh by every call; at most 20 records of each kind survive a cleanup. Main thread.
class AlertManager {
public:
    static constexpr auto kDismissedKey = "dismissedAlerts";
    static constexpr auto kFirstShownKey = "firstShownAlerts";
    static constexpr qint64 kKeepSeconds = 2'592'000;
    static constexpr int kMaxRecords = 20;

    using Environment = AlertManagerEnvironment;

    explicit AlertManager(Environment env = {});
    static AlertManager &shared();

    // Ids whose first show went to analytics, and ids whose card appeared, during this run.
    QSet<QString> loggedShownAlertIds;
    QSet<QString> presentedAlertIds;

    bool shouldShow(const api::InfoAlert &alert);
    void dismiss(const QString &alertId);
    void restore(const QString &alertId);
    void cleanup(const std::optional<QString> &keepingId);
    // Seconds left of the alert's lifetime (never negative); none before its first show.
    std::optional<double> remainingTime(const QString &alertId, qint64 durationMinutes) const;
    bool isExpired(const QString &alertId, qint64 durationMinutes) const;
    bool isDismissed(const QString &alertId) const;
    void registerFirstShown(const QString &alertId);
    std::optional<QDateTime> firstShownDate(const QString &alertId) const;

    QList<DismissedAlert> loadDismissedAlerts() const;
    void saveDismissedAlerts(const QList<DismissedAlert> &alerts);
    QMap<QString, QDateTime> loadFirstShownAlerts() const;
    void saveFirstShownAlerts(const QMap<QString, QDateTime> &alerts);

private:
    platform::KeyValueStore &defaults() const;
    QDateTime now() const;
    void track(const QMap<QString, QString> &parameters) const;

    Environment m_env;
};

} // namespace home
