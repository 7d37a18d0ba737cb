// velmora-settings-shots FOLDER: writes PNGs of the Settings tab and of each of its sheets in
// light and dark, with fixed data. Run under a display (xvfb-run).

#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "settings/settingscontroller.h"
#include "settings/speedmeasurer.h"
#include "settings/speedtestcontroller.h"
#include "tunnel/netprofilestorage.h"
#include "ui/kit/theme.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/kit/uikit.h"
#include "testing/manualclock.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Feeds the real settings controllers canned answers and photographs their views in short-lived
// windows. For each colour scheme, main builds a fresh engine, clocks and controllers, publishes
// the controllers as context properties, and passes small QML snippets that use those names to
// shoot. The clocks are moved by hand before the first picture, which leaves one speed test
// untouched, one stopped early and one taken much further. A failed picture is counted and the
// rest are still taken; the exit code is 1 if the count is not zero.
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)

namespace {

using namespace settings;

// Fixed numbers on the manual clock.
class StillMeasurer final : public SpeedMeasurer {
public:
    QString serverHost() const override { return QStringLiteral("speed.velmora.app"); }
    QCoro::Task<std::optional<int>> ping() override { co_return 18; }
    // Reports one interim sample, then a different final figure, 96.4 and 118.3 here, without ever
    // suspending. Time passes only where the controller waits on its clock.
    QCoro::Task<std::optional<double>> download(std::function<void(double)> sample) override
    {
        sample(96.4);
        co_return 118.3;
    }
    QCoro::Task<std::optional<double>> upload(std::function<void(double)> sample) override
    {
        sample(41.7);
        co_return 63.9;
    }
    void abort() override {}
};

// Answers each question with a constant and turns each action into a no-op, so a controller has no
// outside effect through these hooks. `active` and `update` are captured by value because the
// lambdas outlive this call.
SettingsEnvironment stillEnvironment(bool active, update::AppUpdateState update = {})
{
    SettingsEnvironment env;
    env.isActive = [active] { return active; };
    env.hasMainConfig = [] { return true; };
    env.geoBypassEnabled = [] { return std::optional<bool>(true); };
    env.showsSubscriptionPanel = [] { return true; };
    env.isShareAvailable = [] { return true; };
    env.showsMoveButton = [] { return true; };
    env.shareURL = [] { return QStringLiteral("https://velmora.app/get"); };
    env.showsModeTab = [] { return false; };
    env.vendorID = [] { return QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"); };
    env.appVersion = [] { return QStringLiteral("3.1.0"); };
    env.showsCompany = [] { return false; };
    env.isConfigured = [] { return true; };
    env.isConnectedOrConnecting = [] { return false; };
    // A coroutine lambda cannot have its return type deduced, so it is spelled out here and in the
    // ones below.
    env.disconnect = []() -> QCoro::Task<> { co_return; };
    env.removeConfiguration = [](QString) -> QCoro::Task<bool> { co_return true; };
    env.refreshConfigured = []() -> QCoro::Task<> { co_return; };
    env.setSmartMode = [](bool) -> QCoro::Task<> { co_return; };
    env.toast = [](ui::OverlayToast) {};
    env.present = [](ui::OverlayDialog) {};
    env.copyText = [](const QString &) {};
    env.openLink = [](const QUrl &) { return true; };
    env.track = [](const QVariantMap &) {};
    env.trackSettingsAction = [](const QString &, const QString &) {};
    env.trackSmartModeToggle = [](bool) {};
    env.updateState = [update] { return update; };
    env.postponedVersion = [] { return std::nullopt; };
    return env;
}

// Runs the event loop while it waits, where a plain sleep would hold up timers, bindings and
// rendering.
void settle(int ms)
{
    QTest::qWait(ms);
}

// Compiles `body` as a QML document under the shared imports, shows it and saves the window's
// picture. Context properties that the snippet names must already be set on the engine. Returns
// false when the QML has errors, the window does not appear or the file cannot be written.
bool shoot(QQmlEngine &engine, const QByteArray &body, const QString &file, int height = 627)
{
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(&engine);
    // The URL only names the inline text in error messages and serves as the base for relative
    // references; nothing is loaded from it.
    component.setData("import QtQuick\nimport Velmora.Ui\nimport Velmora.Settings\n" + body, QUrl("qrc:/shot.qml"));
    if (!component.isReady()) {
        qWarning() << component.errors();
        return false;
    }
    QObject *root = component.create();
    view.setContent(QUrl(), &component, root);
    view.resize(352, height);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return false;
    // Exposed means only that the window is on screen; the extra wait lets the content finish
    // laying itself out.
    settle(700);
    const bool saved = view.grabWindow().save(file);
    delete root;
    return saved;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ui::installFont();
    const QString folder = app.arguments().value(1, QStringLiteral("shots"));
    QDir().mkpath(folder);
    // Set once for both schemes, before any view exists.
    ui::Theme::shared().setReduceMotion(true);

    // The editor shows the server's notice and a few local values.
    auto &store = platform::KeyValueStore::standard();
    // These go through the process-wide store because the editor's snippet below is given no
    // controller or values of its own.
    store.setBool(tunnel::netProfileKeys::access, true);
    store.setString(tunnel::netProfileKeys::backendDevice, QStringLiteral("obfuscation_mode=1\nemit_mtu_budget=1380"));
    store.setString(tunnel::netProfileKeys::backendPeer, QString());
    store.setString(tunnel::netProfileKeys::overridable, QStringLiteral("emit"));
    store.setString(tunnel::netProfileKeys::localDevice, QStringLiteral("timing_rekey=90-120\nmode_pool=0,3"));

    int failures = 0;
    for (const bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        ui::Theme::shared().setSetting(scheme);
        auto path = [&](const char *name) { return folder + QStringLiteral("/settings-%1-%2.png").arg(name, scheme); };

        // Locals are destroyed in reverse order, so the controllers go before the clocks they
        // point to, and the engine goes last.
        QQmlEngine engine;
        ui::installKit(engine);
        // One clock for each stage: on a shared clock, moving the finished test on would carry the
        // others along with it.
        platform::ManualClock clock;
        platform::ManualClock runningClock;
        platform::ManualClock doneClock;
        SettingsController freeUser(stillEnvironment(false), &clock);
        SettingsController activeUser(stillEnvironment(true), &clock);
        // 1048576 is a quarter of 4194304, so progress worked out from the two stands at 25
        // percent.
        SettingsController updatingUser(
            stillEnvironment(false, update::AppUpdateState::downloading("3.2.0", 1048576, 4194304)), &clock);
        auto measurer = std::make_shared<StillMeasurer>();
        // The factories all hand out the same measurer, which is fine because it keeps no state
        // between calls.
        SpeedTestController idle([measurer] { return measurer; }, &clock, &clock);
        SpeedTestController running([measurer] { return measurer; }, &runningClock, &runningClock);
        SpeedTestController done([measurer] { return measurer; }, &doneClock, &doneClock);
        running.startTest();
        done.startTest();
        // Small steps with a turn of the event loop before each let a test resume and set its next
        // wait before time moves again; one big jump would reach only the waits already set. The
        // running test's clock stops after 24 steps, at 2400, while the finished one's goes on to
        // 10000.
        for (int step = 0; step < 100; ++step) {
            settle(1);
            if (step < 24) runningClock.advance(platform::Duration(100));
            doneClock.advance(platform::Duration(100));
        }
        // The context stores bare pointers and takes no ownership. The names must match those in
        // the snippets below.
        engine.rootContext()->setContextProperty("freeUser", &freeUser);
        engine.rootContext()->setContextProperty("activeUser", &activeUser);
        engine.rootContext()->setContextProperty("updatingUser", &updatingUser);
        engine.rootContext()->setContextProperty("idleTest", &idle);
        engine.rootContext()->setContextProperty("runningTest", &running);
        engine.rootContext()->setContextProperty("doneTest", &done);

        // Wraps a view in a sheet that is already presented. With `full` the text reads
        // isFullHeight: true and also sets the detent to "full"; otherwise it is isFullHeight:
        // false alone.
        const auto sheet = [](const QByteArray &content, bool full) {
            return "Rectangle { color: Theme.groupedBackground\n BottomSheet { anchors.fill: parent; isPresented: "
                   "true; "
                   "isFullHeight: " +
                   QByteArray(full ? "true; detent: \"full\"" : "false") + "\n content: Component { " + content +
                   " } } }";
        };
        // shoot returns true on success, so the negation adds 1 for each picture that failed. In
        // the light scheme this one is saved as settings-tab-light.png.
        failures += !shoot(engine, "SettingsView { controller: freeUser }", path("tab"));
        failures += !shoot(engine, "SettingsView { controller: activeUser }", path("tab-active"));
        failures += !shoot(engine, "SettingsView { controller: updatingUser }", path("tab-update"));
        failures += !shoot(engine, sheet("AboutView { controller: freeUser }", false), path("about"));
        failures += !shoot(engine, sheet("AboutView { controller: activeUser }", true), path("about-active"));
        // Written out in full because this sheet takes its height from fitsContent, which the
        // helper above does not set.
        failures += !shoot(engine,
                           "Rectangle { color: Theme.groupedBackground\n BottomSheet { anchors.fill: parent; "
                           "isPresented: true; fitsContent: true\n content: Component { ShareOptionsSheet {} } } }",
                           path("share"));
        failures +=
            !shoot(engine, sheet("QRCodeDisplayView { downloadURL: \"https://velmora.app/get\" }", true), path("qr"));
        failures += !shoot(engine, sheet("NetProfileTuneView {}", true), path("editor"));
        failures += !shoot(engine, sheet("SpeedTestView { controller: idleTest }", true), path("speed-idle"));
        failures += !shoot(engine, sheet("SpeedTestView { controller: runningTest }", true), path("speed-running"));
        failures += !shoot(engine, sheet("SpeedTestView { controller: doneTest }", true), path("speed-done"));
    }
    return failures == 0 ? 0 : 1;
}
