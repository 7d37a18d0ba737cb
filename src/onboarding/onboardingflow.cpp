#include "onboarding/onboardingflow.h"

namespace {
bool g_completedThisLaunch = false;
}

bool OnboardingFlow::completedThisLaunch()
{
    return g_completedThisLaunch;
}

void OnboardingFlow::markCompletedThisLaunch()
{
    g_completedThisLaunch = true;
}

void OnboardingFlow::resetForTesting()
{
    g_completedThisLaunch = false;
}
