/*
 * Drives a simulated switch through off, connecting and on, by a timed cycle or by taps. The
 * setters, start() and accepted switch taps end in keyMayHaveChanged(), which restarts the cycle
 * only when its key differs from the last run's. Separate scripts time the cycle, a manual
 * connection and the hint, so one can be cancelled without stopping the others.
 */
#include "onboarding/herodemo.h"

#include "diagnostics/analyticsmanager.h"

namespace onboarding {

HeroDemo::HeroDemo(platform::Clock *clock, platform::Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_clock(clock ? clock : &platform::Clock::shared()), m_cycle(scheduler), m_connect(scheduler),
      m_hint(scheduler)
{
}

HeroDemo::Caption HeroDemo::caption() const
{
    // The hint covers whatever the phase would say, so it is tested first.
    if (m_hintVisible) return Caption::Hint;
    if (m_phase == Phase::Connecting) return Caption::Connecting;
    if (m_phase == Phase::On) return (m_manual || m_restReached) ? Caption::Rest : Caption::On;
    return Caption::Off;
}

void HeroDemo::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    emit activeChanged();
    keyMayHaveChanged();
}

void HeroDemo::setReduceMotion(bool on)
{
    if (on == m_reduceMotion) return;
    m_reduceMotion = on;
    emit reduceMotionChanged();
    keyMayHaveChanged();
}

void HeroDemo::start()
{
    m_started = true;
    keyMayHaveChanged();
}

void HeroDemo::set(Phase phase)
{
    if (phase == m_phase) return;
    m_phase = phase;
    emit changed();
}

void HeroDemo::setFlag(bool &flag, bool value)
{
    if (flag == value) return;
    flag = value;
    emit changed();
}

// The cycle is keyed by (active, manual, reduce motion): a new key ends the running cycle and
// starts it again.
void HeroDemo::keyMayHaveChanged()
{
    if (!m_started || m_runKey == key()) return;
    // Stored before runCycle(), which can come back here after clearing m_manual; that nested call
    // then sees one new key, runs once more and stops.
    m_runKey = key();
    m_cycle.cancel();
    runCycle();
}

void HeroDemo::runCycle()
{
    if (m_reduceMotion) {
        set(Phase::On);
        setFlag(m_restReached, true);
        return;
    }
    // The phase set by the last tap stands; the automatic cycle was already cancelled by the
    // caller.
    if (m_active && m_manual) return;
    if (m_active) {
        set(Phase::Off);
        setFlag(m_restReached, false);
        m_cycle.after(kOffHold, [this] { connectingPass(0); });
        return;
    }
    set(Phase::Off);
    setFlag(m_hintVisible, false);
    setFlag(m_restReached, false);
    m_hint.cancel();
    // Left pending, this timer could cut a new cycle's Connecting short: that phase can begin 900
    // ms after a return, inside the 1200 ms wait.
    m_connect.cancel();
    // Last: it changes the key, and the cycle of the new key finds nothing left to reset.
    setFlag(m_manual, false);
    keyMayHaveChanged();
}

void HeroDemo::connectingPass(int pass)
{
    set(Phase::Connecting);
    // Passes 0 and 1 together with the first hold take 900 + 1200 + 2600 + 1500 + 1200 + 2600 =
    // 10000 ms until the rest.
    m_cycle.after(kConnecting, [this, pass] {
        set(Phase::On);
        m_cycle.after(kOnHold, [this, pass] {
            if (pass == 1) {
                setFlag(m_restReached, true);
                return;
            }
            set(Phase::Off);
            m_cycle.after(kOffBetween, [this, pass] { connectingPass(pass + 1); });
        });
    });
}

void HeroDemo::switchTapped()
{
    if (!m_debouncer.allow(m_clock->continuous())) return;
    setFlag(m_manual, true);
    if (m_phase != Phase::Off) {
        set(Phase::Off);
    } else {
        set(Phase::Connecting);
        m_connect.cancel();
        m_connect.after(kConnecting, [this] {
            // A tap during Connecting switches off without cancelling this timer, so the phase is
            // checked before turning on.
            if (m_phase == Phase::Connecting) set(Phase::On);
        });
    }
    showHint();
    AnalyticsManager::shared().track({});
    emit demoTapped();
    keyMayHaveChanged();
}

void HeroDemo::previewTapped()
{
    showHint();
}

void HeroDemo::showHint()
{
    // Restarts the full wait: taps at 0 and 2000 ms hide the hint at 5000 ms, not at 3000.
    m_hint.cancel();
    setFlag(m_hintVisible, true);
    m_hint.after(kHint, [this] { setFlag(m_hintVisible, false); });
}

} // namespace onboarding
