/*
 * Decides whether an alert may be shown and keeps the records behind that decision: closed alerts
 * as a JSON array and first-show dates as a JSON object, both in a key-value store. Changes load
 * the whole list or map, edit it and write it back, so two overlapping cycles on one key would
 * lose the earlier write. shouldShow starts an alert's lifetime through registerFirstShown, and
 * remainingTime later measures from that date. Store, clock and analytics come from m_env, with
 * shared instances as the fallback.
 */
#include "home/alertmanager.h"

#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace home {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the stored numbers.
constexpr qint64 kReferenceOffsetMs = 978'307'200'000LL;

// Keeps milliseconds as the fraction: 2001-01-01 00:00:01.500 UTC becomes 1.5, and earlier dates
// become negative.
double toStored(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceOffsetMs) / 1000.0;
}

std::optional<QDateTime> fromStored(const QJsonValue &value)
{
    if (!value.isDouble()) return std::nullopt;
    const double secs = value.toDouble();
    // The bound keeps the conversion below defined: 1e11 seconds is 1e14 milliseconds, far inside
    // qint64, while casting an out-of-range double is undefined behaviour.
    if (!std::isfinite(secs) || std::abs(secs) > 1e11) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(secs * 1000.0) + kReferenceOffsetMs, Qt::UTC);
}

// The lifetime in milliseconds, saturating instead of overflowing.
qint64 lifetimeMs(qint64 durationMinutes)
{
    // The largest whole number of minutes whose milliseconds still fit, 153'722'867'280'912; one
    // minute more would overflow the multiplication.
    constexpr qint64 cap = std::numeric_limits<qint64>::max() / 60'000;
    if (durationMinutes > cap) return std::numeric_limits<qint64>::max();
    if (durationMinutes < -cap) return std::numeric_limits<qint64>::min();
    return durationMinutes * 60'000;
}

} // namespace

AlertManager::AlertManager(Environment env) : m_env(std::move(env)) {}

AlertManager &AlertManager::shared()
{
    static AlertManager manager;
    return manager;
}

platform::KeyValueStore &AlertManager::defaults() const
{
    // The pointer is borrowed and is not deleted here, so an injected store must outlive this
    // manager; the same holds for the clock.
    return m_env.defaults ? *m_env.defaults : platform::KeyValueStore::standard();
}

QDateTime AlertManager::now() const
{
    return (m_env.clock ? *m_env.clock : platform::Clock::shared()).now();
}

void AlertManager::track(const QMap<QString, QString> &parameters) const
{
    if (m_env.track)
        m_env.track(parameters);
    else
        AnalyticsManager::shared().track(parameters);
}

// Not a pure query: a positive answer can store the first-show date and send one analytics event
// per id and run.
bool AlertManager::shouldShow(const api::InfoAlert &alert)
{
    if (!alert.type || alert.type->isEmpty()) return false;
    // Without an id there is nothing to look up, so such an alert can be neither closed nor
    // expired; they all share one "legacy" entry in the log set.
    if (!alert.id || alert.id->isEmpty()) {
        const QString legacy = QStringLiteral("legacy");
        if (!loggedShownAlertIds.contains(legacy)) {
            loggedShownAlertIds.insert(legacy);
            track({{QStringLiteral("id"), legacy}, {QStringLiteral("type"), *alert.type}});
        }
        return true;
    }
    const QString id = *alert.id;
    if (isDismissed(id)) return false;
    // On the very first show no date is stored yet, so isExpired answers false whatever the
    // duration is.
    if (alert.durationMinutes && isExpired(id, *alert.durationMinutes)) return false;
    // Must stay behind both checks: a refused alert gets no first-show date, and the expiry check
    // has to see the state from before this show.
    registerFirstShown(id);
    if (!loggedShownAlertIds.contains(id)) {
        loggedShownAlertIds.insert(id);
        track({{QStringLiteral("id"), id}, {QStringLiteral("type"), *alert.type}});
    }
    return true;
}

