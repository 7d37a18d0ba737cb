#pragma once

// What the onboarding leaves behind for the subsystems below it (the connection manager,
// analytics). The onboarding writes it through OnboardingFlow. Main thread.
class OnboardingTrace {
public:
    OnboardingTrace() = delete;

    // Standard defaults: the user has once reached connected with a connect of their own. The
    // connection manager writes it; the home hint reads it.
    static constexpr auto kConnectedOnceKey = "onboarding.connectedOnce";

    // True once the onboarding was completed or skipped during this run of the process; never
    // cleared. Analytics add "first_session" = "true" while it is set.
    static bool completedThisLaunch();
    static void markCompletedThisLaunch();

    // Tests only: back to the state at launch.
    static void resetForTesting();
};
