#pragma once

#include "api/models/apiresponse.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace platform {
class CancellationSource;
}

namespace home {

class HomeServices;

// The trip to the payment screens and what follows a purchase: opening the store (at most one trip
// at a time), the intent to connect once a purchase from the offer succeeds, the check of a pending
// payment by a few quiet reloads, and the outcome of a purchase that a load detected. Main thread.
class PaymentNavigation : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Loads the main configuration without touching the screen's loading or error state.
        std::function<QCoro::Task<>()> reloadQuietly;
        // Whether the answer the screen shows has its home offer switched on.
        std::function<bool()> offerEnabled;
        // The switch's action, run after a purchase that should connect.
        std::function<void()> switchOn;
    };

    PaymentNavigation(const HomeServices &services, Hooks hooks, QObject *parent = nullptr);
    ~PaymentNavigation() override;

    // True from the store's opening until the user is back (the store closed, the navigation
    // emptied, the screen shown again) or a purchase went through.
    bool isNavigating() const { return m_isNavigating; }
    // Opens the store for `source` unless a trip is under way.
    void openStore(const QString &source);
    void endTrip();

    // While a payment is pending: three quiet reloads, 5, 30 and 60 s from now.
    void startPollingIfNeeded();
    bool pollRunning() const { return m_poll != nullptr; }
    void stopPolling();

    // A new answer: whether it shows a purchase (or the end of a pending one without).
    void evaluate(const api::APIResponse &response);
    // After a load: a detected purchase is announced, and connects when that was the intent.
    void handleOutcome();

signals:
    void changed();

private:
    const HomeServices &m_services;
    Hooks m_hooks;
    bool m_isNavigating = false;
    std::shared_ptr<platform::CancellationSource> m_poll;
};

} // namespace home
