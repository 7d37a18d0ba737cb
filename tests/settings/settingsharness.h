/*
 * Builds a settings controller whose environment is a set of lambdas over plain fields: a test
 * sets a field to choose what the controller is told, and reads the recording lists to see what it
 * did. The lambdas look at the fields when called, so a change made in the middle of a test counts
 * from the next call. Disconnecting, removing and mode switching wait on the harness clock and
 * finish only once the test has advanced it. The key-value stores outlive a harness, so the
 * constructor resets the entries it depends on before the controller is made.
 */
#pragma once

// The Settings tab over fakes of everything it reads and calls; waits run on the manual clock.
#include "platform/defaults/keyvaluestore.h"
#include "settings/settingscontroller.h"
#include "settingstestsupport.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/manualclock.h"

#include <QUrl>
#include <QVariantMap>

namespace settingstest {

using namespace settings;
using namespace ui;
using platform::ManualClock;

// The lambdas capture this, so a harness has to stay at the address where it was built.
struct Harness {
    ManualClock clock;
    bool active = false;
    // Unset is a third answer beside true and false, and it is the one a new harness gives.
    std::optional<bool> geoBypass;
    bool modeTab = false;
    bool panel = false;
    bool shareAvailable = true;
    bool moveButton = false;
    bool configured = true;
    bool connected = false;
    bool removeSucceeds = true;
    QString clipboard;
    QStringList calls;
    QList<QVariantMap> tracked;
    QList<OverlayToast> toasts;
    QList<OverlayDialog> dialogs;
    QList<QUrl> opened;
    update::AppUpdateState updateState;
    std::optional<QString> postponedVersion;
    // Declared last so that it is destroyed first, while the clock and the fields its callbacks
    // use still exist.
    std::unique_ptr<SettingsController> controller;

    // A fresh harness forgets the stored choices unless it stands for a restart.
    explicit Harness(bool restart = false)
    {
        // With restart set, the choice saved through an earlier harness survives; the two entries
        // below are reset either way.
        if (!restart) platform::KeyValueStore::standard().remove(QStringLiteral("smartModeSuppressAgitation"));
        platform::KeyValueStore::standard().remove(QStringLiteral("cachedTelegramURL"));
        platform::KeyValueStore::group().setBool(QStringLiteral("ruBypassEnabled"), true);
        SettingsEnvironment env;
        env.isActive = [this] { return active; };
        env.hasMainConfig = [] { return true; };
        env.geoBypassEnabled = [this] { return geoBypass; };
        env.showsSubscriptionPanel = [this] { return panel; };
        env.isShareAvailable = [this] { return shareAvailable; };
        env.showsMoveButton = [this] { return moveButton; };
        env.shareURL = [] { return QStringLiteral("https://example.net/get"); };
        env.showsModeTab = [this] { return modeTab; };
        env.vendorID = [] { return QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"); };
        env.appVersion = [] { return QStringLiteral("3.1.0"); };
        env.isConfigured = [this] { return configured; };
        env.isConnectedOrConnecting = [this] { return connected; };
        // The call is recorded at once, but connected stays true until the clock has moved 100 ms,
        // so a test can look at the state in between.
        env.disconnect = [this]() -> QCoro::Task<> {
            calls << "disconnect";
            co_await platform::sleepFor(platform::Duration(100), {}, clock);
            connected = false;
        };
        // A failed removal takes the same 100 ms and leaves configured true.
        env.removeConfiguration = [this](QString reason) -> QCoro::Task<bool> {
            calls << "remove " + reason;
            co_await platform::sleepFor(platform::Duration(100), {}, clock);
            if (removeSucceeds) configured = false;
            co_return removeSucceeds;
        };
        env.refreshConfigured = [this]() -> QCoro::Task<> {
            calls << "refresh";
            co_return;
        };
        env.setSmartMode = [this](bool smart) -> QCoro::Task<> {
            calls << (smart ? "smart" : "full");
            co_await platform::sleepFor(platform::Duration(200), {}, clock);
        };
        env.toast = [this](OverlayToast t) { toasts << t; };
        env.present = [this](OverlayDialog d) { dialogs << d; };
        env.copyText = [this](const QString &text) { clipboard = text; };
        env.openLink = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        env.track = [this](const QVariantMap &p) { tracked << p; };
        env.trackSettingsAction = [this](const QString &k, const QString &v) {
            tracked << QVariantMap{{"key", k}, {"value", v}};
        };
        // The flag is recorded as the text "true" or "false", so tests compare strings, not
        // booleans.
        env.trackSmartModeToggle = [this](bool on) { tracked << QVariantMap{{"enabled", on ? "true" : "false"}}; };
        env.updateState = [this] { return updateState; };
        env.postponedVersion = [this] { return postponedVersion; };
        env.checkForUpdates = [this] { calls << "check"; };
        env.startDirectUpdate = [this] { calls << "direct"; };
        env.installAvailableUpdate = [this] { calls << "install"; };
        env.retryUpdate = [this] { calls << "retry"; };
        controller = std::make_unique<SettingsController>(env, &clock);
    }

    // Runs a dialog's button as the overlay would.
    void press(const QString &title)
    {
        // Needs at least one dialog to have been presented and looks only at the latest. A title
        // that matches no button does nothing, so check the effect of the press as well.
        for (const auto &b : dialogs.last().buttons)
            if (b.title == title && b.action) b.action();
    }
};

} // namespace settingstest
