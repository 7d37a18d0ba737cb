/*
 * Moves one step value through a short timed conversation. start() and each setter that changes
 * something lead to run(), which drops pending waits and begins again from a resting step, so two
 * runs never overlap.
 */
#include "onboarding/chatdemo.h"

namespace onboarding {

ChatDemo::ChatDemo(platform::Scheduler *scheduler, QObject *parent) : QObject(parent), m_script(scheduler) {}

void ChatDemo::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    emit activeChanged();
    run();
}

void ChatDemo::setReduceMotion(bool on)
{
    if (on == m_reduceMotion) return;
    m_reduceMotion = on;
    emit reduceMotionChanged();
    run();
}

void ChatDemo::start()
{
    m_started = true;
    run();
}

void ChatDemo::setStep(Step step, bool animated)
{
    // Step and flag are compared as a pair, since stepChanged also announces `animated`: a change
    // of the flag alone must still emit.
    if (step == m_step && animated == m_animated) return;
    m_step = step;
    m_animated = animated;
    emit stepChanged();
}

void ChatDemo::run()
{
    if (!m_started) return;
    m_script.cancel();
    if (m_reduceMotion) {
        setStep(Step::Thanks, false);
        return;
    }
    setStep(Step::Typing, false);
    if (!m_active) return;
    m_script.after(kReplyAfter, [this] {
        setStep(Step::Reply, true);
        m_script.after(kThanksAfter, [this] { setStep(Step::Thanks, true); });
    });
}

} // namespace onboarding
