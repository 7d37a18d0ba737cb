#include "onboarding/onboardingflow.h"

#include "diagnostics/onboardingtrace.h"

bool OnboardingFlow::completedThisLaunch()
{
    return OnboardingTrace::completedThisLaunch();
}

void OnboardingFlow::markCompletedThisLaunch()
{
    OnboardingTrace::markCompletedThisLaunch();
}

void OnboardingFlow::resetForTesting()
{
    OnboardingTrace::resetForTesting();
}
