#pragma once

#include "api/models/apiresponse.h"
#include "api/models/endpointresponses.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>

class AnalyticsManager;

namespace platform {
class Clock;
class KeyValueStore;
class Scheduler;
} // namespace platform

namespace subscription {

// What the payment and subscription controllers use of the rest of the application. Members
// left empty take the process-wide instances (standard() fills every one of them); tests pass
// their own.
struct PaymentServices {
    std::function<std::optional<api::APIResponse>()> currentResponse;
    std::function<bool()> isActive;
    std::function<QString()> mainDomain;
    // The https domains of the service (the API domains and the main domain), with scheme.
    std::function<QStringList()> serviceDomains;
    std::function<QCoro::Task<api::ActivationResponse>(QString url, QString plan, QString action)> requestActivation;
    std::function<QCoro::Task<api::StoreOpenResponse>(platform::CancellationToken)> openStore;
    std::function<QCoro::Task<api::CancelServiceResponse>()> cancelSubscription;
    std::function<QCoro::Task<api::APIResponse>()> fetchMainConfig;
    // Opens a link outside the application through the link opener; false when refused or unopened.
    std::function<bool(const QUrl &)> openExternal;
    std::function<void(const QString &name, const QVariantMap &userInfo)> post;
    // A line of the diagnostic log: the payment-page category, or a refusal worth recording.
    std::function<void(const QString &detail)> logPaymentPageOpen;
    std::function<void(const QString &detail)> logRefusal;
    std::function<void(const QString &title, const QString &message)> showPaymentError;
    platform::KeyValueStore *defaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    AnalyticsManager *analytics = nullptr;

    // The application's own services.
    static PaymentServices standard();
    // `services` with its empty members filled from standard().
    static PaymentServices completed(PaymentServices services);
};

// Whether a link points at an https host of the service: the host of one of `domains`, or a name
// under it.
bool isServiceURL(const QUrl &url, const QStringList &domains);

// How a failed API call is reported to the user: the client's error code, or none when the
// failure was not one of the client's (a bug, an unexpected exception). Transfers that got no
// answer count as "NETWORK_ERROR", as the client reports a lost network.
struct FailureKind {
    std::optional<QString> code;
    bool cancelled = false;
};
FailureKind classifyFailure(std::exception_ptr error);

} // namespace subscription
