// The settings page: the Settings tab and each of its sheets, with fixed data.
#include "shotwriter.h"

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

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace gallery::settingspage {

using namespace settings;

// Fixed numbers on the manual clock.
class StillMeasurer final : public SpeedMeasurer {
public:
    QString serverHost() const override { return QStringLiteral("speed.velmora.app"); }
    QCoro::Task<std::optional<int>> ping() override { co_return 18; }
    // Reports one sample and then returns the final figure. Nothing is awaited in between, so the
    // measurer adds no delay of its own and the pace of a test is left to the controller's clock.
    // upload() works the same way.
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

// Fills the hooks with constants and with actions that do nothing, so pressing a control in a
// pictured screen cannot disconnect, remove or open anything. Only the active flag and the update
// state differ between the fixture's users.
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
    // The co_return makes the empty body a coroutine, one that completes without waiting for
    // anything.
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
    // The update state is captured by value because the hook is called long after the parameter is
    // gone.
    env.updateState = [update] { return update; };
    env.postponedVersion = [] { return std::nullopt; };
    return env;
}

// What one scheme's pictures show: the controllers in fixed states, on their own engine.
struct Fixture {
    // Member order matters in this struct. The engine and the clocks come before the controllers,
    // which keep pointers to the clocks, so the controllers are destroyed first.
    QQmlEngine engine;
    // This clock is never advanced, which holds the settings controllers and the idle test at
    // their starting point. The running and done tests have a clock each because they must stop at
    // different moments.
    platform::ManualClock clock;
    platform::ManualClock runningClock;
    platform::ManualClock doneClock;
    SettingsController freeUser{stillEnvironment(false), &clock};
    SettingsController activeUser{stillEnvironment(true), &clock};
    // "ID устройства" pressed: the whole identifier.
    SettingsController fullIdUser{stillEnvironment(false), &clock};
    // An update under way, at 1048576 of 4194304, which is a quarter.
    SettingsController updatingUser{
        stillEnvironment(false, update::AppUpdateState::downloading("3.2.0", 1048576, 4194304)), &clock};
    // Shared by the three tests; each factory lambda holds its own reference. It has to be
    // declared above them, since their initialisers copy it.
    std::shared_ptr<StillMeasurer> measurer = std::make_shared<StillMeasurer>();
    SpeedTestController idle{[m = measurer] { return m; }, &clock, &clock};
    SpeedTestController running{[m = measurer] { return m; }, &runningClock, &runningClock};
    SpeedTestController done{[m = measurer] { return m; }, &doneClock, &doneClock};

    // Brings the controllers to their pictured states before any screen exists, so a screen finds
    // them already settled. Both tests are started first and then driven by hand through their
    // clocks.
    Fixture()
    {
        ui::installKit(engine);
        fullIdUser.toggleDeviceIDDisplay();
        running.startTest();
        done.startTest();
        // Time moves in small steps, and the short wait in each one runs the event loop so that
        // work queued by the previous step can proceed. One big jump would give the controllers no
        // chance to react in between.
        for (int step = 0; step < 100; ++step) {
            QTest::qWait(1);
            // The running test's clock moves for steps 0 to 23 only, 24 × 100 = 2400 in all, and
            // then stands still, freezing the test midway. The done test's clock gets all 100
            // steps, 10000 in all.
            if (step < 24) runningClock.advance(platform::Duration(100));
            doneClock.advance(platform::Duration(100));
        }
        // These names are the ones the scenes' QML uses, so they must match the text in scenes().
        // The engine gets bare pointers to members, so a Fixture has to stay where it was built.
        engine.rootContext()->setContextProperty("freeUser", &freeUser);
        engine.rootContext()->setContextProperty("activeUser", &activeUser);
        engine.rootContext()->setContextProperty("fullIdUser", &fullIdUser);
        engine.rootContext()->setContextProperty("updatingUser", &updatingUser);
        engine.rootContext()->setContextProperty("idleTest", &idle);
        engine.rootContext()->setContextProperty("runningTest", &running);
        engine.rootContext()->setContextProperty("doneTest", &done);
    }
};

// Wraps a view's QML source in a presented bottom sheet over the grouped background. The content
// is pasted in as text, so it must be one complete object such as "NetProfileTuneView {}". With
// full set, the sheet gets "isFullHeight: true" and also the "full" detent; otherwise just
// "isFullHeight: false".
QByteArray sheet(const QByteArray &content, bool full)
{
    return "Rectangle { color: Theme.groupedBackground\n BottomSheet { anchors.fill: parent; isPresented: "
           "true; "
           "isFullHeight: " +
           QByteArray(full ? "true; detent: \"full\"" : "false") + "\n content: Component { " + content + " } } }";
}

// The name is what the command line and show() match. The qml is one root object without imports,
// which makeScreen() puts in front.
struct Scene {
    const char *name;
    QByteArray qml;
};

// Built on the first call and shared from then on. The order counts: it is the order scenarios()
// reports, and the first entry is what the gallery window opens on when no scenario is named.
const QList<Scene> &scenes()
{
    static const QList<Scene> all = {
        {"settings-tab", "SettingsView { controller: freeUser }"},
        {"settings-tab-active", "SettingsView { controller: activeUser }"},
        {"settings-tab-full-id", "SettingsView { controller: fullIdUser }"},
        {"settings-tab-update", "SettingsView { controller: updatingUser }"},
        // A desktop without a tray: the switch its menu would hold.
        {"settings-tab-no-tray", "SettingsView { controller: freeUser\n loginItem: QtObject { property bool isEnabled: "
                                 "true\n function setEnabled(on) { isEnabled = on; return true }\n function refresh() "
                                 "{} } }"},
        {"settings-about", sheet("AboutView { controller: freeUser }", false)},
        {"settings-about-active", sheet("AboutView { controller: activeUser }", true)},
        {"settings-share", "Rectangle { color: Theme.groupedBackground\n BottomSheet { anchors.fill: parent; "
                           "isPresented: true; fitsContent: true\n content: Component { ShareOptionsSheet {} } } }"},
        {"settings-qr", sheet("QRCodeDisplayView { downloadURL: \"https://velmora.app/get\" }", true)},
        {"settings-editor", sheet("NetProfileTuneView {}", true)},
        {"settings-speed-idle", sheet("SpeedTestView { controller: idleTest }", true)},
        {"settings-speed-running", sheet("SpeedTestView { controller: runningTest }", true)},
        {"settings-speed-done", sheet("SpeedTestView { controller: doneTest }", true)},
    };
    return all;
}

// Makes each screen from its scene's source text on one window per fixture. A scheme change throws
// away the screen, the window and the fixture, so nothing made under the old scheme is carried
// over.
class SettingsPage final : public gallery::Page {
public:
    bool open() override
    {
        // Set before the fixture and any screen exist, so no screen starts out with full motion.
        ui::Theme::shared().setReduceMotion(true);
        // The editor shows the server's notice and a few local values.
        auto &store = platform::KeyValueStore::standard();
        // The values are written once and stay in the standard store, so fixtures rebuilt for
        // another scheme find them too.
        store.setBool(tunnel::netProfileKeys::access, true);
        store.setString(tunnel::netProfileKeys::backendDevice,
                        QStringLiteral("obfuscation_mode=1\nemit_mtu_budget=1380"));
        store.setString(tunnel::netProfileKeys::backendPeer, QString());
        store.setString(tunnel::netProfileKeys::overridable, QStringLiteral("emit"));
        store.setString(tunnel::netProfileKeys::localDevice, QStringLiteral("timing_rekey=90-120\nmode_pool=0,3"));
        m_fixture = std::make_unique<Fixture>();
        return true;
    }
    QStringList scenarios() const override
    {
        QStringList names;
        for (const Scene &scene : scenes())
            names << QString::fromLatin1(scene.name);
        return names;
    }
    // The screen and window must go before the fixture is replaced, because they live on the old
    // fixture's engine. The window is left null here, and the next show() makes one on the new
    // engine.
    void schemeChanged(const QString &) override
    {
        m_screen.reset();
        m_window.reset();
        m_fixture = std::make_unique<Fixture>();
    }
    void show(const QString &name) override
    {
        // The previous screen goes first, so two screens are never on the window together. It also
        // means that an unknown name, or a scene that fails to compile, leaves no screen, and
        // picture() then returns a null image instead of the earlier scenario.
        m_screen.reset();
        // A window on each fixture's engine, kept from one scenario to the next.
        if (!m_window) m_window = gallery::makeCanvasWindow(m_fixture->engine);
        for (const Scene &scene : scenes())
            if (name == QLatin1String(scene.name)) m_screen = makeScreen(scene.qml);
        gallery::place(m_screen.get(), m_window.get());
    }
    QImage picture(const QString &) override { return m_screen ? m_window->grabWindow() : QImage(); }
    // Null until the first show(), and again between a scheme change and the show() after it.
    QQuickWindow *window() const override { return m_window.get(); }

private:
    // Compiles one scene on the fixture's engine and creates it in the root context, where the
    // controllers' names resolve. Returns null when the source has errors or its root object is
    // not an item; the caller owns the result.
    std::unique_ptr<QQuickItem> makeScreen(const QByteArray &body)
    {
        QQmlComponent component(&m_fixture->engine);
        component.setData("import QtQuick\nimport Velmora.Ui\nimport Velmora.Settings\n" + body, QUrl("qrc:/shot.qml"));
        // Catches syntax errors and unknown types. The warning is the only place they are spelled
        // out, since open() has already succeeded by now.
        if (!component.isReady()) {
            qWarning() << component.errors();
            return nullptr;
        }
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(component.create()));
    }

    // The screen goes before its window, the window before the engine it was made in.
    std::unique_ptr<Fixture> m_fixture;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_screen;
};

} // namespace gallery::settingspage

std::unique_ptr<gallery::Page> gallery::makeSettingsPage()
{
    return std::make_unique<settingspage::SettingsPage>();
}
