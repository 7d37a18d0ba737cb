// The onboarding gallery. Without arguments it opens a window; with --shots it renders every
// scenario (or the ones named with --scenario) in light and dark into PNG files, each a little over two
// seconds into its page's demo.
#include "../gallery/shotwriter.h"
#include "ui/kit/theme.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora Onboarding Gallery"));
    const gallery::Options options = gallery::start(app);

    QQmlApplicationEngine engine;
    QQuickWindow *window = gallery::loadWindow(engine, "qrc:/qt/qml/Velmora/OnboardingGallery/OnboardingGallery.qml");
    if (!window) return 1;
    auto show = [window](const QString &name) {
        // The screen comes up anew for every scenario.
        window->setProperty("current", QString());
        window->setProperty("current", name);
    };
    return gallery::runGallery(window, options, show, 2600);
}
