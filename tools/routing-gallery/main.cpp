// The Modes tab gallery. Without arguments it opens a window; with --shots it renders every
// scenario (or the ones named with --scenario) in light and dark into PNG files.
#include "routing/modescontroller.h"
#include "routing/routingicons.h"

#include "../gallery/shotwriter.h"
#include "routingfakes.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_RoutingPlugin)

using namespace routing;
using Mode = tunnel::VPNRoutingMode;

namespace {

// One set of stores for the whole run (QML keeps the controller it got first); each scenario
// rewrites what they hold.
struct Scenario : routingtest::TabHarness {
    Scenario()
    {
        make(R"({"allowed_modes":[0,1,2]})");
        ModesController::setShared(tab.get());
        ui::OverlayCenter::setShared(overlays.get());
    }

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
        if (name.startsWith(QLatin1String("modes-sites"))) mode = Mode::Sites;
        connection =
            name == QLatin1String("modes-sites-vpn-off") ? ConnectionState::Disconnected : ConnectionState::Connected;
        QStringList selected{QStringLiteral("youtube"), QStringLiteral("telegram")};
        if (name == QLatin1String("modes-sites-empty")) selected.clear();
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
        QCoro::waitFor(modes->setMode(mode, false));
        emit tab->stateChanged();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora Modes Gallery"));
    const gallery::Options options = gallery::start(app);

    Scenario scenario;
    QQmlApplicationEngine engine;
    QQuickWindow *window = gallery::loadWindow(engine, "qrc:/qt/qml/Velmora/RoutingGallery/RoutingGallery.qml",
                                               installRoutingImageProviders);
    if (!window) return 1;
    auto show = [&](const QString &name) {
        // Unload the screen first so that it comes up anew over the rewritten stores.
        window->setProperty("current", QString());
        scenario.build(name);
        window->setProperty("current", name);
    };

    return gallery::runGallery(window, options, show, 900);
}
