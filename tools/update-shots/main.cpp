// velmora-update-shots FOLDER: writes PNGs of the update screen in its states (ready, checking,
// downloading, failed, the soft screen with its skip button) and of the update banner, in light and
// dark, as a user sees them. Run under a display (xvfb-run).

#include "api/models/endpointresponses.h"
#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"
#include "update/updatestatus.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Renders the update UI off a scripted table and saves one picture per scene and theme. One
// updater, checker and status object live for the whole run, and the status object is shared with
// the QML through a global. Each scene therefore has to undo the previous one, feed its server
// answer to the checker, then push the updater into its state before a fresh view is built and
// grabbed. The first scene that fails to load or to appear ends the run with exit code 1.
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UpdatesPlugin)

namespace {

// JSON that does not parse gives an empty object here, and an object that fromJson rejects falls
// back to a default response, so a typo in a scene shows up as a wrong picture and not as an
// error.
api::AppVersionResponse answer(const char *json)
{
    return api::AppVersionResponse::fromJson(QJsonDocument::fromJson(json).object())
        .value_or(api::AppVersionResponse{});
}

// Puts the updater into the named state.
void setState(update::AppUpdater &u, const QString &state)
{
    // Clearing comes first because the updater is reused between scenes. "idle" matches no branch
    // below, so for it this reset is the whole job.
    u.dismissInstallation();
    u.dismissFailure();
    u.clearMsiUpdate();
    if (state == QLatin1String("checking")) {
        u.beginUserInitiatedCheck([] {});
    } else if (state == QLatin1String("downloading")) {
        // An update has to be presented before its download can begin, and the length and byte
        // count come after that. 12582912 of 52428800 bytes is 12 of 50 MiB, so progress stands at
        // 24%.
        u.presentFoundUpdate({QStringLiteral("3.2.0"), QStringLiteral("3.2.0"), {}, {}, false, {}, 0},
                             update::UpdateStage::NotDownloaded, [](update::UpdateChoice) {});
        u.beginDownload([] {});
        u.setExpectedLength(52428800);
        u.addReceivedBytes(12582912);
    } else if (state == QLatin1String("failed")) {
        u.handleUpdaterError(update::UpdateError::make(update::UpdateErrorCode::SignatureFailed), [] {});
    } else if (state == QLatin1String("available")) {
        u.configureMsiUpdate(QStringLiteral("3.2.0"), QStringLiteral("Вышла новая версия"),
                             QStringLiteral("Установка проходит прямо в приложении и занимает около минуты."),
                             QStringLiteral("Обновить"), true, QStringLiteral("https://updates.example/v.update"),
                             QString(), {});
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ui::installFont();
    const QString folder = app.arguments().value(1, QStringLiteral("shots"));
    QDir().mkpath(folder);

    // The store, updater and checker are handed on by address, so they must outlive their users.
    // Locals are destroyed in reverse order, which takes the status object down first and the
    // store last.
    platform::KeyValueStore defaults;
    platform::KeyValueStore::setStandard(&defaults);
    update::AppUpdater updater({});
    update::AppVersionChecker::Environment checkerEnv;
    checkerEnv.updater = &updater;
    checkerEnv.defaults = &defaults;
    checkerEnv.mainDomain = [] { return QStringLiteral("https://velmora.example"); };
    update::AppVersionChecker checker(checkerEnv);
    update::UpdateStatus status({&updater, &checker, {}, {}, {}, {}});
    update::UpdateStatus::setShared(&status);

    struct Scene {
        const char *name;
        const char *answer;
        const char *state;
        const char *qml;
    };
    // The size of the root rectangle also sets the size of the picture: 393x700 here, 393x200 for
    // the banner.
    const char *gate = "import QtQuick\nimport Velmora.Ui\nimport Velmora.Updates\n"
                       "Rectangle { width: 393; height: 700; color: Theme.groupedBackground\n"
                       "  Text { x: 24; y: 80; text: 'Главный экран'; font.pixelSize: 28; color: Theme.label }\n"
                       "  UpdateGate { anchors.fill: parent } }";
    const char *banner = "import QtQuick\nimport Velmora.Ui\nimport Velmora.Updates\n"
                         "Rectangle { width: 393; height: 200; color: Theme.groupedBackground\n"
                         "  UpdateBanner { x: 16; y: 16; width: 361 }\n"
                         "  UpdateProgressBlock { x: 24; y: 130; width: 345 } }";
    const char *blocking =
        R"({"update":{"update_mode":"blocking","update_link":"https://velmora.example/download",)"
        R"("update_message":"Эта версия больше не поддерживается. Обновите приложение, чтобы VPN продолжил работать."}})";
    // Scenes run in this order. The name becomes part of the file name, and the state must be one
    // that setState knows, or "idle" for none.
    const Scene scenes[] = {
        {"update-force-ready", blocking, "idle", gate},
        {"update-force-checking", blocking, "checking", gate},
        {"update-force-downloading", blocking, "downloading", gate},
        {"update-force-failed", blocking, "failed", gate},
        {"update-soft-screen", R"({"update":{"update_type":"soft_screen","update_title":"Вышла версия 3.2"}})", "idle",
         gate},
        {"update-banner-available", "{}", "available", banner},
        {"update-banner-downloading", "{}", "downloading", banner},
        {"update-banner-failed", "{}", "failed", banner},
    };

    // Eight scenes in two themes give 16 files when everything succeeds. The theme is set before
    // any view of the round exists.
    for (const bool dark : {false, true}) {
        ui::Theme::shared().setSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ui::Theme::shared().setReduceMotion(true);
        for (const Scene &scene : scenes) {
            // A neutral answer replaces the one left by the previous scene, so a blocking answer
            // does not carry over into the next picture.
            checker.handleVersionResponse(answer(R"({"update":{"update_mode":"other"}})"));
            checker.startCooldown();
            // Must come after startCooldown and before the scene's own answer, so that no stored
            // soft screen cooldown is found when that answer is handled.
            defaults.remove(QStringLiteral("softScreenUpdateCooldownUntil"));
            checker.handleVersionResponse(answer(scene.answer));
            setState(updater, QString::fromLatin1(scene.state));
            QQuickView view;
            // The kit goes into the engine before setData, since the QML is compiled there and
            // each view brings a new engine.
            ui::installKit(*view.engine());
            view.setColor(Qt::transparent);
            QQmlComponent component(view.engine());
            component.setData(scene.qml, QUrl(QStringLiteral("qrc:/shots/%1.qml").arg(scene.name)));
            // The result is null both when the QML has errors and when its root is not a visual
            // item.
            auto *root = qobject_cast<QQuickItem *>(component.create());
            if (!root) {
                qWarning("%s", qPrintable(component.errorString()));
                return 1;
            }
            view.setContent(QUrl(), &component, root);
            view.resize(int(root->width()), int(root->height()));
            view.show();
            // The grab needs a window that is really on screen; if it is not exposed before the
            // timeout, the run stops.
            if (!QTest::qWaitForWindowExposed(&view)) return 1;
            // Keeps the event loop running, unlike a plain sleep, so that bindings and frames can
            // settle before the grab.
            QTest::qWait(250);
            // The first scene in the light theme becomes update-force-ready-light.png in the
            // chosen folder.
            view.grabWindow().save(
                folder + QStringLiteral("/%1-%2.png").arg(QLatin1String(scene.name), dark ? "dark" : "light"));
        }
    }
    return 0;
}
