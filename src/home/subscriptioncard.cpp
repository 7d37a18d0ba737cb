/*
 * Works out the subscription facts, whether the offer card is shown and whether the card is
 * collapsed. Facts come from the loaded configuration first, then from a fallback: the store for
 * activity and expiry, the client's current configuration for the panel and the offer. updateState
 * writes the facts back when an answer carried them, so they can be read while nothing is loaded,
 * and then asks autoCollapse. The collapse keys work together: a choice recorded by
 * setCollapsedByUser stops the automatic collapse, and the one by age is marked so that it does
 * not repeat.
 */
#include "home/subscriptioncard.h"

#include "platform/defaults/keyvaluestore.h"

#include <QDateTime>
#include <QLocale>

namespace home::subcard {

namespace {

const QString kLastActive = QStringLiteral("sub_card_last_active");
const QString kLastExpire = QStringLiteral("sub_card_last_expire_ts");
const QString kCollapsed = QStringLiteral("sub_card_collapsed");
const QString kTouched = QStringLiteral("sub_card_user_touched");
const QString kAutoCollapsed = QStringLiteral("sub_card_auto_collapsed");
const QString kFirstSeen = QStringLiteral("sub_card_first_seen_ts");

bool flag(const platform::KeyValueStore &store, const QString &key)
{
    return store.boolValue(key).value_or(false);
}

} // namespace

// An explicit flag in the loaded configuration wins, even when it is false and the panel says
// active. The stored value is used when nothing is loaded or the answer has neither flag nor
// panel.
bool isActive(const Inputs &in)
{
    if (in.loaded) {
        if (in.loaded->main.subActive) return *in.loaded->main.subActive;
        if (in.loaded->subPanel)
            return in.loaded->subPanel->state == QLatin1String("active_recurring") ||
                   in.loaded->subPanel->state == QLatin1String("active_manual");
    }
    return flag(in.store, kLastActive);
}

bool isExpired(const Inputs &in)
{
    // A loaded configuration without a panel falls through to the client's one. The store is not
    // asked, so with no panel in either the answer is "not expired".
    const std::optional<api::SubPanel> &panel = in.loaded && in.loaded->subPanel ? in.loaded->subPanel
                                                : in.current                     ? in.current->subPanel
                                                                                 : std::nullopt;
    return panel && panel->state == QLatin1String("expired");
}

std::optional<qint64> expireTs(const Inputs &in)
{
    if (in.loaded) {
        if (in.loaded->main.subExpireTs && *in.loaded->main.subExpireTs > 0) return in.loaded->main.subExpireTs;
        if (in.loaded->subPanel && in.loaded->subPanel->validUntil && *in.loaded->subPanel->validUntil > 0)
            return in.loaded->subPanel->validUntil;
    }
    // updateState stores 0 for "no date", so values below 1 read as no expiry here.
    const qint64 stored = in.store.intValue(kLastExpire).value_or(0);
    if (stored >= 1) return stored;
    return std::nullopt;
}

QString statusLine(std::optional<qint64> ts)
{
    if (!ts) return QStringLiteral("Подписка активна");
    // The day is taken in the device's time zone, so one timestamp can read as neighbouring dates
    // on two devices.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(*ts).toLocalTime();
    return QStringLiteral("Подписка до ") +
           QLocale(QLocale::Russian, QLocale::Russia).toString(at.date(), u"d MMMM yyyy");
}

std::optional<api::HomeOfferConfig> homeOffer(const Inputs &in)
{
    return in.current ? in.current->main.homeOffer : std::nullopt;
}

bool shouldShowOffer(const Inputs &in, bool loadFailed)
{
    const auto offer = homeOffer(in);
    if (!offer || !offer->enabled.value_or(false)) return false;
    if (isActive(in) || loadFailed) return false;
    std::optional<QString> buttonType = in.loaded ? in.loaded->main.buttonType : std::nullopt;
    if (!buttonType) {
        // The client's button type, else the one the main card cache keeps.
        buttonType = in.current && in.current->main.buttonType ? in.current->main.buttonType
                                                               : in.store.stringValue(QStringLiteral("card_btn_type"));
    }
    // An absent button type differs from any string, so it means no offer too.
    if (buttonType != QStringLiteral("exp")) return false;
    // The loaded flag, when present, decides even if it is false; the client's configuration is
    // asked only without it, and a flag missing in both counts as inactive.
    const bool accountActive = in.loaded && in.loaded->main.isActive
                                   ? *in.loaded->main.isActive
                                   : in.current && in.current->main.isActive.value_or(false);
    return !accountActive;
}

bool autoCollapse(bool isActive, const std::optional<api::MainConfig> &main, platform::KeyValueStore &store,
                  double nowSecs)
{
    const bool collapsed = flag(store, kCollapsed);
    // An inactive subscription keeps the stored state and does not start the age count.
    if (!isActive || collapsed) return collapsed;
    if (flag(store, kTouched)) return false;
    // Three days apply both when there is no configuration and when it names no number.
    qint64 days = 3;
    if (main) {
        if (main->subCardCollapsedDefault.value_or(false)) {
            // The service's default, in place of a choice the settings do not show: while they
            // cannot be read, it never goes over the user's.
            store.setValues({{kCollapsed, true}}, platform::KeyValueStore::Origin::InPlaceOfAbsent);
            return true;
        }
        days = main->subCardAutoCollapseDays.value_or(3);
        // Zero or a negative number from the service turns the collapse by age off.
        if (days < 1) return false;
    }
    // The collapse by age has already happened once; if the card is open now, it stays open.
    if (flag(store, kAutoCollapsed)) return false;
    // The age runs from the first sight, not from the last load. With the first sight at 1,000,000
    // and 3 days (259,200 s), the card collapses from 1,259,200 on, that second included.
    const double firstSeen = store.doubleValue(kFirstSeen).value_or(0);
    if (!(firstSeen > 0)) {
        // First sight, stamped in place of an absent one: while the settings cannot be read, it
        // never goes over the time they hold.
        store.setValues({{kFirstSeen, nowSecs}}, platform::KeyValueStore::Origin::InPlaceOfAbsent);
        return false;
    }
    // Days from the service are capped well inside a double's exact range.
    if (double(std::min<qint64>(days, 1'000'000)) * 24 * 60 * 60 <= nowSecs - firstSeen) {
        store.setBool(kCollapsed, true);
        store.setBool(kAutoCollapsed, true);
        return true;
    }
    return false;
}

bool updateState(const Inputs &in, platform::KeyValueStore &store, double nowSecs)
{
    const bool active = isActive(in);
    // An answer with neither flag nor panel leaves the remembered facts as they are.
    if (in.loaded && (in.loaded->main.subActive || in.loaded->subPanel)) {
        store.setBool(kLastActive, active);
        // expireTs itself falls back to the stored value, so an answer without a date writes the
        // earlier one back.
        store.setInt(kLastExpire, expireTs(in).value_or(0));
    }
    return autoCollapse(active, in.loaded ? std::optional<api::MainConfig>(in.loaded->main) : std::nullopt, store,
                        nowSecs);
}

bool setCollapsedByUser(bool collapsed, bool shown, platform::KeyValueStore &store)
{
    if (collapsed == shown) return false;
    store.setBool(kCollapsed, collapsed);
    // Makes autoCollapse leave an opened card open, since it tests this key before the service's
    // default and the age.
    store.setBool(kTouched, true);
    return true;
}

} // namespace home::subcard
