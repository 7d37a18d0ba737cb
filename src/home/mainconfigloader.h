#pragma once

#include "api/models/apiresponse.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <exception>
#include <functional>
#include <optional>

namespace home {

class HomeServices;

// The main configuration of the home screen: loading it (the first launch, reloads with their
// throttle, retries, quiet payment polls), the load's state and errors, the main card's texts and
// their copy for the next start, and the switch's route and accepted flag from the answer. Main thread.
class MainConfigLoader : public QObject {
    Q_OBJECT

public:
    static constexpr auto kPaymentPoll = "payment-poll";

    // What other parts do with an answer, in this order.
    struct Hooks {
        // Before the first load, while the screen has no answer: the stored configuration's alert.
        std::function<void()> showCachedAlert;
        // A new answer, before the screen takes it (the payment check).
        std::function<void(const api::APIResponse &response)> received;
        // The answer's alert, after its switch settings.
        std::function<void(const api::APIResponse &response, bool accepted)> applyAlert;
        // The installed key against the answer's.
        std::function<QCoro::Task<>(api::APIResponse response)> checkKey;
        // After the key check: a purchase's outcome, the prompts.
        std::function<void(const api::APIResponse &response)> loaded;
    };

    MainConfigLoader(const HomeServices &services, Hooks hooks, QObject *parent = nullptr);

    const std::optional<api::APIResponse> &response() const { return m_response; }
    std::optional<QDateTime> lastAPICallDate() const { return m_lastAPICallDate; }
    bool isLoadingAPI() const { return m_isLoadingAPI; }
    bool hasLoadedOnce() const { return m_hasLoadedOnce; }
    bool firstLaunchStarted() const { return m_firstLaunchStarted; }
    bool hasAPIError() const { return m_hasAPIError; }
    bool apiLoadedSuccessfully() const { return m_apiLoadedSuccessfully; }
    bool lastMainErrorOffline() const { return m_lastMainErrorOffline; }
    // The last load failed because the key storage (Secret Service) is missing or locked.
    bool lastMainErrorKeyStorage() const { return m_lastMainErrorKeyStorage; }
    bool netOnline() const { return m_netOnline; }
    void setNetOnline(bool online);

    bool isCardLoading() const { return m_isCardLoading; }
    bool cardHasContent() const { return m_cardHasContent; }
    QString mainTitle() const { return m_mainTitle; }
    QString subscriptionText() const { return m_subscriptionText; }
    QString buttonType() const { return m_buttonType; }
    QString buttonText() const { return m_buttonText; }
    QString buttonLink() const { return m_buttonLink; }
    bool customButtonHidden() const { return m_customButtonHidden; }

    // The switch's route ("exp", "redirect", ...), its link, and the accepted flag.
    QString switchState() const { return m_switchState; }
    QString btnLink() const { return m_btnLink; }
    bool accepted() const { return m_accepted; }

    // The first-launch load; does nothing once it has run.
    QCoro::Task<> firstLaunch();
    QCoro::Task<> loadMainAPI(QString reason);
    // A load the user asked for: a failure says so in a toast.
    QCoro::Task<> retry();
    // A reload unless the last one is less than 30 s old.
    QCoro::Task<> callLoadApiIfNeeded();
    // The network came back: a failed or missing load runs again at once, else with the throttle.
    QCoro::Task<> networkRestored();
    static bool isOfflineError(const std::exception_ptr &error);

signals:
    void changed();

private:
    void applyCardSnapshot();
    void saveMainCard();
    void applyLoadError(bool offline);
    void applySuccess(const api::APIResponse &response);
    void parseSwitchConfig(const api::APIResponse &response);

    const HomeServices &m_services;
    Hooks m_hooks;

    std::optional<api::APIResponse> m_response;
    bool m_isLoadingAPI = false;
    bool m_hasLoadedOnce = false;
    bool m_firstLaunchStarted = false;
    std::optional<QDateTime> m_lastAPICallDate;
    bool m_hasAPIError = false;
    bool m_apiLoadedSuccessfully = false;
    bool m_lastMainErrorOffline = false;
    bool m_lastMainErrorKeyStorage = false;
    bool m_manualRetryPending = false;
    bool m_netOnline = true;

    QString m_mainTitle;
    QString m_subscriptionText;
    QString m_buttonType;
    QString m_buttonText;
    QString m_buttonLink;
    bool m_customButtonHidden = false;
    bool m_isCardLoading = true;
    bool m_cardHasContent = false;

    QString m_switchState;
    QString m_btnLink;
    bool m_accepted = false;
};

} // namespace home
