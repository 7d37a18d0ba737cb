/*
 * Carries a VPN manager's reported outcomes through a presenter to overlay toasts, which are
 * collected for the test to compare. A test constructs FlowHarness, then calls make(), which
 * builds the manager from environment() and points the engine back at it. The extension manager
 * and the overlay center both schedule on the harness clock, so their delays pass when the test
 * advances it.
 */
#pragma once

// A connection manager wired to the system-extension fake (or the Linux layer), an extension
// manager reading a test bundle, and an overlay presenter on the manual clock.
#include "home/tunneloutcomepresenter.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/sysext/systemextensions.h"
#include "testing/fakesystemextensions.h"
#include "tunnel/systemextensionmanager.h"
#include "ui/overlay/overlaycenter.h"
#include "vpnmanagerharness.h"

#include <QDir>
#include <QTemporaryDir>

// Records the engine calls this flow makes and ends the server-change mode as the engine does.
class FlowEngine final : public health::SmartStatusEngineHooks {
public:
    QStringList calls;
    tunnel::VPNManager *manager = nullptr;
    void onConnected(bool) override {}
    void resetHealth(health::SmartStatusResetReason reason) override
    {
        calls << QStringLiteral("reset:") + health::word(reason);
    }
    void onServerChangeFinished(bool success) override
    {
        // The flag is logged as a number: success gives "finished:1", failure "finished:0".
        calls << QStringLiteral("finished:%1").arg(success);
        // The manager is null until make() sets it, and a mode that has already ended is not ended
        // twice.
        if (manager && manager->isServerChangeInProgress()) manager->setServerChangeInProgress(false);
    }
    void onForeground() override {}
    void onBackground() override {}
    void applyMainConfig(const api::MainConfig &, bool) override {}
    void setSawDisconnectedInProcess(bool) override {}
};

// An application bundle whose extension copy carries `version` (no Info.plist when empty).
inline void writeExtensionBundle(const QString &root, const QString &version)
{
    const QString dir = platform::sysext::bundledExtensionDirectory(root) + QStringLiteral("/Contents");
    QDir().mkpath(dir);
    // The Contents directory exists even then, so an empty version gives a bundle folder without a
    // readable version.
    if (version.isEmpty()) return;
    QFile f(dir + QStringLiteral("/Info.plist"));
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write the test bundle");
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.velmora.macos.tunnel</string>"
            "<key>CFBundleVersion</key><string>" +
            version.toUtf8() + "</string><key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>\n");
}

struct FlowHarness {
    Harness h;
    QTemporaryDir bundle;
    platform::sysext::FakeSystemExtensions fake;
    std::unique_ptr<tunnel::SystemExtensionManager> extensions;
    std::unique_ptr<ui::OverlayCenter> overlays;
    std::unique_ptr<home::TunnelOutcomePresenter> presenter;
    FlowEngine engine;
    QList<ui::OverlayToast> toasts;

    explicit FlowHarness(const QString &bundledVersion = QStringLiteral("42"),
                         platform::sysext::SystemExtensions *layer = nullptr)
    {
        writeExtensionBundle(bundle.path(), bundledVersion);
        // Kept equal to the version in the written plist, so the fake and the bundle on disk
        // agree.
        fake.bundled.bundleVersion = bundledVersion;
        tunnel::SystemExtensionEnvironment env;
        // A layer passed in is borrowed, not owned, and must outlive the extension manager; the
        // fake is then left out of the flow.
        env.extensions = layer ? layer : &fake;
        env.scheduler = &h.clock;
        env.bundleRoot = bundle.path();
        extensions = std::make_unique<tunnel::SystemExtensionManager>(env);
        ui::OverlayEnvironment overlayEnv;
        overlayEnv.scheduler = &h.clock;
        overlays = std::make_unique<ui::OverlayCenter>(overlayEnv);
        auto presenterEnv = h.presenterEnvironment();
        presenterEnv.overlays = overlays.get();
        presenter = std::make_unique<home::TunnelOutcomePresenter>(presenterEnv);
        QObject::connect(overlays.get(), &ui::OverlayCenter::toastChanged, [this] {
            // A change that leaves no toast adds nothing, so the list keeps earlier toasts in
            // order after they have gone.
            if (overlays->toast()) toasts << *overlays->toast();
        });
    }

    tunnel::VPNManager::Environment environment()
    {
        auto env = h.environment();
        env.engine = &engine;
        env.systemExtensions = extensions.get();
        env.report = [this](const tunnel::TunnelOutcome &outcome) { presenter->present(outcome); };
        env.osMajorVersion = [] { return 15; };
        // Looks up h.manager when called, because make() runs environment() before the manager
        // exists.
        env.ensureSystemExtensionActive = [this]() -> QCoro::Task<bool> {
            return h.manager->ensureSystemExtensionActive();
        };
        return env;
    }

    // Calling this again destroys the previous manager, so references returned earlier become
    // invalid.
    tunnel::VPNManager &make()
    {
        h.manager = std::make_unique<tunnel::VPNManager>(environment());
        // Set before settling, so a server change that finishes during those turns can already
        // clear the manager's mode.
        engine.manager = h.manager.get();
        settle();
        return *h.manager;
    }

    // Identifier and short version match the written plist, so only the bundle version differs:
    // copy("41") stands for another build than the default "42".
    static platform::sysext::ExtensionProperties copy(const QString &version)
    {
        return {QStringLiteral("com.velmora.macos.tunnel"), version, QStringLiteral("1.0.0"), false, false};
    }
};
