/*
 * Wires the payment controllers' table of callables and pointers to the process-wide instances,
 * and holds two helpers that judge a link and a failure. A caller fills in what it wants to
 * replace and passes the table through completed(), which takes the rest from standard(). The
 * helpers keep no state: isServiceURL() works on the domain list it is given, and
 * classifyFailure() on the exception it is given.
 */
#include "subscription/paymentservices.h"

#include "api/client/domainresolver.h"
#include "api/client/networkservice.h"
#include "api/models/apierror.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"
#include "platform/notify/notificationhub.h"
#include "subscription/subscriptiondialogs.h"
#include "ui/kit/linkopener.h"

namespace subscription {

PaymentServices PaymentServices::standard()
{
    PaymentServices s;
    // These callables look up shared() when they are called, not when the table is built. The four
    // pointers further down are taken at once.
    s.currentResponse = [] { return api::NetworkService::shared().currentResponse(); };
    s.isActive = [] { return api::NetworkService::shared().isActive(); };
    s.mainDomain = [] { return api::NetworkService::shared().mainDomain(); };
    s.serviceDomains = [] {
        api::NetworkService &service = api::NetworkService::shared();
        QStringList domains{service.defaultDomain(), service.mainDomain()};
        // The resolver may have no current domain, and then the list holds two entries. Duplicates
        // cost isServiceURL() one more comparison and nothing else.
        if (const auto current = api::DomainResolver::shared().state().domain) domains << *current;
        return domains;
    };
    s.requestActivation = [](QString url, QString plan, QString action) {
        return api::NetworkService::shared().requestActivation(url, plan, action);
    };
    s.openStore = [](platform::CancellationToken token) { return api::NetworkService::shared().openStore(token); };
    s.cancelSubscription = [] { return api::NetworkService::shared().cancelSubscription(); };
    s.fetchMainConfig = [] { return api::NetworkService::shared().fetchMainConfig(false); };
    s.openExternal = [](const QUrl &url) { return ui::LinkOpener::shared().open(url); };
    s.post = [](const QString &name, const QVariantMap &info) { platform::NotificationHub::shared().post(name, info); };
    s.logPaymentPageOpen = [](const QString &detail) { SupportLog::log(SupportLog::Event::PaymentPageOpen, detail); };
    s.logRefusal = [](const QString &detail) { SupportLog::log(SupportLog::Event::ApiError, detail); };
    s.showPaymentError = [](const QString &title, const QString &message) {
        presentPaymentErrorDialog(title, message);
    };
    s.defaults = &platform::KeyValueStore::standard();
    s.clock = &platform::Clock::shared();
    s.scheduler = &platform::Scheduler::shared();
    s.analytics = &AnalyticsManager::shared();
    return s;
}

PaymentServices PaymentServices::completed(PaymentServices s)
{
    // Built even when nothing is missing, so the four pointer instances are reached here although
    // the caller brought its own.
    const PaymentServices d = standard();
    // An empty std::function and a null pointer both test false. A member added to the struct
    // needs a line here and in standard(): calling an empty std::function throws
    // std::bad_function_call.
    if (!s.currentResponse) s.currentResponse = d.currentResponse;
    if (!s.isActive) s.isActive = d.isActive;
    if (!s.mainDomain) s.mainDomain = d.mainDomain;
    if (!s.serviceDomains) s.serviceDomains = d.serviceDomains;
    if (!s.requestActivation) s.requestActivation = d.requestActivation;
    if (!s.openStore) s.openStore = d.openStore;
    if (!s.cancelSubscription) s.cancelSubscription = d.cancelSubscription;
    if (!s.fetchMainConfig) s.fetchMainConfig = d.fetchMainConfig;
    if (!s.openExternal) s.openExternal = d.openExternal;
    if (!s.post) s.post = d.post;
    if (!s.logPaymentPageOpen) s.logPaymentPageOpen = d.logPaymentPageOpen;
    if (!s.logRefusal) s.logRefusal = d.logRefusal;
    if (!s.showPaymentError) s.showPaymentError = d.showPaymentError;
    if (!s.defaults) s.defaults = d.defaults;
    if (!s.clock) s.clock = d.clock;
    if (!s.scheduler) s.scheduler = d.scheduler;
    if (!s.analytics) s.analytics = d.analytics;
    return s;
}

bool isServiceURL(const QUrl &url, const QStringList &domains)
{
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https")) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    for (const QString &domain : domains) {
        // Without a scheme QUrl would read the name as a path and host() would be empty, hence the
        // prefix. Either form is cut down to its bare host.
        const QString known =
            QUrl(domain.contains(QLatin1String("://")) ? domain : QStringLiteral("https://") + domain).host().toLower();
        // An entry with no host would make the suffix below a lone dot, which a host written with
        // a trailing dot ends with.
        if (known.isEmpty()) continue;
        // The dot keeps the match on a label boundary: for "pay.test", "x.pay.test" passes and
        // "mypay.test" does not.
        if (host == known || host.endsWith(u'.' + known)) return true;
    }
    return false;
}

FailureKind classifyFailure(std::exception_ptr error)
{
    try {
        // Throwing again is how the stored exception's type is found. `error` must hold an
        // exception, as std::rethrow_exception requires.
        std::rethrow_exception(error);
    } catch (const api::APIError &e) {
        return {e.code, false};
    } catch (const platform::http::Error &e) {
        // Tested before the general answer, so that a cancelled transfer is not reported as a lost
        // network.
        if (e.domain == platform::http::Error::Domain::Cancellation) return {std::nullopt, true};
        return {QStringLiteral("NETWORK_ERROR"), false};
    } catch (...) {
    }
    return {};
}

} // namespace subscription
