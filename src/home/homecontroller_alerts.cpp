/*
 * Works on one stored alert, m_alertInfo, and a separate flag, m_showAlert, so a card can be
 * hidden while its data stays available for an undo. The flag is computed from the alert's content
 * and from what alerts() answers for it; when the card appears, a timer is started that drops the
 * alert once its time is up. A tap copies the alert, tracks it and hands its function string to a
 * router that opens links, dialogs, sheets, tabs or the store, or awaits a reconnect or server
 * change. The timer, the undo action and the reconnect hold the controller through a QPointer,
 * because it may be gone when they resume.
 */
#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/homecontroller.h"
#include "home/homedialogs.h"
#include "home/homesignals.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUuid>

// The server's alert card: when it shows, how long it lives, closing and restoring it, and what a
// tap on it does. Also the main card's custom button.
namespace home {

using namespace std::chrono_literals;

bool HomeController::isCardAlertType(const api::InfoAlert &alert) const
{
    if (alert.type != QStringLiteral("alert") && alert.type != QStringLiteral("success")) return false;
    // A description that is present wins even when it is blank: message is read only when
    // description is missing. Whitespace alone counts as no text, so a card with a title of spaces
    // and no body needs an image to qualify.
    const QString body = alert.description ? *alert.description : alert.message.value_or(QString());
    return !alert.title.value_or(QString()).trimmed().isEmpty() || !body.trimmed().isEmpty() ||
           !alert.imageUrl.value_or(QString()).isEmpty();
}

void HomeController::refreshAlertVisibility()
{
    m_showAlert = m_alertInfo && isCardAlertType(*m_alertInfo) && alerts().shouldShow(*m_alertInfo);
    changed();
}

void HomeController::onAlertAppear(const QString &id)
{
    // The flag is computed afresh before the id is recorded, so an alert that no longer qualifies
    // is neither marked as presented nor given a timer.
    refreshAlertVisibility();
    if (!m_showAlert) return;
    alerts().presentedAlertIds.insert(id);
    startAlertExpirationTimer();
}

void HomeController::stopAlertTimer()
{
    if (m_alertTimer) scheduler().cancel(*m_alertTimer);
    m_alertTimer.reset();
}

void HomeController::startAlertExpirationTimer()
{
    // The old timer goes first, even if no new one follows, so at most one is pending. An alert
    // without an id or a duration gets no timer and does not expire here.
    stopAlertTimer();
    if (!m_alertInfo || !m_alertInfo->id || !m_alertInfo->durationMinutes) return;
    const QString id = *m_alertInfo->id;
    const auto remaining = alerts().remainingTime(id, *m_alertInfo->durationMinutes);
    if (!remaining) return;
    // Time already used up means no wait at all: the alert is dropped at once.
    if (*remaining <= 0) {
        clearAlert();
        return;
    }
    // A day-long wait at most per step: the timer is started again on every return to the screen.
    const double ms = std::min(*remaining * 1000.0, 86'400'000.0 * 365);
    QPointer<HomeController> self(this);
    // Rounding up keeps the timer from firing before the time is over: 0.0004 s left is 0.4 ms and
    // becomes a wait of 1 ms, not 0.
    m_alertTimer = scheduler().schedule(platform::Duration(qint64(std::ceil(ms))), [self, id] {
        if (!self) return;
        // The handle is spent once the callback runs, so it is forgotten before anything can try
        // to cancel it. The id check below protects a newer alert that took the place of the one
        // this timer was started for.
        self->m_alertTimer.reset();
        if (self->m_showAlert && self->m_alertInfo && self->m_alertInfo->id == id) self->clearAlert();
    });
}

void HomeController::clearAlert()
{
    // Drops the data as well as the flag, so restoreAlert can't bring the card back afterwards;
    // dismissAlert keeps the data for that purpose.
    m_alertInfo.reset();
    m_showAlert = false;
    changed();
}

void HomeController::hideAlertWithUndo()
{
    // Undo works by id, so only an alert that has one gets the toast. One without an id is cleared
    // for good.
    if (m_alertInfo && m_alertInfo->id) {
        const QString id = *m_alertInfo->id;
        dismissAlert(id);
        ui::OverlayToast t;
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.text = QStringLiteral("Уведомление скрыто");
        t.style = ui::OverlayToastStyle::Info;
        QPointer<HomeController> self(this);
        t.action = ui::OverlayToastAction{QStringLiteral("Вернуть"), [self, id] {
                                              if (self) self->restoreAlert(id);
                                          }};
        t.duration = 4.0;
        overlays().show(std::move(t));
        return;
    }
    clearAlert();
    stopAlertTimer();
}

void HomeController::dismissAlert(const QString &id)
{
    alerts().dismiss(id);
    m_showAlert = false;
    stopAlertTimer();
    changed();
}

void HomeController::restoreAlert(const QString &id)
{
    alerts().restore(id);
    // The undo may come after the alert was replaced or cleared. The dismissal is then still taken
    // back in alerts(), but the card shows only if the same alert is current and still qualifies.
    // Its timer was cancelled on dismissal and has to be started again.
    if (m_alertInfo && m_alertInfo->id == id && isCardAlertType(*m_alertInfo) && alerts().shouldShow(*m_alertInfo)) {
        m_showAlert = true;
        changed();
        startAlertExpirationTimer();
    }
}

QVariantMap HomeController::alertMap() const
{
    if (!m_alertInfo) return {};
    const api::InfoAlert &a = *m_alertInfo;
    const auto text = [](const std::optional<QString> &s) { return s.value_or(QString()); };
    // Missing texts become empty strings, and missing flags get defaults: not compact, not
    // pulsing, but dismissible.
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

// --- Alert actions ------------------------------------------------------------------------------

void HomeController::alertTapped()
{
    launch([this]() -> QCoro::Task<> { co_await handleAlertAction(); });
}

QCoro::Task<> HomeController::handleAlertAction()
{
    if (m_isNavigatingToPayment || !m_alertInfo || !m_alertInfo->function) co_return;
    // A copy, because m_alertInfo can be reset or replaced while the coroutine is suspended.
    const api::InfoAlert alert = *m_alertInfo;
    QMap<QString, QString> parameters{{QStringLiteral("action"), QStringLiteral("cta")},
                                      {QStringLiteral("function"), *alert.function}};
    if (alert.id) parameters.insert(QStringLiteral("id"), *alert.id);
    track(parameters);
    co_await routeAlertFunction(*alert.function, alert.link, alert, 0);
}

QCoro::Task<> HomeController::routeAlertFunction(QString function, std::optional<QString> link, api::InfoAlert alert,
                                                 int depth)
{
    // The link passed in takes precedence over the alert's own button link, even if it is an empty
    // string.
    const std::optional<QString> target = link ? link : alert.presentButtonLink;
    if (function == QLatin1String("redirect")) {
        openLink(target);
    } else if (function == QLatin1String("redirect_present")) {
        present(HomeDialogs::infoAlertRedirectPresent(alert, [this](const QUrl &url) { openLink(url.toString()); }));
    } else if (function == QLatin1String("present")) {
        present(HomeDialogs::infoAlertPresent(alert));
    } else if (function == QLatin1String("tarket")) {
        openStore(QStringLiteral("open_buy"));
    } else if (function == QLatin1String("smart")) {
        setSheet(QStringLiteral("advanced"));
    } else if (function == QLatin1String("screen")) {
        routeScreen(alert.screen);
    } else if (function == QLatin1String("server_change")) {
        co_await changeServerAction();
    } else if (function == QLatin1String("reconnect")) {
        co_await reconnectFromAlert();
    } else if (function == QLatin1String("share")) {
        QStringList parts;
        const QString text = alert.shareText.value_or(QString()).trimmed();
        const QString url = alert.shareUrl.value_or(QString()).trimmed();
        if (!text.isEmpty()) parts << text;
        if (!url.isEmpty()) parts << url;
        // The alert's link is a fallback, used only when both the share text and the share URL are
        // blank.
        if (parts.isEmpty() && alert.link && !alert.link->isEmpty()) parts << *alert.link;
        // The desktop has no sharing picker: the text goes to the clipboard.
        if (!parts.isEmpty() && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::clipboard()->setText(parts.join(QLatin1Char(' ')));
            toast(QStringLiteral("Скопировано"), ui::OverlayToastStyle::Success);
        }
    } else if (function == QLatin1String("dialog")) {
        // Each dialog button routes again with depth + 1. A tap starts at 0, so dialogs open at
        // depths 0, 1 and 2, and a fourth in the chain is ignored.
        if (depth < 3) {
            present(HomeDialogs::infoAlertDialog(
                alert, depth, [this, alert, depth](const QString &fn, const std::optional<QString> &buttonLink) {
                    launch([this, fn, buttonLink, alert, depth]() -> QCoro::Task<> {
                        co_await routeAlertFunction(fn, buttonLink, alert, depth + 1);
                    });
                }));
        }
    } else if (function == QLatin1String("web_modal")) {
        presentAlertWeb(alert);
    } else if (function == QLatin1String("review")) {
        // There is no application store page to review on this platform.
    } else if (function == QLatin1String("migration")) {
        // The controller's own response is asked first, then the API's current one; with no
        // migration in either, the tap opens the link.
        std::optional<api::MigrationConfig> migration = m_apiResponse ? m_apiResponse->main.migration : std::nullopt;
        if (!migration) {
            const auto current = api().currentResponse();
            if (current) migration = current->main.migration;
        }
        if (migration)
            showAppMigration(*migration, QStringLiteral("alert"), 0);
        else
            openLink(target);
    } else {
        // An unknown function name still acts as a plain link.
        openLink(target);
    }
}

void HomeController::routeScreen(const std::optional<QString> &screen)
{
    // A missing or unknown screen name does nothing.
    if (!screen) return;
    const QString &s = *screen;
    if (s == QLatin1String("home"))
        hub().post(switchToHome);
    else if (s == QLatin1String("modes") || s == QLatin1String("mode"))
        hub().post(switchToTab, {{QStringLiteral("tab"), QStringLiteral("modes")}});
    else if (s == QLatin1String("settings"))
        hub().post(switchToTab, {{QStringLiteral("tab"), QStringLiteral("settings")}});
    else if (s == QLatin1String("subscription"))
        openStore(QStringLiteral("open_buy"));
    else if (s == QLatin1String("smart"))
        setSheet(QStringLiteral("advanced"));
    else if (s == QLatin1String("transfer"))
        setSheet(QStringLiteral("transfer"));
    else if (s == QLatin1String("support") || s == QLatin1String("faq"))
        emit switchToSupport();
    else if (s == QLatin1String("logs"))
        setSheet(QStringLiteral("logs"));
    else if (s == QLatin1String("speedtest"))
        setSheet(QStringLiteral("speedtest"));
}

QCoro::Task<> HomeController::reconnectFromAlert()
{
    // Leaves a running server change, self-heal or switch block undisturbed.
    if (switchBlock() != SwitchBlock::None || m_serverChangeUI.isBusy() || tunnel().selfHealInProgress()) co_return;
    QPointer<HomeController> self(this);
    if (tunnel().connectionState() != ConnectionState::Disconnected) {
        co_await disconnectIfActive();
        // The controller may be destroyed during each wait, so it is checked before any member is
        // used again.
        if (!self) co_return;
        co_await waitUntilDisconnected(3000ms);
        if (!self) co_return;
    }
    co_await connectIfDisconnected();
}

void HomeController::presentAlertWeb(const api::InfoAlert &alert)
{
    if (!alert.link || alert.link->isEmpty()) return;
    const QUrl url(*alert.link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return;
    m_webSheetUrl = url;
    // Any style other than "sheet", a missing one included, opens fullscreen.
    m_webSheetFullscreen = alert.webStyle != QStringLiteral("sheet");
    m_sheet = QStringLiteral("web");
    changed();
}

// --- Custom button ------------------------------------------------------------------------------

void HomeController::offerTapped()
{
    track({});
    handleCustomButtonTap();
}

void HomeController::customButtonTapped()
{
    if (m_buttonType == QLatin1String("exp")) {
        openStore(QStringLiteral("open_buy"));
    } else if (m_buttonType == QLatin1String("ccept")) {
        if (m_env.push) m_env.push->openNotificationSettings();
    } else if (m_buttonType == QLatin1String("redirect")) {
        if (m_buttonLink.isEmpty()) return;
        const QUrl url(m_buttonLink, QUrl::StrictMode);
        // A link such as "example.com/x" parses as a valid relative URL with no scheme, so it is
        // turned down here, before the tap is tracked.
        if (!url.isValid() || url.scheme().isEmpty()) return;
        track({{QStringLiteral("target"), QStringLiteral("button_redirect")}});
        openLink(m_buttonLink);
    }
}

} // namespace home
