#pragma once

#include "onboarding/demoscript.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace onboarding {

// The Smart-mode page's sorter: six service chips leave the Smart-mode pill one after another
// and fly into the "Напрямую" or "Через VPN" lane. Each time the page becomes the settled page
// the sort plays twice (the chips fade out between the passes) and then rests; off the page the
// lanes are empty; with reduced motion the chips sit in their lanes at once. Main thread.
class SorterDemo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // Per chip, in launch order: 0 at the pill, 1 landed (the view flies a chip over 0.7 s).
    Q_PROPERTY(QVariantList flights READ flights NOTIFY flightsChanged)
    // 1 while the chips are present; the fade to 0 takes 0.56 s.
    Q_PROPERTY(double vanish READ vanish NOTIFY vanishChanged)
    // Whether the view animates the latest change of flights or vanish.
    Q_PROPERTY(bool animated READ animated NOTIFY animatedChanged)
    // The chips: label, direct (lane), row (in its lane), badge (hex colour), square, glyph
    // ("sber", or an image name), glyphSize, template (drawn in one colour).
    Q_PROPERTY(QVariantList items READ items CONSTANT)
public:
    static constexpr int kItemCount = 6;
    static constexpr platform::Duration kFirstLaunch{300};
    static constexpr platform::Duration kLaunchSpacing{360};
    static constexpr platform::Duration kHold{2600};
    static constexpr platform::Duration kFade{560};

    explicit SorterDemo(QObject *parent = nullptr) : SorterDemo(nullptr, parent) {}
    explicit SorterDemo(platform::Scheduler *scheduler, QObject *parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    QVariantList flights() const;
    double vanish() const { return m_vanish; }
    bool animated() const { return m_animated; }
    static QVariantList items();
    // The chip's row in its lane: how many chips of the same lane come before it.
    static int laneRow(int index);

    Q_INVOKABLE void start();

signals:
    void activeChanged();
    void reduceMotionChanged();
    void flightsChanged();
    void vanishChanged();
    void animatedChanged();
    // A chip left the pill: the view pulses the pill.
    void launched(int index);

private:
    void run();
    void reset(double flight);
    void launch(int index, bool secondPass);
    void setAnimated(bool animated);

    DemoScript m_script;
    bool m_started = false;
    bool m_active = false;
    bool m_reduceMotion = false;
    double m_flights[kItemCount] = {};
    double m_vanish = 1;
    bool m_animated = false;
};

} // namespace onboarding
