#pragma once

#include "diagnostics/onboardingtrace.h"

// The onboarding's traces that other subsystems read (kept below them in OnboardingTrace). Main
// thread.
class OnboardingFlow {
public:
    OnboardingFlow() = delete;

    // Standard defaults: the user has once reached connected with a connect of their own. The
    // connection manager writes it; the home hint reads it.
    static constexpr auto kConnectedOnceKey = OnboardingTrace::kConnectedOnceKey;

    // True once the onboarding was completed or skipped during this run of the process; never
    // cleared. Analytics add "first_session" = "true" while it is set.
    static bool completedThisLaunch();
    // Set by the end of the onboarding.
    static void markCompletedThisLaunch();

    // Tests only: back to the state at launch.
    static void resetForTesting();
};
