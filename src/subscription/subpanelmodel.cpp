/*
 * Turns the server's subscription panel into the titles, rows, colours and button states that QML
 * shows, and carries out the panel's actions. What is shown is computed on demand from m_panel,
 * which setPanel() replaces and announces as a whole. The panel's state and its button's action
 * arrive as strings and are first mapped to enums, so an unknown value falls back to None. Tapping
 * the main button either opens an outside address or emits a signal for the screen to handle,
 * while a cancellation runs through a dialog and then reloads the panel.
 */
#include "subscription/subpanelmodel.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "subscription/cancellation.h"
#include "subscription/paymenttexts.h"
#include "subscription/subscriptiondialogs.h"

#include <QPointer>

namespace subscription {

namespace {

// None for an absent, empty, malformed or relative address ("pay/renew" has no scheme), so callers
// can treat an unusable link like a missing one.
std::optional<QUrl> parsedLink(const std::optional<QString> &text)
{
    if (!text || text->isEmpty()) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

QVariantMap row(const QString &title, const QString &value)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("value"), value}};
}

} // namespace

SubPanelModel::SubPanelModel(QObject *parent) : QObject(parent), m_s(PaymentServices::standard())
{
    // The answer already published is read first, because the signal below reports only later
    // changes. An answer without a panel is ignored, and the last panel stays on the screen.
    if (const auto response = m_s.currentResponse(); response && response->subPanel) m_panel = *response->subPanel;
    api::NetworkService &service = api::NetworkService::shared();
    connect(&service, &api::NetworkService::currentResponseChanged, this, [this, &service] {
        const auto &response = service.currentResponse();
        if (response && response->subPanel) setPanel(*response->subPanel);
    });
}

// This model does not follow the network service: the given panel stays until setPanel() replaces
// it, for instance after a reload.
SubPanelModel::SubPanelModel(api::SubPanel panel, PaymentServices services, QObject *parent)
    : QObject(parent), m_s(PaymentServices::completed(std::move(services))), m_panel(std::move(panel))
{
}

void SubPanelModel::setPanel(const api::SubPanel &panel)
{
    m_panel = panel;
    emit panelChanged();
}

// The match is exact and case-sensitive: "Expired" gives None and is shown as no subscription.
SubPanelModel::PanelState SubPanelModel::parseState(const QString &state)
{
    if (state == QLatin1String("active_recurring")) return PanelState::ActiveRecurring;
    if (state == QLatin1String("active_manual")) return PanelState::ActiveManual;
    if (state == QLatin1String("expired")) return PanelState::Expired;
    if (state == QLatin1String("refunded")) return PanelState::Refunded;
    if (state == QLatin1String("blocked")) return PanelState::Blocked;
    return PanelState::None;
}

bool SubPanelModel::isActiveState() const
{
    const PanelState s = state();
    return s == PanelState::ActiveRecurring || s == PanelState::ActiveManual;
}

// A result other than None guarantees that primaryCta and its action are set. Callers rely on this
// when they read the button's link or text without another test.
SubPanelModel::CTAAction SubPanelModel::ctaAction() const
{
    if (!m_panel.primaryCta || !m_panel.primaryCta->action) return CTAAction::None;
    const QString action = *m_panel.primaryCta->action;
    if (action == QLatin1String("buy")) return CTAAction::Buy;
    if (action == QLatin1String("renew")) return CTAAction::Renew;
    if (action == QLatin1String("cancel")) return CTAAction::Cancel;
    if (action == QLatin1String("support")) return CTAAction::Support;
    return CTAAction::None;
}

QString SubPanelModel::stateTitle() const
{
    // The server's own title wins over the texts below; an empty one counts as absent.
    if (m_panel.title && !m_panel.title->isEmpty()) return *m_panel.title;
    switch (state()) {
    case PanelState::ActiveRecurring:
    case PanelState::ActiveManual:
        return QStringLiteral("Подписка активна");
    case PanelState::Expired:
        return QStringLiteral("Подписка истекла");
    case PanelState::Refunded:
        return QStringLiteral("Возврат средств");
    case PanelState::Blocked:
        return QStringLiteral("Доступ заблокирован");
    case PanelState::None:
        break;
    }
    return QStringLiteral("Нет подписки");
}

