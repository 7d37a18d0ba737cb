/*
 * Stands in for the services behind the payment and subscription controllers. A test fills in the
 * answers, passes services() to a controller and then reads the recorded calls from the same
 * object. The functions in services() work on the harness itself, so answers can be changed after
 * the controller is built, and the harness has to outlive whatever uses them. Delays run on its
 * manual clock, so a store request stays open until the test advances it.
 */
#pragma once

// Fakes of what the payment and subscription controllers use: a manual clock, a memory store,
// recorded dialogs, notifications, links and analytics, and scripted API answers.

#include "api/models/apierror.h"
#include "api/models/optionsconfig.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"
#include "subscription/paymentservices.h"
#include "testing/manualclock.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>

// A plan of the service's options, as the tariff screen lists it.
inline api::OptionsConfig::FeatureMode planCoded(const QString &code,
                                                 const QString &price = QStringLiteral("1 290,00 ₽"))
{
    api::OptionsConfig::FeatureMode plan;
    plan.name = QStringLiteral("Месяц");
    plan.modeType = code;
    plan.priceCurrent = price;
    return plan;
}

// The service's options with `plans`, paid through `activation`.
inline api::OptionsConfig optionsWith(QList<api::OptionsConfig::FeatureMode> plans, const QString &activation)
{
    api::OptionsConfig o;
    o.plans = std::move(plans);
    // The dependencies are optional and have to be created before the address can be set through
    // them.
    o.depend = api::OptionsConfig::ModeDependencies{};
    o.depend->activationAPI = activation;
    return o;
}

struct PaymentHarness {
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    AnalyticsManager analytics;
    QList<AnalyticsManager::Parameters> events;
    QList<QPair<QString, QString>> errors;
    QList<QPair<QString, QVariantMap>> posts;
    QList<QUrl> opened;
    // What openExternal reports back; the link is recorded in either case.
    bool openSucceeds = true;
    QStringList refusals;
    int pageLogs = 0;
    // Empty means no configuration has been loaded, which isActive reports as not active.
    std::optional<api::APIResponse> response;
    QStringList domains{QStringLiteral("https://api.velmora.test"), QStringLiteral("https://velmora.test")};

    // Activation: the answer, or the failure it throws.
    std::function<api::ActivationResponse()> activation = [] { return api::ActivationResponse{}; };
    // One line per request, as "url plan action".
    QStringList activationCalls;
    // Store page: answered after `storeDelay` on the manual clock.
    api::StoreOpenResponse storeAnswer;
    platform::Duration storeDelay{100};
    int storeCalls = 0;
    // Cancellation and the main configuration.
    std::function<api::CancelServiceResponse()> cancellation = [] { return api::CancelServiceResponse{1, {}, {}}; };
    std::function<api::APIResponse()> mainConfig = [] { return api::APIResponse{}; };
    int mainFetches = 0;

    PaymentHarness()
    {
        QObject::connect(&analytics, &AnalyticsManager::tracked,
                         [this](const AnalyticsManager::Parameters &p) { events << p; });
    }

    subscription::PaymentServices services()
    {
        subscription::PaymentServices s;
        s.currentResponse = [this] { return response; };
        // False without a response, and also when the response leaves the flag unset.
        s.isActive = [this] { return response && response->main.isActive.value_or(false); };
        // Fixed, so it does not follow a test that replaces domains.
        s.mainDomain = [] { return QStringLiteral("https://velmora.test"); };
        s.serviceDomains = [this] { return domains; };
        s.requestActivation = [this](QString url, QString plan,
                                     QString action) -> QCoro::Task<api::ActivationResponse> {
            // Recorded before the answer is made, so a request whose activation throws is still
            // counted.
            activationCalls << url + u' ' + plan + u' ' + action;
            co_return activation();
        };
        s.openStore = [this](platform::CancellationToken token) -> QCoro::Task<api::StoreOpenResponse> {
            ++storeCalls;
            // The answer and the clock's address are copied into the coroutine's frame before it
            // sleeps. After waking, nothing is read through the lambda's captures, which live in
            // the function object and not in the frame. A storeAnswer changed meanwhile applies to
            // the next request.
            const api::StoreOpenResponse answer = storeAnswer;
            platform::ManualClock *c = &clock;
            const bool done = co_await platform::sleepFor(storeDelay, token, *c);
            // A cancelled wait ends as the transport's cancellation error, not as an empty answer;
            // storeCalls has counted the request by then.
            if (!done) throw platform::http::Error::cancellation();
            co_return answer;
        };
        s.cancelSubscription = [this]() -> QCoro::Task<api::CancelServiceResponse> { co_return cancellation(); };
        s.fetchMainConfig = [this]() -> QCoro::Task<api::APIResponse> {
            ++mainFetches;
            api::APIResponse fresh = mainConfig();
            // Stored as the current response too, so currentResponse and isActive see the
            // refreshed state. If mainConfig throws, the old response stays and the fetch is still
            // counted.
            response = fresh;
            co_return fresh;
        };
        s.openExternal = [this](const QUrl &url) {
            opened << url;
            return openSucceeds;
        };
        s.post = [this](const QString &name, const QVariantMap &info) { posts << qMakePair(name, info); };
        s.logPaymentPageOpen = [this](const QString &) { ++pageLogs; };
        s.logRefusal = [this](const QString &detail) { refusals << detail; };
        s.showPaymentError = [this](const QString &title, const QString &message) {
            errors << qMakePair(title, message);
        };
        s.defaults = &defaults;
        // One manual clock is both the time source and the scheduler, so time read and timers
        // fired cannot drift apart.
        s.clock = &clock;
        s.scheduler = &clock;
        s.analytics = &analytics;
        return s;
    }

    // The posts' names in the order they were sent, for tests that compare the sequence and not
    // the details.
    QStringList postNames() const
    {
        QStringList names;
        for (const auto &post : posts)
            names << post.first;
        return names;
    }
};
