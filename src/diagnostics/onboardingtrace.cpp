/*
 * Holds one process-wide flag that starts false at launch and is not saved anywhere.
 */
#include "diagnostics/onboardingtrace.h"

namespace {
bool g_completedThisLaunch = false;
}

bool OnboardingTrace::completedThisLaunch()
{
    return g_completedThisLaunch;
}

void OnboardingTrace::markCompletedThisLaunch()
{
    g_completedThisLaunch = true;
}

void OnboardingTrace::resetForTesting()
{
    g_completedThisLaunch = false;
}
