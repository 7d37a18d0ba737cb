#pragma once

#include "api/models/apiresponse.h"
#include "diagnostics/supportlog.h"
#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaydialog.h"

#include <QObject>

#include <functional>
#include <optional>

namespace platform {
class KeyValueStore;
class NotificationHub;
} // namespace platform

namespace health {

struct SmartStatusPolicy;

// Whether the subscription ran out: the offline test the diagnosis uses (the cached expiry
// against the server's clock, with a grace buffer for a subscription still shown as active), and
// the explicit check the user starts from the expired-subscription dialog (reload the main
// configuration, wait at most 25 s, show one of three result dialogs). Keeps the server clock
// offset. Main thread; nothing but the offset outlives the process.
class SubscriptionCheck : public QObject {
    Q_OBJECT
public:
    struct Deps {
        platform::KeyValueStore *defaults = nullptr; // the standard store when null
        // The main configuration last received; NetworkService's when empty.
        std::function<const std::optional<api::APIResponse> &()> currentResponse;
        platform::NotificationHub *hub = nullptr;                    // shared when null
        std::function<void(ui::OverlayDialog)> present;              // the shared overlay centre when empty
        const platform::Clock *clock = nullptr;                      // shared when null
        platform::Scheduler *scheduler = nullptr;                    // shared when null
        std::function<void(SupportLog::Event, const QString &)> log; // SupportLog when empty
    };

    static constexpr auto kServerTimeOffsetKey = "smart_status.server_time_offset_sec";
    static constexpr auto kLastExpireKey = "sub_card_last_expire_ts";
    // An offset of this magnitude or more is taken for a broken clock, not a real difference.
    static constexpr qint64 kOffsetLimitSec = 3888000;
    static constexpr platform::Duration kPause{700};
    static constexpr platform::Duration kReloadLimit{25000};

    SubscriptionCheck();
    explicit SubscriptionCheck(Deps deps, QObject *parent = nullptr);
    ~SubscriptionCheck() override;
    static SubscriptionCheck &shared();

    // Offset = serverTime - the device clock when that answer was received (`receivedAt`, so an
    // old answer applied again does not shift it by its age). Ignored below 1 or at 45 days or more.
    void storeServerTimeOffset(qint64 serverTime, const QDateTime &receivedAt);
    qint64 serverNowSec() const;
    std::optional<qint64> subExpiryTs() const;
    std::optional<bool> cachedSubActive() const;
    bool subLooksExpired(const SmartStatusPolicy &policy) const;

    // Set every time a main configuration is applied; never cleared.
    void markMainConfigApplied() { m_mainConfigApplied = true; }

    void startSubVerify();
    void retrySubVerify();
    void requestSubVerifyReload();
    // Asks for the main configuration once more (after a return to the foreground), with a new
    // time limit in place of the running one.
    void reloadAgain();
    // The outcome of a main-configuration load: true when one was applied, false when it failed.
    void finishSubVerify(bool configLoaded);

    static ui::OverlayDialog subVerifyResultDialog(SubVerifyResult result, std::function<void()> openSubscription,
                                                   std::function<void()> toggleOn, std::function<void()> retry);

    bool isPending() const { return m_pending; }
    bool isAwaitingMain() const { return m_awaitingMain; }

private:
    void begin(bool pause);
    void present(SubVerifyResult result);
    void log(const QString &message);
    platform::KeyValueStore &defaults() const;
    const std::optional<api::APIResponse> &response() const;

    Deps m_deps;
    bool m_pending = false;
    bool m_awaitingMain = false;
    bool m_mainConfigApplied = false;
    // The running pause or time-limit task.
    std::optional<platform::CancellationSource> m_task;
};

} // namespace health
