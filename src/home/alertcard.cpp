/*
 * Keeps the one server alert the home screen can show as a card, and carries out the action it
 * names. An alert enters through loadCached() or apply(); m_info holds it, while m_shown follows
 * its type, its content and AlertManager's answer. Showing it records its tracking id in
 * presentedAlertIds and starts a timer for what is left of its lifetime. Hiding an alert with an
 * id keeps m_info, so that the undo in the toast can bring it back. A tap runs from handleAction()
 * to routeFunction(), and buttons of a presented dialog lead into routeFunction() again, up to a
 * fixed depth.
 */
#include "home/alertcard.h"

#include "home/alertmanager.h"
#include "home/homedialogs.h"
#include "home/homeservices.h"
#include "home/homesignals.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaycenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QUuid>

#include <cmath>

namespace home {

using namespace std::chrono_literals;

namespace {

// Alerts without an id share one key, so once one of them has been presented, the next counts as
// presented too and skips the delay in apply().
QString trackingIdOf(const api::InfoAlert &alert)
{
    return alert.id && !alert.id->isEmpty() ? *alert.id : QStringLiteral("legacy");
}

} // namespace

// The services are held by reference and must outlive the card. Hooks other than
// navigatingToPayment are called without a test, so the creator has to set them.
AlertCard::AlertCard(const HomeServices &services, Hooks hooks, QObject *parent)
    : QObject(parent), m_services(services), m_hooks(std::move(hooks))
{
}

AlertCard::~AlertCard()
{
    stopTimer();
}

bool AlertCard::isCardType(const api::InfoAlert &alert)
{
    if (alert.type != QStringLiteral("alert") && alert.type != QStringLiteral("success")) return false;
    // A description wins over the message even when it is empty; map() picks the body by the same
    // rule, so this test judges the text the view receives.
    const QString body = alert.description ? *alert.description : alert.message.value_or(QString());
    // Title or body made only of spaces does not count, but an image alone is enough for a card.
    return !alert.title.value_or(QString()).trimmed().isEmpty() || !body.trimmed().isEmpty() ||
           !alert.imageUrl.value_or(QString()).isEmpty();
}

void AlertCard::loadCached()
{
    // An alert already taken from a loaded answer is not replaced by the stored one.
    if (m_info) return;
    const auto response = m_services.api().currentResponse();
    if (!response || response->main.isActive.value_or(false)) return;
    const auto type = response->info.type;
    if (type != QStringLiteral("alert") && type != QStringLiteral("success")) return;
    const double cachedAt = m_services.defaults().doubleValue(QStringLiteral("cachedAPIResponseAt")).value_or(0);
    // A missing time stamp reads as 0 and rules the stored answer out, since its age cannot be
    // told.
    if (cachedAt <= 0) return;
    const double now = m_services.clock().nowSecsF();
    // A stamp in the future, as after the clock was set back, is refused like one older than 86400
    // s: 23 hours old passes, 25 hours does not.
    if (cachedAt > now || now - cachedAt > 86400) return;
    m_info = response->info;
    refreshVisibility();
    if (m_shown) {
        // Recording the id here lets a following apply() with the same alert decide at once
        // instead of waiting a second.
        m_services.alerts().presentedAlertIds.insert(trackingIdOf(*m_info));
        startExpirationTimer();
    }
    emit changed();
}

void AlertCard::apply(const api::APIResponse &response, bool accepted)
{
    // Only the alert is dropped. shown() tests m_info as well, and a timer still running finds no
    // alert to clear.
    if (accepted) {
        m_info.reset();
        emit changed();
        return;
    }
    const api::InfoAlert &info = response.info;
    AlertManager &alerts = m_services.alerts();
    alerts.cleanup(info.id);
    m_info = info;
    if (info.type != QStringLiteral("alert") && info.type != QStringLiteral("success")) {
        m_shown = false;
        stopTimer();
    }
    const QString trackingId = trackingIdOf(info);
    if (alerts.presentedAlertIds.contains(trackingId)) {
        // Seen before, so there is no delay, but the manager is asked again, because the alert may
        // have been dismissed or have run out since.
        m_shown = isCardType(info) && alerts.shouldShow(info);
        if (m_shown) startExpirationTimer();
    } else {
        m_services.after(this, 1000ms, [this, trackingId] { onAppear(trackingId); });
    }
}

void AlertCard::refreshVisibility()
{
    m_shown = m_info && isCardType(*m_info) && m_services.alerts().shouldShow(*m_info);
    emit changed();
}

void AlertCard::onAppear(const QString &trackingId)
{
    // Visibility is worked out now and not when the delay began: during that second the alert may
    // have been dropped or dismissed.
    refreshVisibility();
    if (!m_shown) return;
    // Recorded only once the card really shows; an alert refused above gets its delay again with
    // the next answer.
    m_services.alerts().presentedAlertIds.insert(trackingId);
    startExpirationTimer();
}

void AlertCard::stopTimer()
{
    if (m_timer) m_services.scheduler().cancel(*m_timer);
    m_timer.reset();
}

void AlertCard::resumeTimer()
{
    // If the lifetime ran out while the timer was stopped, startExpirationTimer() clears the card
    // at once.
    if (m_shown && m_info) startExpirationTimer();
}

void AlertCard::startExpirationTimer()
{
    // Cancelling first keeps a single timer, however often the card is shown or resumed.
    stopTimer();
    // Without an id or a duration there is no lifetime to follow, and the card stays until it is
    // hidden or another answer replaces it.
    if (!m_info || !m_info->id || !m_info->durationMinutes) return;
    const QString id = *m_info->id;
    const auto remaining = m_services.alerts().remainingTime(id, *m_info->durationMinutes);
    if (!remaining) return;
    if (*remaining <= 0) {
        clear();
        return;
    }
    // A day-long wait at most per step: the timer is started again on every return to the screen.
    const double ms = std::min(*remaining * 1000.0, 86'400'000.0 * 365);
    QPointer<AlertCard> self(this);
    // The time is rounded up, so 1.2 ms becomes 2 and the timer is not set short. The weak pointer
    // covers a card destroyed before the callback runs.
    m_timer = m_services.scheduler().schedule(platform::Duration(qint64(std::ceil(ms))), [self, id] {
        if (!self) return;
        // The timer has fired, so its id is forgotten before anything else could try to cancel it,
        // and timerArmed() turns false.
        self->m_timer.reset();
        // The timer belongs to the alert it was started for; one with another id that has taken
        // its place is left alone.
        if (self->m_shown && self->m_info && self->m_info->id == id) self->clear();
    });
}

void AlertCard::clear()
{
    m_info.reset();
    m_shown = false;
    emit changed();
}

void AlertCard::hideWithUndo()
{
    // Dismissal and undo both work by id. An alert without one is simply cleared and offers no
    // undo.
    if (m_info && m_info->id) {
        const QString id = *m_info->id;
        dismiss(id);
        ui::OverlayToast t;
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.text = QStringLiteral("Уведомление скрыто");
        t.style = ui::OverlayToastStyle::Info;
        // The toast stays for four seconds and may outlive the card, so its button holds a weak
        // pointer and its own copy of the id.
        QPointer<AlertCard> self(this);
        t.action = ui::OverlayToastAction{QStringLiteral("Вернуть"), [self, id] {
                                              if (self) self->restore(id);
                                          }};
        t.duration = 4.0;
        m_services.overlays().show(std::move(t));
        return;
    }
    clear();
    stopTimer();
}

void AlertCard::dismiss(const QString &id)
{
    m_services.alerts().dismiss(id);
    // m_info is kept on purpose: restore() needs the alert itself to show it again.
    m_shown = false;
    stopTimer();
    emit changed();
}

void AlertCard::restore(const QString &id)
{
    AlertManager &alerts = m_services.alerts();
    // The dismissal has to be lifted before shouldShow() is asked. If another alert has arrived in
    // the meantime, only the manager's record changes and the card stays as it is.
    alerts.restore(id);
    if (m_info && m_info->id == id && isCardType(*m_info) && alerts.shouldShow(*m_info)) {
        m_shown = true;
        emit changed();
        startExpirationTimer();
    }
}

// Absent texts become empty strings and absent flags false, except dismissible, which is true
// unless the server says otherwise.
QVariantMap AlertCard::map() const
{
    if (!m_info) return {};
    const api::InfoAlert &a = *m_info;
    const auto text = [](const std::optional<QString> &s) { return s.value_or(QString()); };
    return {{QStringLiteral("id"), text(a.id)},
            {QStringLiteral("type"), text(a.type)},
            {QStringLiteral("title"), text(a.title)},
            {QStringLiteral("body"), a.description ? *a.description : text(a.message)},
            {QStringLiteral("button"), text(a.button)},
            {QStringLiteral("bgColor"), text(a.bgColor)},
            {QStringLiteral("textColor"), text(a.textColor)},
            {QStringLiteral("icon"), text(a.icon)},
            {QStringLiteral("imageUrl"), text(a.imageUrl)},
            {QStringLiteral("compact"), a.compact.value_or(false)},
            {QStringLiteral("dismissible"), a.dismissible.value_or(true)},
            {QStringLiteral("pulse"), a.pulse.value_or(false)},
            {QStringLiteral("hasFunction"), a.function.has_value()},
            // The card's slot: under the status card, or (any other position) above the banners.
            {QStringLiteral("bottom"), a.position == QStringLiteral("bottom")}};
}

// --- Actions ------------------------------------------------------------------------------------

QCoro::Task<> AlertCard::handleAction()
{
    // An unset navigatingToPayment hook counts as not navigating; while it reports true, taps are
    // ignored and not tracked.
    if ((m_hooks.navigatingToPayment && m_hooks.navigatingToPayment()) || !m_info || !m_info->function) co_return;
    // Routing may suspend, and m_info can be replaced or dropped meanwhile, so the action works on
    // a copy of the alert that was tapped.
    const api::InfoAlert alert = *m_info;
    QMap<QString, QString> parameters{{QStringLiteral("action"), QStringLiteral("cta")},
                                      {QStringLiteral("function"), *alert.function}};
    if (alert.id) parameters.insert(QStringLiteral("id"), *alert.id);
    m_services.track(parameters);
    co_await routeFunction(*alert.function, alert.link, alert, 0);
}

// The arguments are taken by value because the coroutine frame must own them across its
// suspensions.
QCoro::Task<> AlertCard::routeFunction(QString function, std::optional<QString> link, api::InfoAlert alert, int depth)
{
    const HomeServices &s = m_services;
    // A link that is present wins even when it is empty; presentButtonLink steps in only when
    // there is none.
    const std::optional<QString> target = link ? link : alert.presentButtonLink;
    if (function == QLatin1String("redirect")) {
        s.openLink(target);
    } else if (function == QLatin1String("redirect_present")) {
        s.present(HomeDialogs::infoAlertRedirectPresent(alert, [&s](const QUrl &url) { s.openLink(url.toString()); }));
    } else if (function == QLatin1String("present")) {
        s.present(HomeDialogs::infoAlertPresent(alert));
    } else if (function == QLatin1String("tarket")) {
        m_hooks.openStore(QStringLiteral("open_buy"));
    } else if (function == QLatin1String("smart")) {
        m_hooks.openSheet(QStringLiteral("advanced"));
    } else if (function == QLatin1String("screen")) {
        routeScreen(alert.screen);
    } else if (function == QLatin1String("server_change")) {
        co_await m_hooks.changeServer();
    } else if (function == QLatin1String("reconnect")) {
        co_await m_hooks.reconnect();
    } else if (function == QLatin1String("share")) {
        QStringList parts;
        const QString text = alert.shareText.value_or(QString()).trimmed();
        const QString url = alert.shareUrl.value_or(QString()).trimmed();
        if (!text.isEmpty()) parts << text;
        if (!url.isEmpty()) parts << url;
        // The alert's own link is shared only when neither text nor address was given. Otherwise
        // the parts found are joined by a space, text first.
        if (parts.isEmpty() && alert.link && !alert.link->isEmpty()) parts << *alert.link;
        // The desktop has no sharing picker: the text goes to the clipboard.
        if (!parts.isEmpty() && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::clipboard()->setText(parts.join(QLatin1Char(' ')));
            s.toast(QStringLiteral("Скопировано"), ui::OverlayToastStyle::Success);
        }
    } else if (function == QLatin1String("dialog")) {
        // Dialogs may open dialogs: depths 0, 1 and 2 are presented, and a button of the third
        // arrives with depth 3 and opens no further one. This stops an alert whose button names
        // the dialog function from nesting without end.
        if (depth < 3) {
            s.present(HomeDialogs::infoAlertDialog(
                alert, depth, [this, alert, depth](const QString &fn, const std::optional<QString> &buttonLink) {
                    // The button callback is an ordinary function and cannot await, so the next
                    // routing step runs as a task of its own, tied to this object.
                    platform::startTask(this, [this, fn, buttonLink, alert, depth]() -> QCoro::Task<> {
                        co_await routeFunction(fn, buttonLink, alert, depth + 1);
                    });
                }));
        }
    } else if (function == QLatin1String("web_modal")) {
        presentWeb(alert);
    } else if (function == QLatin1String("review")) {
        // There is no application store page to review on this platform.
    } else if (function == QLatin1String("migration")) {
        const std::optional<api::MigrationConfig> migration = m_hooks.migration();
        // Without a migration block there is nothing to show, and the alert's link is opened
        // instead.
        if (migration)
            m_hooks.showMigration(*migration);
        else
            s.openLink(target);
    } else {
        // A function name this client does not know is logged and treated as a plain link, so such
        // an alert can still lead somewhere.
        s.log(SupportLog::Event::ApiError,
              QStringLiteral("[Alert] Неизвестная функция: ") + function + QStringLiteral(", пробуем открыть link"));
        s.openLink(target);
    }
}

// Tabs are reached through notifications on the hub, sheets, store and support through the hooks.
// An unknown name is only logged; unlike routeFunction(), there is no link to fall back on.
void AlertCard::routeScreen(const std::optional<QString> &screen)
{
    // An alert that names no screen is logged as one naming the empty one.
    const QString name = screen.value_or(QString());
    platform::NotificationHub &hub = m_services.hub();
    if (name == QLatin1String("home"))
        hub.post(switchToHome);
    else if (name == QLatin1String("modes") || name == QLatin1String("mode"))
        hub.post(switchToTab, {{QStringLiteral("tab"), QStringLiteral("modes")}});
    else if (name == QLatin1String("settings"))
        hub.post(switchToTab, {{QStringLiteral("tab"), QStringLiteral("settings")}});
    else if (name == QLatin1String("subscription"))
        m_hooks.openStore(QStringLiteral("open_buy"));
    else if (name == QLatin1String("smart"))
        m_hooks.openSheet(QStringLiteral("advanced"));
    else if (name == QLatin1String("transfer"))
        m_hooks.openSheet(QStringLiteral("transfer"));
    else if (name == QLatin1String("support") || name == QLatin1String("faq"))
        m_hooks.openSupport();
    else if (name == QLatin1String("logs"))
        m_hooks.openSheet(QStringLiteral("logs"));
    else if (name == QLatin1String("speedtest"))
        m_hooks.openSheet(QStringLiteral("speedtest"));
    else
        m_services.log(SupportLog::Event::ApiError, QStringLiteral("[Alert] Неизвестный screen: ") + name);
}

void AlertCard::presentWeb(const api::InfoAlert &alert)
{
    if (!alert.link || alert.link->isEmpty()) return;
    // Strict parsing refuses malformed addresses instead of repairing them. Anything but https is
    // then dropped without a message, so a plain http link opens nothing.
    const QUrl url(*alert.link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return;
    // Only the exact style "sheet" turns fullscreen off; a missing or different style opens
    // fullscreen.
    m_hooks.openWebSheet(url, alert.webStyle != QStringLiteral("sheet"));
}

} // namespace home