// Depends on the state alone, so a title sent by the server does not change this line.
QString SubPanelModel::statusText() const
{
    switch (state()) {
    case PanelState::ActiveRecurring:
        return QStringLiteral("Автопродление включено");
    case PanelState::ActiveManual:
        return QStringLiteral("Автопродление выключено");
    case PanelState::Expired:
        return QStringLiteral("Подписка истекла");
    case PanelState::Refunded:
        return QStringLiteral("Возврат оформлен");
    case PanelState::Blocked:
        return QStringLiteral("Доступ ограничен");
    case PanelState::None:
        break;
    }
    return QStringLiteral("Нет подписки");
}

QString SubPanelModel::stateColor() const
{
    switch (state()) {
    case PanelState::ActiveRecurring:
    case PanelState::ActiveManual:
        return QStringLiteral("green");
    case PanelState::Expired:
    case PanelState::Refunded:
        return QStringLiteral("orange");
    case PanelState::Blocked:
        return QStringLiteral("red");
    case PanelState::None:
        break;
    }
    return QStringLiteral("blue");
}

// A price of "799 ₽" with the period "месяц" gives "799 ₽ / месяц"; without a period the price
// stands alone.
std::optional<QString> SubPanelModel::priceText() const
{
    if (!m_panel.price || m_panel.price->isEmpty()) return std::nullopt;
    if (m_panel.billingPeriod && !m_panel.billingPeriod->isEmpty())
        return *m_panel.price + QStringLiteral(" / ") + *m_panel.billingPeriod;
    return m_panel.price;
}

std::optional<std::pair<QString, QString>> SubPanelModel::dateRow() const
{
    // The end date has priority even while auto-renewal is on. The billing date is used only when
    // the end date is absent or below 1: validUntil 0 with a real nextBillingDate shows the
    // latter.
    std::optional<QString> date = formatSubscriptionDate(m_panel.validUntil);
    if (!date) date = formatSubscriptionDate(m_panel.nextBillingDate);
    if (!date) return std::nullopt;
    if (state() == PanelState::ActiveRecurring) return std::pair{QStringLiteral("Следующее списание"), *date};
    if (state() == PanelState::ActiveManual) return std::pair{QStringLiteral("Доступ до"), *date};
    return std::nullopt;
}

QVariantList SubPanelModel::details() const
{
    QVariantList rows;
    // An expired, refunded, blocked or missing subscription has no detail rows, even if the server
    // sent a plan and a price.
    if (!isActiveState()) return rows;
    if (m_panel.planName && !m_panel.planName->isEmpty()) rows << row(QStringLiteral("План"), *m_panel.planName);
    if (const auto price = priceText()) rows << row(QStringLiteral("Стоимость"), *price);
    if (const auto date = dateRow()) rows << row(date->first, date->second);
    return rows;
}

bool SubPanelModel::showsPrimaryButton() const
{
    if (showsCancelButton()) return false;
    switch (ctaAction()) {
    case CTAAction::Buy:
    case CTAAction::Renew:
        // Both sources must agree that nothing is active: a panel that says "expired" still hides
        // the purchase button while m_s.isActive() is true. A button without text is not shown
        // either.
        return m_panel.primaryCta->text && !m_panel.primaryCta->text->isEmpty() && !isActiveState() && !m_s.isActive();
    case CTAAction::Support:
        // Needs no text from the server, since primaryButtonTitle() supplies one.
        return true;
    case CTAAction::Cancel:
    case CTAAction::None:
        break;
    }
    return false;
}

QString SubPanelModel::primaryButtonTitle() const
{
    const QString text = m_panel.primaryCta ? m_panel.primaryCta->text.value_or(QString()) : QString();
    if (ctaAction() == CTAAction::Support && text.isEmpty()) return QStringLiteral("Связаться с поддержкой");
    return text;
}

QString SubPanelModel::primaryButtonStyle() const
{
    // Cancel and None also get the purchase style, but showsPrimaryButton() is false for them.
    return ctaAction() == CTAAction::Support ? QStringLiteral("support") : QStringLiteral("purchase");
}

QVariantList SubPanelModel::history() const
{
    QVariantList rows;
    if (!m_panel.paymentHistory) return rows;
    for (const api::SubPanel::PaymentHistoryItem &item : *m_panel.paymentHistory) {
        const PaymentStatusKind kind = paymentStatusKind(item.status);
        // An entry without a usable date keeps its row with an empty date; formatting 0 would show
        // a day in 1970.
        const QString date = item.date && *item.date >= 1
                                 ? russianDate(QDateTime::fromSecsSinceEpoch(*item.date), QStringLiteral("d MMM yyyy"))
                                 : QString();
        rows << QVariantMap{{QStringLiteral("date"), date},
                            {QStringLiteral("description"), item.description.value_or(QString())},
                            {QStringLiteral("amount"), item.amount.value_or(QString())},
                            {QStringLiteral("status"), paymentStatusName(kind)},
                            {QStringLiteral("symbol"), paymentStatusSymbol(kind)}};
    }
    return rows;
}

