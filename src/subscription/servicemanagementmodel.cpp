/*
 * Holds the plan and the payment history of the management screen and turns them into ready texts
 * for QML. Data comes in through loadServiceData(), which uses the published answer or asks the
 * service, and lands in m_service and m_history through apply(), which then announces the change.
 * Switching auto-renewal off goes through a confirmation dialog and ends with another load. The
 * model can be destroyed while a request is under way, so the coroutines hold it by QPointer and
 * test it after waiting.
 */
#include "subscription/servicemanagementmodel.h"

#include "diagnostics/analyticsmanager.h"
#include "home/homesignals.h"
#include "subscription/cancellation.h"
#include "subscription/paymenttexts.h"
#include "subscription/subscriptiondialogs.h"

#include <QPointer>

namespace subscription {

ServiceManagementModel::ServiceManagementModel(QObject *parent)
    : ServiceManagementModel(PaymentServices::standard(), std::nullopt, parent)
{
}

// A preview plan fills m_service at once. It also keeps showsPanel() false and makes appear() do
// nothing, so the given plan stays until refresh() or a cancellation loads another.
ServiceManagementModel::ServiceManagementModel(PaymentServices services, std::optional<api::ServiceInfo> preview,
                                               QObject *parent)
    : QObject(parent), m_s(PaymentServices::completed(std::move(services))), m_preview(std::move(preview)),
      m_service(m_preview)
{
}

bool ServiceManagementModel::showsPanel() const
{
    if (m_preview) return false;
    const auto response = m_s.currentResponse();
    return response && response->subPanel;
}

QString ServiceManagementModel::cardTitle() const
{
    // isActive() is also false without a plan, so the inactive wording covers an empty model too.
    return isActive() ? QStringLiteral("Ваша подписка") : QStringLiteral("Автопродление");
}

QString ServiceManagementModel::statusText() const
{
    return isActive() ? QStringLiteral("Включено") : QStringLiteral("Выключено");
}

std::optional<QString> ServiceManagementModel::formattedNextBillingDate() const
{
    if (!m_service || !m_service->nextBillingDate) return std::nullopt;
    return russianDate(*m_service->nextBillingDate, QStringLiteral("d MMMM yyyy"));
}

QVariantList ServiceManagementModel::rows() const
{
    QVariantList out;
    if (!m_service) return out;
    auto row = [](const QString &title, const QString &value) {
        return QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("value"), value}};
    };
    // Works on a copy, so the stored period stays whole: "каждый месяц" becomes "месяц", and a
    // price of "799 ₽" is shown as "799 ₽ / месяц".
    QString period = m_service->billingPeriod;
    period.replace(QStringLiteral("каждый "), QString());
    out << row(QStringLiteral("План"), m_service->planName)
        << row(QStringLiteral("Стоимость"), m_service->price + QStringLiteral(" / ") + period);
    // One date with two meanings: the next charge while auto-renewal is on, the end of access once
    // it is off.
    if (const auto date = formattedNextBillingDate())
        out << row(isActive() ? QStringLiteral("Следующий платеж") : QStringLiteral("Доступ до"), *date);
    return out;
}

QVariantList ServiceManagementModel::history() const
{
    QVariantList out;
    for (const HistoryRow &payment : m_history) {
        const PaymentStatusKind kind = paymentStatusKind(payment.status);
        out << QVariantMap{{QStringLiteral("id"), payment.id},
                           {QStringLiteral("date"), russianDate(payment.date, QStringLiteral("d MMM yy"))},
                           {QStringLiteral("description"), payment.description},
                           {QStringLiteral("amount"), payment.amount},
                           {QStringLiteral("status"), paymentStatusName(kind)},
                           {QStringLiteral("symbol"), paymentStatusSymbol(kind)}};
    }
    return out;
}

// An absent plan empties the history, a list that was sent replaces it even when that list is
// empty, and an absent list leaves the old rows only with keepHistoryWhenAbsent.
void ServiceManagementModel::apply(const api::ServiceUser &user, bool keepHistoryWhenAbsent)
{
    m_service = user.service ? std::optional<api::ServiceInfo>(user.service->toServiceInfo()) : std::nullopt;
    if (!m_service) {
        m_history.clear();
    } else if (user.paymentHistory) {
        m_history.clear();
        for (const api::PaymentHistoryData &row : *user.paymentHistory)
            m_history << HistoryRow{row.id, QDateTime::fromSecsSinceEpoch(row.date), row.amount, row.description,
                                    row.status};
    } else if (!keepHistoryWhenAbsent) {
        m_history.clear();
    }
    emit serviceChanged();
}

// A failed request leaves the plan and the history as they were, while an answer without a plan
// clears both.
QCoro::Task<> ServiceManagementModel::loadServiceData(bool freshData)
{
    const auto published = m_s.currentResponse();
    if (!freshData && published && published->serviceUser && published->serviceUser->service) {
        apply(*published->serviceUser, false);
        co_return;
    }
    QPointer<ServiceManagementModel> self(this);
    // A local copy, so that the function being awaited does not vanish with the model.
    auto fetch = m_s.fetchMainConfig;
    std::optional<api::APIResponse> fresh;
    try {
        fresh = co_await fetch();
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    if (fresh->serviceUser && fresh->serviceUser->service)
        apply(*fresh->serviceUser, true);
    else
        apply(api::ServiceUser{}, false);
}

void ServiceManagementModel::appear()
{
    if (m_preview) return;
    m_s.analytics->track({});
    QPointer<ServiceManagementModel> self(this);
    platform::startTask(this, [self]() -> QCoro::Task<> {
        if (self) co_await self->loadServiceData(false);
    });
}

void ServiceManagementModel::refresh()
{
    QPointer<ServiceManagementModel> self(this);
    platform::startTask(this, [self]() -> QCoro::Task<> {
        if (self) co_await self->loadServiceData(true);
    });
}

void ServiceManagementModel::historyShown()
{
    // The flag is set only when there are rows, so opening an empty history does not use up the
    // single report.
    if (m_didReportPaymentHistory || m_history.isEmpty()) return;
    m_didReportPaymentHistory = true;
    m_s.analytics->track({});
}

void ServiceManagementModel::openPaywall()
{
    m_s.post(home::openPaywall, {});
}

void ServiceManagementModel::cancelTapped()
{
    m_s.analytics->track(
        {{QStringLiteral("state"), isActive() ? QStringLiteral("active_recurring") : QStringLiteral("active_manual")}});
    // The task is started without an owner and works on its own copy of the services, so a
    // confirmed cancellation does not depend on this screen staying open. Only the reload of the
    // model needs `self`.
    QPointer<ServiceManagementModel> self(this);
    PaymentServices services = m_s;
    presentCancelSubscriptionDialog(formattedNextBillingDate(), [self, services] {
        platform::startTask(nullptr, [self, services]() -> QCoro::Task<> {
            // Named: g++ 12 may destroy a temporary argument of a coroutine inside co_await twice.
            std::function<QCoro::Task<>()> reload = [self, services]() -> QCoro::Task<> {
                // The load that follows runs with its default `false`: it takes the published
                // answer and asks the service again only when that answer holds no plan.
                co_await services.fetchMainConfig();
                if (self) co_await self->loadServiceData();
            };
            co_await cancelAutoRenewal(services, reload);
        });
    });
}

} // namespace subscription
