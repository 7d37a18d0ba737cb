// The onboarding gallery. Without arguments it opens a window; with --shots it renders every
// scenario (or the ones named with --scenario) in light and dark into PNG files, each a little over two
// seconds into its page's demo.
#include "../gallery/shotwriter.h"
#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"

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
    const gallery::Options options = gallery::parseOptions(app);

    ui::installFont();
    platform::KeyValueStore::setStandard(
        new platform::KeyValueStore({}, platform::KeyValueStore::Sharing::Private, &app));

    QQmlApplicationEngine engine;
    ui::installKit(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/OnboardingGallery/OnboardingGallery.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    auto show = [window](const QString &name) {
        // The screen comes up anew for every scenario.
        window->setProperty("current", QString());
        window->setProperty("current", name);
    };
    return gallery::runGallery(window, options, show, 2600);
}
