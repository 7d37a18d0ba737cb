#pragma once

#include "diagnostics/analyticsmanager.h"
#include "onboarding/onboardingflow.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/manualclock.h"

#include <QSignalSpy>

// A fresh standard store and a manual clock (also the shared scheduler) for one test, and the
// onboarding's process-wide values back to their launch state; everything is put back after it.
struct OnboardingFixture {
    platform::KeyValueStore store;
    platform::ManualClock clock;

    OnboardingFixture()
    {
        platform::KeyValueStore::setStandard(&store);
        platform::Clock::setShared(&clock);
        platform::Scheduler::setShared(&clock);
        onboarding::OnboardingFlow::resetForTesting();
    }
    ~OnboardingFixture()
    {
        platform::KeyValueStore::setStandard(nullptr);
        platform::Clock::setShared(nullptr);
        platform::Scheduler::setShared(nullptr);
    }
    double nowMs() const { return double(clock.now().toMSecsSinceEpoch()); }
};

// The analytics reports sent while it lives, in order.
struct ReportSpy {
    using Event = AnalyticsManager::Parameters;
    QSignalSpy spy{&AnalyticsManager::shared(), &AnalyticsManager::tracked};
    QList<Event> events() const
    {
        QList<Event> list;
        for (const auto &args : spy)
            list << args.at(0).value<Event>();
        return list;
    }
};
