/*
 * Opens the payment route, reloads while a payment is pending, and turns a detected purchase into
 * a toast and, if wanted, a connection. The snapshot in the defaults links the steps: evaluate()
 * compares a new answer with it and stores the outcome, which handleOutcome() then takes, so for a
 * given load evaluate() has to run first. The poll reads no result itself; it triggers reloads and
 * stops once the snapshot is no longer pending.
 */
#include "home/paymentnavigation.h"

#include "diagnostics/analyticsmanager.h"
#include "home/homeservices.h"
#include "home/homesignals.h"
#include "home/paysnapshot.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaycenter.h"

#include <QPointer>

namespace home {

using namespace std::chrono_literals;

PaymentNavigation::PaymentNavigation(const HomeServices &services, Hooks hooks, QObject *parent)
    : QObject(parent), m_services(services), m_hooks(std::move(hooks))
{
}

PaymentNavigation::~PaymentNavigation()
{
    // A poll may still be asleep; with its token cancelled it returns at its next check.
    if (m_poll) m_poll->cancel();
}

void PaymentNavigation::openStore(const QString &source)
{
    // Returning here keeps the source and the intent of the trip under way from being overwritten.
    if (m_isNavigating) return;
    m_services.analytics().setSubscriptionSource(source);
    if (m_hooks.offerEnabled && m_hooks.offerEnabled()) pay::recordAutoConnectIntent(m_services.clock());
    // Set before the signal and the post, so a handler that calls openStore() again is turned
    // away.
    m_isNavigating = true;
    emit changed();
    // The payment screens answer this route; without them the tariff screen opens.
    m_services.hub().post(openPaywall, {{QStringLiteral("source"), source}, {openPaywallFrom, QStringLiteral("home")}});
}

void PaymentNavigation::endTrip()
{
    m_isNavigating = false;
    emit changed();
}

void PaymentNavigation::stopPolling()
{
    if (!m_poll) return;
    m_poll->cancel();
    m_poll.reset();
}

void PaymentNavigation::startPollingIfNeeded()
{
    if (!pay::isPending(m_services.defaults())) return;
    // A restart replaces the running poll, so two loops don't reload side by side. The task holds
    // its own source, so the old loop still sees its cancellation after m_poll points to the new
    // one.
    if (m_poll) m_poll->cancel();
    auto source = std::make_shared<platform::CancellationSource>();
    m_poll = source;
    platform::startTask(this, [this, source]() -> QCoro::Task<> {
        const platform::CancellationToken token = source->token();
        QPointer<PaymentNavigation> self(this);
        const HomeServices &s = m_services;
        ui::OverlayToast progress;
        progress.id = QStringLiteral("payment_checking");
        progress.text = QStringLiteral("Проверяем оплату…");
        progress.style = ui::OverlayToastStyle::Progress;
        progress.haptic = true;
        s.overlays().show(progress);
        s.after(this, 2000ms, [&s] { s.overlays().hideToast(QStringLiteral("payment_checking")); });

        // These are gaps, not times from the start: 5, 5 + 25 = 30 and 30 + 30 = 60 s, plus the
        // time the reloads take.
        static constexpr platform::Duration delays[] = {5000ms, 25000ms, 30000ms};
        for (int attempt = 0; attempt < 3; ++attempt) {
            const bool slept = co_await platform::sleepFor(delays[attempt], token, s.scheduler());
            // The object may be gone after the sleep, so self is tested before m_hooks is used.
            if (!self || !slept || token.isCancelled() || !pay::isPending(s.defaults())) co_return;
            co_await m_hooks.reloadQuietly();
            if (!self || token.isCancelled() || !pay::isPending(s.defaults())) co_return;
        }
    });
}

void PaymentNavigation::evaluate(const api::APIResponse &response)
{
    // Without a panel both values are empty: no purchase can be detected, but an old snapshot can
    // still expire.
    const auto &panel = response.subPanel;
    const HomeServices &s = m_services;
    if (const auto plan =
            pay::evaluatePayResult(s.defaults(), s.clock(), panel ? std::optional<QString>(panel->state) : std::nullopt,
                                   panel ? panel->validUntil : std::nullopt, [&s](const QString &plan) {
                                       s.track({{QStringLiteral("source"), s.analytics().currentSubscriptionSource()},
                                                {QStringLiteral("plan"), plan}});
                                   }))
        s.analytics().trackPurchaseSuccess(*plan);
}

void PaymentNavigation::handleOutcome()
{
    const HomeServices &s = m_services;
    const auto outcome = pay::takeLastOutcome(s.defaults());
    // An empty outcome differs from "success" too, so a load without a purchase ends here.
    if (outcome != QStringLiteral("success")) return;
    // The purchase is done: the trip to the payment is over, whatever screen is still open.
    endTrip();
    // The checking toast stays up to 2 s and could otherwise overlap the success.
    s.overlays().hideToast(QStringLiteral("payment_checking"));
    const bool connectNow = pay::consumeAutoConnectIntent(s.clock());
    s.toast(connectNow ? QStringLiteral("Подписка активирована — включаем VPN")
                       : QStringLiteral("Подписка активирована"),
            ui::OverlayToastStyle::Success, 2.0, true);
    if (!connectNow) return;
    s.hub().post(QStringLiteral("SwitchToHome"));
    s.track({});
    // The state is read when the delay ends, as the tunnel may have been started meanwhile.
    s.after(this, 1500ms, [this] {
        if (m_services.tunnel().connectionState() == ConnectionState::Disconnected && m_hooks.switchOn)
            m_hooks.switchOn();
    });
}

} // namespace home