void SubPanelModel::appear()
{
    m_s.analytics->track(
        {{QStringLiteral("state"), m_panel.state}, {QStringLiteral("screen"), QStringLiteral("subscription")}});
    m_s.analytics->track({});
}

void SubPanelModel::historyShown()
{
    // The flag is set only when there are entries, so a history that arrives later can still be
    // reported once.
    if (m_didReportPaymentHistory || !m_panel.paymentHistory || m_panel.paymentHistory->isEmpty()) return;
    m_didReportPaymentHistory = true;
    m_s.analytics->track({});
}

void SubPanelModel::primaryTapped()
{
    const CTAAction action = ctaAction();
    if (action == CTAAction::Buy || action == CTAAction::Renew) {
        // Tracked before the checks, so a tap that leads nowhere is counted too.
        m_s.analytics->track({{QStringLiteral("state"), m_panel.state}});
        // Buying and renewing are closed while the subscription is active.
        if (isActiveState()) return;
        // A link that cannot be parsed counts as none, and the screen is asked to start the
        // purchase itself.
        if (parsedLink(m_panel.primaryCta->link)) {
            if (m_s.isActive()) return;
            openCTA();
        } else {
            emit purchaseRequested();
        }
        return;
    }
    if (action == CTAAction::Support) {
        // Support stays available in any state of the subscription; without a usable link the
        // screen is asked to handle the request.
        if (const auto url = parsedLink(m_panel.primaryCta->link)) {
            m_s.analytics->track({{QStringLiteral("target"), QStringLiteral("subscription_support")}});
            m_s.openExternal(*url);
        } else {
            emit supportRequested();
        }
    }
}

void SubPanelModel::openCTA()
{
    const auto url = parsedLink(m_panel.primaryCta ? m_panel.primaryCta->link : std::nullopt);
    if (!url) return;
    // The action must be set here, as it becomes part of the target: "renew" gives
    // "subscription_renew". primaryTapped() calls this only for Buy and Renew, where it is.
    m_s.analytics->track({{QStringLiteral("target"), QStringLiteral("subscription_") + *m_panel.primaryCta->action}});
    m_s.openExternal(*url);
}

void SubPanelModel::cancelTapped()
{
    m_s.analytics->track({{QStringLiteral("state"), m_panel.state}});
    // The task has no owner and keeps its own copy of the services, so a confirmed cancellation
    // can go on after the panel is closed; the reload then does nothing.
    QPointer<SubPanelModel> self(this);
    PaymentServices services = m_s;
    presentCancelSubscriptionDialog(formatSubscriptionDate(m_panel.validUntil), [self, services] {
        platform::startTask(nullptr, [self, services]() -> QCoro::Task<> {
            // Named: g++ 12 may destroy a temporary argument of a coroutine inside co_await twice.
            std::function<QCoro::Task<>()> reload = [self]() -> QCoro::Task<> {
                if (self) co_await self->reload();
            };
            co_await cancelAutoRenewal(services, reload);
        });
    });
}

void SubPanelModel::refresh()
{
    QPointer<SubPanelModel> self(this);
    platform::startTask(this, [self]() -> QCoro::Task<> {
        if (!self) co_return;
        try {
            // A failed refresh is dropped silently and the panel keeps its last content. The catch
            // is needed because reload() lets the errors of the request through.
            co_await self->reload();
        } catch (...) {
        }
    });
}

QCoro::Task<> SubPanelModel::reload()
{
    QPointer<SubPanelModel> self(this);
    // Both functions are copied before the wait, so neither the running request nor the later read
    // depends on members of a model that may be gone.
    auto fetch = m_s.fetchMainConfig;
    auto current = m_s.currentResponse;
    co_await fetch();
    if (!self) co_return;
    // The result of the request is not used directly: the panel is taken from the published
    // answer, and one without a panel leaves the shown panel unchanged.
    const auto response = current();
    if (response && response->subPanel) setPanel(*response->subPanel);
}

} // namespace subscription
