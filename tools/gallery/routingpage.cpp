// The routing page: the Modes tab and the Smart-mode explainer over scripted stores.
#include "routing/modescontroller.h"
#include "routing/routingicons.h"

#include "routingfakes.h"
#include "shotwriter.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace gallery::routingpage {

using namespace routing;
using Mode = tunnel::VPNRoutingMode;

// One set of stores for the whole run (QML keeps the controller it got first); each scenario
// rewrites what they hold.
struct Scenario : routingtest::TabHarness {
    // Order matters: the controller and overlay centre are handed out as raw pointers, so make()
    // runs before they are registered.
    Scenario()
    {
        make(R"({"allowed_modes":[0,1,2]})");
        ModesController::setShared(tab.get());
        ui::OverlayCenter::setShared(overlays.get());
    }
    // Both shared pointers are cleared here because this body runs before the harness's own
    // members are destroyed; otherwise they would be left dangling.
    ~Scenario()
    {
        ModesController::setShared(nullptr);
        ui::OverlayCenter::setShared(nullptr);
    }

    // Sets every store from a default first and then applies what the name asks for, so a scenario
    // looks the same whatever was shown before it. For example, "modes-sites-vpn-off" gives Sites
    // mode, no connection, and youtube and telegram switched on.
    void build(const QString &name)
    {
        overlays->dismissDialog();
        const char *block = R"({"allowed_modes":[0,1,2]})";
        if (name == QLatin1String("modes-locked")) block = R"({"allowed_modes":[0,1,2],"forced_mode":1})";
        if (name == QLatin1String("modes-unavailable")) block = R"({"enabled":false})";
        routing = routingtest::routingFromJson(block);
        modes->routingBlockPublished();

        Mode mode = Mode::Smart;
        if (name == QLatin1String("modes-full")) mode = Mode::Full;
        // A prefix match, so the vpn-off, empty and domains variants get Sites mode too.
        if (name.startsWith(QLatin1String("modes-sites"))) mode = Mode::Sites;
        connection =
            name == QLatin1String("modes-sites-vpn-off") ? ConnectionState::Disconnected : ConnectionState::Connected;
        QStringList selected{QStringLiteral("youtube"), QStringLiteral("telegram")};
        if (name == QLatin1String("modes-sites-empty")) selected.clear();
        // Goes over the whole catalog, not just the selected keys, so that services left on by an
        // earlier scenario are switched off.
        for (const QVariant &service : catalog->property("services").toList()) {
            const QString key = service.toMap().value(QStringLiteral("key")).toString();
            catalog->setService(key, selected.contains(key));
        }
        const QStringList domains = catalog->customDomains();
        for (const QString &domain : domains)
            catalog->removeCustomDomain(domain);
        if (name == QLatin1String("modes-sites-domains")) {
            catalog->addCustomDomain(QStringLiteral("example.org"));
            catalog->addCustomDomain(QStringLiteral("news.example.net"));
            catalog->setCustomDomain(QStringLiteral("news.example.net"), false);
        }
        // Blocks until the mode change has finished, so the signal below and the screen loaded
        // afterwards see the final mode.
        QCoro::waitFor(modes->setMode(mode, false));
        emit tab->stateChanged();
    }
};

class RoutingPage final : public gallery::Page {
public:
    bool open() override
    {
        // The stores come before the window: loading the QML picks up the shared controller that
        // this constructor registers.
        m_scenario = std::make_unique<Scenario>();
        m_window = gallery::loadWindow(m_engine, "qrc:/qt/qml/Velmora/Gallery/RoutingGallery.qml",
                                       installRoutingImageProviders);
        return m_window != nullptr;
    }
    // The names are kept in the QML, so this needs a window and may be called only after open()
    // has returned true.
    QStringList scenarios() const override { return m_window->property("scenarios").toStringList(); }
    void show(const QString &name) override
    {
        // Unload the screen first so that it comes up anew over the rewritten stores.
        m_window->setProperty("current", QString());
        m_scenario->build(name);
        // Since the property was emptied above, this is a change even when the same scenario is
        // shown twice running, as in light and then dark.
        m_window->setProperty("current", name);
    }
    int settleMs(const QString &) const override { return 900; }
    QImage picture(const QString &) override { return m_window->grabWindow(); }
    QQuickWindow *window() const override { return m_window; }

private:
    // Declared before the engine and so destroyed after it: QML objects never outlive the
    // controller they use.
    std::unique_ptr<Scenario> m_scenario;
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
};

} // namespace gallery::routingpage

std::unique_ptr<gallery::Page> gallery::makeRoutingPage()
{
    return std::make_unique<routingpage::RoutingPage>();
}
