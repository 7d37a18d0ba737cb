/*
 * Plays the sorting of the chips as a chain of timed steps on m_script. Any change of active or
 * reduceMotion goes through run(), which drops the pending steps and starts again from a known
 * state. launch() then sends one chip and schedules the next, and after the last chip either fades
 * out for a second pass or stops.
 */
#include "onboarding/sorterdemo.h"

namespace onboarding {

namespace {

// One chip's fixed data. The label is UTF-8, while badge and glyph must stay Latin-1, as items()
// decodes them that way.
struct SortItem {
    const char *label;
    bool direct;
    const char *badge;
    bool square;
    const char *glyph;
    int glyphSize;
    bool templateImage;
};

// In launch order. Badge colours are the services' own.
constexpr SortItem kItems[SorterDemo::kItemCount] = {
    {"Сбер", true, "21A038", false, "sber", 12, false},
    {"YouTube", false, "FF0000", false, "ic_svc_youtube", 12, true},
    {"Госуслуги", true, "F1F3F4", false, "ic_svc_gosuslugi", 13, false},
    {"Google", false, "F1F3F4", false, "ic_svc_google", 13, false},
    {"Ozon", true, "005BFF", true, "ic_svc_ozon", 17, true},
    {"TikTok", false, "111111", false, "ic_svc_tiktok", 12, true},
};

} // namespace

SorterDemo::SorterDemo(platform::Scheduler *scheduler, QObject *parent) : QObject(parent), m_script(scheduler) {}

QVariantList SorterDemo::items()
{
    QVariantList list;
    for (int i = 0; i < kItemCount; ++i) {
        const SortItem &item = kItems[i];
        list << QVariantMap{{QStringLiteral("label"), QString::fromUtf8(item.label)},
                            {QStringLiteral("direct"), item.direct},
                            {QStringLiteral("row"), laneRow(i)},
                            {QStringLiteral("badge"), QString::fromLatin1(item.badge)},
                            {QStringLiteral("square"), item.square},
                            {QStringLiteral("glyph"), QString::fromLatin1(item.glyph)},
                            {QStringLiteral("glyphSize"), item.glyphSize},
                            {QStringLiteral("template"), item.templateImage}};
    }
    return list;
}

// Ozon, at index 4, gets row 2, because two direct chips (indexes 0 and 2) come before it. The
// index must lie within kItems.
int SorterDemo::laneRow(int index)
{
    int row = 0;
    for (int i = 0; i < index; ++i)
        if (kItems[i].direct == kItems[index].direct) ++row;
    return row;
}

QVariantList SorterDemo::flights() const
{
    QVariantList list;
    for (double f : m_flights)
        list << f;
    return list;
}

void SorterDemo::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    emit activeChanged();
    run();
}

void SorterDemo::setReduceMotion(bool on)
{
    if (on == m_reduceMotion) return;
    m_reduceMotion = on;
    emit reduceMotionChanged();
    run();
}

void SorterDemo::start()
{
    // Until this is set run() does nothing, so properties assigned earlier are only stored.
    m_started = true;
    run();
}

void SorterDemo::setAnimated(bool animated)
{
    if (animated == m_animated) return;
    m_animated = animated;
    emit animatedChanged();
}

// Every chip to `flight` and fully present, at once.
void SorterDemo::reset(double flight)
{
    // Comes before the values change, so that the view jumps to them instead of animating.
    setAnimated(false);
    for (double &f : m_flights)
        f = flight;
    m_vanish = 1;
    emit flightsChanged();
    emit vanishChanged();
}

void SorterDemo::run()
{
    if (!m_started) return;
    m_script.cancel();
    // Reduced motion is checked before m_active, so the chips sit in their lanes even while the
    // page is inactive.
    if (m_reduceMotion) {
        reset(1);
        return;
    }
    reset(0);
    if (!m_active) return;
    m_script.after(kFirstLaunch, [this] { launch(0, false); });
}

void SorterDemo::launch(int index, bool secondPass)
{
    setAnimated(true);
    m_flights[index] = 1;
    emit flightsChanged();
    emit launched(index);
    // Chips leave at 300, 660 and so on up to 2100 ms. The spacing also runs after the last one,
    // so the hold starts at 2460, the fade at 5060 and the reset at 5620, and the second pass
    // launches at 5920.
    m_script.after(kLaunchSpacing, [this, index, secondPass] {
        if (index + 1 < kItemCount) {
            launch(index + 1, secondPass);
            return;
        }
        // The second pass ends here, leaving the chips landed and visible until run() is called
        // again.
        if (secondPass) return;
        m_script.after(kHold, [this] {
            setAnimated(true);
            m_vanish = 0;
            emit vanishChanged();
            m_script.after(kFade, [this] {
                reset(0);
                m_script.after(kFirstLaunch, [this] { launch(0, true); });
            });
        });
    });
}

} // namespace onboarding
