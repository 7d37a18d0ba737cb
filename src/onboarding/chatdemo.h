#pragma once

#include "onboarding/demoscript.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace onboarding {

// The support page's scripted conversation: resting on the question and the typing dots, it plays
// the reply and the user's thanks once each time the page becomes the settled page; with reduced
// motion the whole conversation shows at once. Main thread.
class ChatDemo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    // Whether the view animates the latest step change.
    Q_PROPERTY(bool animated READ animated NOTIFY stepChanged)
public:
    enum class Step { Question = 1, Typing = 2, Reply = 3, Thanks = 4 };
    Q_ENUM(Step)
    static constexpr platform::Duration kReplyAfter{1200};
    static constexpr platform::Duration kThanksAfter{1300};

    explicit ChatDemo(QObject *parent = nullptr) : ChatDemo(nullptr, parent) {}
    explicit ChatDemo(platform::Scheduler *scheduler, QObject *parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    Step step() const { return m_step; }
    bool animated() const { return m_animated; }

    // The demo came on screen: the first run.
    Q_INVOKABLE void start();

signals:
    void activeChanged();
    void reduceMotionChanged();
    void stepChanged();

private:
    void run();
    void setStep(Step step, bool animated);

    DemoScript m_script;
    bool m_started = false;
    bool m_active = false;
    bool m_reduceMotion = false;
    Step m_step = Step::Typing;
    bool m_animated = false;
};

} // namespace onboarding
