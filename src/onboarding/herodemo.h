#pragma once

#include "onboarding/demoscript.h"
#include "onboarding/onboardingmath.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace onboarding {

// The hero page's miniature home screen: while the page is the settled page its switch shows
// off, connecting and on twice by itself and then rests on; the user may take over by tapping
// the switch, and every tap shows for a moment that this is only an example. Nothing here
// touches the real tunnel. Main thread.
class HeroDemo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(Caption caption READ caption NOTIFY changed)
    Q_PROPERTY(bool manual READ manual NOTIFY changed)
    Q_PROPERTY(bool restReached READ restReached NOTIFY changed)
    Q_PROPERTY(bool hintVisible READ hintVisible NOTIFY changed)
public:
    enum class Phase { Off, Connecting, On };
    Q_ENUM(Phase)
    enum class Caption { Off, Connecting, On, Hint, Rest };
    Q_ENUM(Caption)

    static constexpr platform::Duration kOffHold{900};
    static constexpr platform::Duration kConnecting{1200};
    static constexpr platform::Duration kOnHold{2600};
    static constexpr platform::Duration kOffBetween{1500};
    static constexpr platform::Duration kHint{3000};

    explicit HeroDemo(QObject *parent = nullptr) : HeroDemo(nullptr, nullptr, parent) {}
    HeroDemo(platform::Clock *clock, platform::Scheduler *scheduler, QObject *parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    Phase phase() const { return m_phase; }
    Caption caption() const;
    bool manual() const { return m_manual; }
    bool restReached() const { return m_restReached; }
    bool hintVisible() const { return m_hintVisible; }

    Q_INVOKABLE void start();
    // A tap on the demo switch: ignored within 0.35 s of the last accepted one; otherwise the
    // demo becomes manual and the switch toggles (off, or connecting and then on).
    Q_INVOKABLE void switchTapped();
    // A tap elsewhere on the miniature: the hint only.
    Q_INVOKABLE void previewTapped();

signals:
    void activeChanged();
    void reduceMotionChanged();
    void changed();
    // After every accepted switch tap.
    void demoTapped();

private:
    struct Key {
        bool active;
        bool manual;
        bool reduceMotion;
        bool operator==(const Key &) const = default;
    };
    Key key() const { return {m_active, m_manual, m_reduceMotion}; }
    void keyMayHaveChanged();
    void runCycle();
    void connectingPass(int pass);
    void showHint();
    void set(Phase phase);
    void setFlag(bool &flag, bool value);

    platform::Clock *m_clock;
    DemoScript m_cycle;
    DemoScript m_connect;
    DemoScript m_hint;
    TapDebouncer m_debouncer;
    bool m_started = false;
    std::optional<Key> m_runKey;
    bool m_active = false;
    bool m_reduceMotion = false;
    Phase m_phase = Phase::Off;
    bool m_manual = false;
    bool m_restReached = false;
    bool m_hintVisible = false;
};

} // namespace onboarding
