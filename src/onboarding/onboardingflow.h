#pragma once

#include "diagnostics/onboardingtrace.h"
#include "platform/clock/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace platform {
class KeyValueStore;
}

namespace onboarding {

struct OnboardingFlowEnvironment {
    // Null: the shared scheduler.
    platform::Scheduler *scheduler = nullptr;
    // The desktop's reduce-motion setting, read when the layer is dismissed.
    std::function<bool()> reduceMotion;
};

// The first-run onboarding: decides once per installation whether the user is new, and holds the
// state of the onboarding layer that the shell lays over the main window (in progress, in the
// window, its fade-out). The static half is what the launch, the onboarding screen, the home
// screen and the transfer sheet call without an instance: eligibility, the record of the first
// showing, the analytics reports, the home switch hint and the warm-up of the main configuration.
// Every value lives in the standard store. Main thread.
class OnboardingFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool isLayerVisible READ isLayerVisible NOTIFY layerVisibleChanged)
    Q_PROPERTY(double layerOpacity READ layerOpacity NOTIFY layerChanged)
    Q_PROPERTY(double layerScale READ layerScale NOTIFY layerChanged)
public:
    static constexpr auto kEligibleKey = "onboarding.eligible";
    // Milliseconds since 1970 (with fraction) of the first showing; 0 or absent: never shown.
    static constexpr auto kShownAtKey = "onboarding.shownAt";
    static constexpr auto kConnectedOnceKey = OnboardingTrace::kConnectedOnceKey;

    // The fade-out: the layer fades and grows after a short pause and leaves the window.
    static constexpr platform::Duration kFadeDelay{60};
    static constexpr platform::Duration kFadeDuration{280};
    static constexpr platform::Duration kRemoveAfter{360};
    static constexpr double kFadedScale = 1.04;

    using Environment = OnboardingFlowEnvironment;

    // Resolves the eligibility (when the launch has not yet) and decides whether the layer shows.
    explicit OnboardingFlow(Environment env = {}, QObject *parent = nullptr);
    ~OnboardingFlow() override;

    bool isActive() const { return m_active; }
    bool isLayerVisible() const { return m_layerVisible; }
    double layerOpacity() const { return m_layerOpacity; }
    double layerScale() const { return m_layerScale; }

    // Ends the onboarding: the main content may be built at once; the layer fades out (unless the
    // desktop reduces motion) and leaves the window 0.36 s later. Does nothing when not active.
    Q_INVOKABLE void dismiss();
    // The screen came on screen.
    Q_INVOKABLE void shown() { markShown(); }

    // True the first time it is asked while the onboarding is in progress: the caller then warms
    // the main configuration up (once per flow).
    bool claimPrewarm();

    // --- Without an instance.

    // Stores "onboarding.eligible" from isFreshInstall() unless a value is already stored.
    static void resolveEligibility();
    // No trace of earlier use in the standard store.
    static bool isFreshInstall();
    // The show decision: eligible and never shown.
    static bool shouldShow();
    // Records the first showing (later ones keep it) and reports it once.
    static void markShown();
    // Fetches the main configuration once and drops the answer and any error.
    static QCoro::Task<> prewarmMainConfig();
    // The hint under the home switch until the user has connected once after the onboarding.
    static std::optional<QString> homeHintText(std::optional<bool> subActive, bool isDisconnected);

    // The onboarding screen's reports.
    static void trackPage(int index);
    static void trackFrom(int index);
    static void trackCompletionFrom(int index);
    static void trackCompletionLastIndex(int index);

    // True once the onboarding was completed or skipped during this run of the process.
    static bool completedThisLaunch();
    static void markCompletedThisLaunch();
    static qint64 lastTrackedPage();

    // Tests only: the process-wide values back to their state at launch.
    static void resetForTesting();

signals:
    void activeChanged();
    void layerVisibleChanged();
    void layerChanged();

private:
    static void trackCompletion(int index, const char *key);
    static double nowMs();

    Environment m_env;
    platform::Scheduler *m_scheduler;
    bool m_active = false;
    bool m_layerVisible = false;
    double m_layerOpacity = 1.0;
    double m_layerScale = 1.0;
    bool m_prewarmed = false;
    std::vector<platform::Scheduler::TimerId> m_timers;
};

} // namespace onboarding