void AlertManager::dismiss(const QString &alertId)
{
    QList<DismissedAlert> list = loadDismissedAlerts();
    const QDateTime at = now();
    // An alert closed without a recorded first show gets the closing time for both dates, as a
    // stored record with a missing date would not load.
    const DismissedAlert record{alertId, firstShownDate(alertId).value_or(at), at};
    // Dropping the older record first keeps one entry per id, now carrying the latest closing
    // time.
    list.removeIf([&](const DismissedAlert &d) { return d.alertId == alertId; });
    list.append(record);
    saveDismissedAlerts(list);
    track({{QStringLiteral("action"), QStringLiteral("dismiss")}, {QStringLiteral("id"), alertId}});
}

// Leaves the first-show date alone, so the lifetime goes on from the original show and a restored
// alert may already have expired. The event is sent even if no record matched.
void AlertManager::restore(const QString &alertId)
{
    QList<DismissedAlert> list = loadDismissedAlerts();
    list.removeIf([&](const DismissedAlert &d) { return d.alertId == alertId; });
    saveDismissedAlerts(list);
    track({{QStringLiteral("action"), QStringLiteral("undo_dismiss")}, {QStringLiteral("id"), alertId}});
}

// Drops records older than kKeepSeconds (30 days) and then the oldest ones beyond kMaxRecords. The
// records of keepingId are exempt from the age check and take their places first.
void AlertManager::cleanup(const std::optional<QString> &keepingId)
{
    const QDateTime at = now();
    // A date in the future gives a negative distance and therefore counts as fresh.
    const auto fresh = [&](const QDateTime &date) { return date.secsTo(at) <= kKeepSeconds; };

    const QList<DismissedAlert> oldList = loadDismissedAlerts();
    QList<DismissedAlert> kept, others;
    for (const auto &d : oldList) {
        if (keepingId && d.alertId == *keepingId)
            kept.append(d);
        else if (fresh(d.dismissedAt))
            others.append(d);
    }
    // Newest first, so that the cut below removes the oldest closings.
    std::stable_sort(others.begin(), others.end(),
                     [](const DismissedAlert &a, const DismissedAlert &b) { return a.dismissedAt > b.dismissedAt; });
    // With 1 kept record and 25 others, 19 others stay. The lower bound of 0 matters because mid()
    // takes a length of -1 as "all the rest".
    const qsizetype room = std::max<qsizetype>(0, kMaxRecords - kept.size());
    QList<DismissedAlert> newList = kept + others.mid(0, std::min(room, others.size()));

    const QMap<QString, QDateTime> oldMap = loadFirstShownAlerts();
    QMap<QString, QDateTime> newMap;
    QList<std::pair<QString, QDateTime>> otherEntries;
    for (auto it = oldMap.cbegin(); it != oldMap.cend(); ++it) {
        if (keepingId && it.key() == *keepingId)
            newMap.insert(it.key(), it.value());
        else if (fresh(it.value()))
            otherEntries.append({it.key(), it.value()});
    }
    std::stable_sort(otherEntries.begin(), otherEntries.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    // Map keys are unique, so newMap holds at most the one kept entry here, which leaves 19 or 20
    // places.
    const qsizetype mapRoom = newMap.isEmpty() ? kMaxRecords : kMaxRecords - 1;
    for (qsizetype i = 0; i < std::min(mapRoom, otherEntries.size()); ++i)
        newMap.insert(otherEntries[i].first, otherEntries[i].second);

    const qsizetype removed = (oldList.size() - newList.size()) + (oldMap.size() - newMap.size());
    // Both stores are rewritten when either lost a record; a mere change of order is not worth a
    // write.
    if (removed < 1) return;
    saveDismissedAlerts(newList);
    saveFirstShownAlerts(newMap);
}

// No value means "not shown yet", which differs from 0.0 for "ran out". First shown 10 minutes ago
// with a duration of 15 gives 300.0.
std::optional<double> AlertManager::remainingTime(const QString &alertId, qint64 durationMinutes) const
{
    const auto first = firstShownDate(alertId);
    if (!first) return std::nullopt;
    const qint64 life = lifetimeMs(durationMinutes);
    const qint64 start = first->toMSecsSinceEpoch();
    qint64 expiry = 0;
    // The sign of the lifetime tells which end was crossed: a huge duration stays practically
    // endless, a hugely negative one has already expired.
    if (__builtin_add_overflow(start, life, &expiry))
        expiry = life > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    const qint64 nowMs = now().toMSecsSinceEpoch();
    if (expiry <= nowMs) return 0.0;
    return double(expiry - nowMs) / 1000.0;
}

// An alert without a first-show date is not expired, because its lifetime has not begun.
bool AlertManager::isExpired(const QString &alertId, qint64 durationMinutes) const
{
    const auto remaining = remainingTime(alertId, durationMinutes);
    return remaining && *remaining <= 0.0;
}

bool AlertManager::isDismissed(const QString &alertId) const
{
    const auto list = loadDismissedAlerts();
    return std::any_of(list.begin(), list.end(), [&](const DismissedAlert &d) { return d.alertId == alertId; });
}

void AlertManager::registerFirstShown(const QString &alertId)
{
    auto map = loadFirstShownAlerts();
    // An existing date is left as it is; overwriting it would restart the lifetime with each show.
    if (map.contains(alertId)) return;
    map.insert(alertId, now());
    saveFirstShownAlerts(map);
}

std::optional<QDateTime> AlertManager::firstShownDate(const QString &alertId) const
{
    const auto map = loadFirstShownAlerts();
    const auto it = map.constFind(alertId);
    if (it == map.cend()) return std::nullopt;
    return *it;
}

QList<DismissedAlert> AlertManager::loadDismissedAlerts() const
{
    const auto data = defaults().bytesValue(QString::fromLatin1(kDismissedKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    // Text that is not valid JSON gives a null document, which is not an array either, so it also
    // ends here as an empty list.
    if (!doc.isArray()) return {};
    QList<DismissedAlert> list;
    for (const QJsonValue &entry : doc.array()) {
        // toObject() gives an empty object for an entry of another type, so the lookups below may
        // run before isObject() is checked.
        const QJsonObject o = entry.toObject();
        const auto first = fromStored(o.value(QStringLiteral("firstShownAt")));
        const auto dismissed = fromStored(o.value(QStringLiteral("dismissedAt")));
        // One damaged record makes the whole list unreadable, as a strict decoder would.
        if (!entry.isObject() || !o.value(QStringLiteral("alertId")).isString() || !first || !dismissed) return {};
        list.append({o.value(QStringLiteral("alertId")).toString(), *first, *dismissed});
    }
    return list;
}

// Replaces the whole stored list. The key names and number format must match what
// loadDismissedAlerts demands, since it rejects the list over one mismatch.
void AlertManager::saveDismissedAlerts(const QList<DismissedAlert> &alerts)
{
    QJsonArray array;
    for (const auto &d : alerts)
        array.append(QJsonObject{{QStringLiteral("alertId"), d.alertId},
                                 {QStringLiteral("firstShownAt"), toStored(d.firstShownAt)},
                                 {QStringLiteral("dismissedAt"), toStored(d.dismissedAt)}});
    defaults().setBytes(QString::fromLatin1(kDismissedKey), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QMap<QString, QDateTime> AlertManager::loadFirstShownAlerts() const
{
    const auto data = defaults().bytesValue(QString::fromLatin1(kFirstShownKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isObject()) return {};
    QMap<QString, QDateTime> map;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const auto date = fromStored(it.value());
        // As with the closed alerts, one unreadable date discards the whole map rather than just
        // its own entry.
        if (!date) return {};
        map.insert(it.key(), *date);
    }
    return map;
}

void AlertManager::saveFirstShownAlerts(const QMap<QString, QDateTime> &alerts)
{
    QJsonObject o;
    for (auto it = alerts.cbegin(); it != alerts.cend(); ++it)
        o.insert(it.key(), toStored(it.value()));
    defaults().setBytes(QString::fromLatin1(kFirstShownKey), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace home
