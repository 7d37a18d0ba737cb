// The onboarding's page: its pages mid-demo, each pictured a little over two seconds into its
// page's demo.
#include "shotwriter.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace gallery::onboardingpage {

class OnboardingPage final : public gallery::Page {
public:
    bool open() override
    {
        m_window = gallery::loadWindow(m_engine, "qrc:/qt/qml/Velmora/Gallery/OnboardingGallery.qml");
        return m_window != nullptr;
    }
    QStringList scenarios() const override { return m_window->property("scenarios").toStringList(); }
    void show(const QString &name) override
    {
        // The screen comes up anew for every scenario.
        m_window->setProperty("current", QString());
        m_window->setProperty("current", name);
    }
    int settleMs(const QString &) const override { return 2600; }
    QImage picture(const QString &) override { return m_window->grabWindow(); }
    QQuickWindow *window() const override { return m_window; }

private:
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
};

} // namespace gallery::onboardingpage

std::unique_ptr<gallery::Page> gallery::makeOnboardingPage()
{
    return std::make_unique<onboardingpage::OnboardingPage>();
}
