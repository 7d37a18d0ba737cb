/*
 * Drives a settings screen controller through a harness whose fields stand in for the state of the
 * app and whose lists record what the controller did: calls, tracked events, dialogs, toasts,
 * clipboard text and opened addresses. A test sets the fields, calls a method as the screen would,
 * moves a manual clock by hand and compares the records. Delays are therefore exact and cost no
 * real time, but nothing timed happens until the clock is advanced. Row flags are taken when the
 * screen appears or refreshes, so fields behind them must be set before that call. Some tests also
 * write to the shared key-value stores, which the controller reads.
 */
#include "platform/defaults/keyvaluestore.h"
#include "settings/settingscontroller.h"
#include "settingsharness.h"
#include "tunnel/netprofilestorage.h"
#include "ui/overlay/overlaycenter.h"
#include "update/appupdater.h"
#include "testing/manualclock.h"

#include <QSignalSpy>
#include <QtTest>

using namespace settings;
using namespace ui;
using platform::ManualClock;

using settingstest::Harness;
using update::AppUpdateState;
// Lets the test-data tables hold this type in a QVariant. It has to stand before the first
// addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(AppUpdateState)

class TestSettingsController : public QObject {
    Q_OBJECT
private slots:
    void rows_data()
    {
        // The second row changes both modeTab and panel against the first, and both the smart and
        // the subscription row drop out. The third keeps panel on, yet an active user sees only
        // the speed test.
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("modeTab");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<QString>("expected"); // the rows shown, in the screen's order
        QTest::newRow("free user") << false << false << true << "smart transfer subscription share telegram";
        QTest::newRow("modes tab shown") << false << true << false << "transfer share telegram";
        QTest::newRow("active") << true << false << true << "speed";
    }
    void rows()
    {
        QFETCH(bool, active);
        QFETCH(bool, modeTab);
        QFETCH(bool, panel);
        QFETCH(QString, expected);
        Harness h;
        h.active = active;
        h.modeTab = modeTab;
        h.panel = panel;
        // On in each data row, so the transfer row missing for an active user is due to the active
        // state and not to this flag.
        h.moveButton = true;
        // Takes the snapshot that the visibility getters below report, so the fields above must be
        // set first.
        h.controller->handleAppear();
        auto &c = *h.controller;
        QStringList shown;
        // The order of the names comes from this array, so the comparison proves which rows are
        // visible, not where the screen places them.
        const std::pair<const char *, bool> rows[] = {{"smart", c.smartModeRowVisible()},
                                                      {"transfer", c.transferRowVisible()},
                                                      {"subscription", c.subscriptionRowVisible()},
                                                      {"speed", c.speedTestRowVisible()},
                                                      {"share", c.shareRowVisible()},
                                                      {"telegram", c.telegramRowVisible()}};
        for (const auto &[name, visible] : rows)
            if (visible) shown << name;
        QCOMPARE(shown.join(' '), expected);
        // The screen event is the second one tracked. value() gives an empty map when the list is
        // shorter, so a missing event fails the comparison instead of stopping on a bad index.
        QCOMPARE(h.tracked.value(1), (QVariantMap{{"screen", "settings"}}));
    }

    void updateRow_data()
    {
        QTest::addColumn<AppUpdateState>("state");
        QTest::addColumn<bool>("postponed"); // an update put off earlier, version 2.4.1
        QTest::addColumn<QString>("value");  // empty: the section is hidden
        QTest::addColumn<QString>("tap");    // what a tap starts, if anything
        const auto available = AppUpdateState::available("2.5.0", "t", "m", "b", true);
        // A postponed version fills the row only when the updater is idle. The checking and
        // up-to-date rows below also have one and stay hidden, and the ready row shows its own
        // 2.5.0.
        QTest::newRow("postponed") << AppUpdateState::idle() << true << "Доступно: 2.4.1"
                                   << "check";
        QTest::newRow("idle") << AppUpdateState::idle() << false << ""
                              << "";
        QTest::newRow("checking") << AppUpdateState::checking() << true << ""
                                  << "";
        QTest::newRow("up to date") << AppUpdateState::upToDate() << true << ""
                                    << "";
        QTest::newRow("available") << available << false << "Доступно: 2.5.0"
                                   << "direct";
        // Without a version the text loses its colon as well, rather than ending in an empty one.
        QTest::newRow("available, no version")
            << AppUpdateState::available("", "t", "m", "b", true) << false << "Доступно"
            << "direct";
        // 1048576 of 4194304 bytes is 0.25, shown as 25 %. A tap does nothing while the download
        // runs.
        QTest::newRow("download, a quarter")
            << AppUpdateState::downloading("2.5.0", 1048576, 4194304) << false << "Загрузка 25 %"
            << "";
        // A total of 0 means the size is not known, so no percentage is worked out and the text
        // stands alone.
        QTest::newRow("download, no size yet") << AppUpdateState::downloading("2.5.0", 5000, 0) << false << "Загрузка…"
                                               << "";
        // The progress of 0.4 is not shown; only a download displays a percentage.
        QTest::newRow("extracting") << AppUpdateState::extracting("2.5.0", 0.4) << false << "Подготовка…"
                                    << "";
        QTest::newRow("ready") << AppUpdateState::readyToInstall("2.5.0") << true << "Готово: 2.5.0"
                               << "install";
        QTest::newRow("failed") << AppUpdateState::failed("x") << false << "Ошибка"
                                << "retry";
        QTest::newRow("installing") << AppUpdateState::installing() << false << "Обновляем…"
                                    << "";
    }
    void updateRow()
    {
        QFETCH(AppUpdateState, state);
        QFETCH(bool, postponed);
        QFETCH(QString, value);
        QFETCH(QString, tap);
        Harness h;
        h.updateState = state;
        if (postponed) h.postponedVersion = QStringLiteral("2.4.1");
        // One column serves two checks: the section is visible exactly when the expected text is
        // not empty. The state was set after the controller was built and no refresh is called, so
        // these getters do not depend on the row snapshot.
        QCOMPARE(h.controller->updateSectionVisible(), !value.isEmpty());
        QCOMPARE(h.controller->updateRowValue(), value);
        h.controller->handleUpdateRowTap();
        // The whole list is compared, so a tap on a hidden or busy row must start nothing, and any
        // other tap exactly one action.
        QCOMPARE(h.calls, tap.isEmpty() ? QStringList() : QStringList{tap});
    }

    // The application's updater drives the row of a screen built on the live services.
    void updateRowFollowsTheUpdater()
    {
        platform::ManualClock clock;
        update::AppUpdater::Environment env;
        env.scheduler = &clock;
        update::AppUpdater updater(env);
        // Must come before the controller is built, because a controller made without arguments
        // takes its updater from here.
        update::AppUpdater::setShared(&updater);
        {
            // The inner scope ends the controller before the shared updater is cleared and
            // destroyed, so it never outlives what it listens to.
            SettingsController controller;
            QSignalSpy changed(&controller, &SettingsController::changed);
            QVERIFY(!controller.updateSectionVisible());
            updater.beginDownload([] {});
            updater.setExpectedLength(4194304);
            updater.addReceivedBytes(2097152);
            // Three updater calls must bring at least three signals. The lower bound leaves room
            // for extra ones.
            QVERIFY(changed.count() >= 3);
            // 2097152 of 4194304 bytes is one half.
            QCOMPARE(controller.updateRowValue(), QStringLiteral("Загрузка 50 %"));
        }
        // The updater lives on this function's stack, so the shared pointer has to be cleared
        // before it dies or later tests would reach a dead object.
        update::AppUpdater::setShared(nullptr);
    }

    void flagsFollowRefreshesOnly()
    {
        Harness h;
        h.controller->handleAppear();
        QVERIFY(h.controller->shareRowVisible());
        QVERIFY(!h.controller->netProfileRowVisible());
        // Both sources change here, one in the harness and one in the store, and the two checks
        // that follow must still see the old snapshot.
        h.shareAvailable = false;
        platform::KeyValueStore::standard().setBool(tunnel::netProfileKeys::access, true);
        QVERIFY(h.controller->shareRowVisible());
        QVERIFY(!h.controller->netProfileRowVisible());
        // Takes a new snapshot, so both rows flip together.
        h.controller->refreshFromMainConfig();
        QVERIFY(!h.controller->shareRowVisible());
        QVERIFY(h.controller->netProfileRowVisible());

        // A row still on screen after access was withdrawn opens nothing.
        platform::KeyValueStore::standard().setBool(tunnel::netProfileKeys::access, false);
        // Opening reads the access flag at the moment of the tap, not the snapshot: the row still
        // counts as visible here, yet no sheet opens. Once access is back, the next call opens the
        // sheet without a refresh.
        h.controller->openNetProfileEditor();
        QCOMPARE(h.controller->openSheet(), QString());
        platform::KeyValueStore::standard().setBool(tunnel::netProfileKeys::access, true);
        h.controller->openNetProfileEditor();
        QCOMPARE(h.controller->openSheet(), QStringLiteral("netProfile"));
    }

    void switchingSmartModeOffAsksFirst()
    {
        Harness h;
        // Only a request to switch off raises the warning. Nothing is changed until one of its
        // buttons is pressed.
        h.controller->smartModeToggled(false);
        QCOMPARE(h.dialogs.size(), 1);
        QCOMPARE(h.dialogs[0].id, QStringLiteral("settings_smart_mode_disable"));
        QVERIFY(h.controller->smartModeOn()); // springs back
        QCOMPARE(h.calls, QStringList());

        h.press("Оставить");
        QCOMPARE(h.tracked.last(), (QVariantMap{{"choice", "keep"}}));
        QCOMPARE(h.calls, QStringList());

        h.controller->smartModeToggled(false);
        h.press("Выключить");
        // The switch and the cooldown are already updated before the clock moves, while the call
        // itself is looked for 100 ms later.
        QVERIFY(!h.controller->smartModeOn());
        QVERIFY(h.controller->smartModeCooldown());
        QCOMPARE(h.tracked.last(), (QVariantMap{{"enabled", "false"}}));
        advance(h.clock, 100);
        QCOMPARE(h.calls, QStringList{"full"});
        // Disabled until 1.5 s after the change (0.2 s) has finished.
        advance(h.clock, 1550);
        // Time since the press is 100 + 1550 = 1650 ms, just short of the 200 + 1500 = 1700 ms at
        // which the change settles. The next 100 ms reach 1750 and pass it.
        QVERIFY(h.controller->smartModeCooldown());
        h.controller->smartModeToggled(true); // ignored while settling
        advance(h.clock, 100);
        QVERIFY(!h.controller->smartModeCooldown());
        // The list still holds one entry, which proves the toggle made during the cooldown was
        // dropped and not queued for later.
        QCOMPARE(h.calls, QStringList{"full"});

        // Switching on never asks.
        h.controller->smartModeToggled(true);
        // Two dialogs came from the two requests to switch off; this one adds none.
        QCOMPARE(h.dialogs.size(), 2);
        advance(h.clock, 100);
        QCOMPARE(h.calls, (QStringList{"full", "smart"}));
    }

    // A button of the warning acts even while an earlier change settles; the switch stays off
    // limits until 1.5 s after the last change has finished.
    void theWarningsButtonsActWhileAChangeSettles_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("turn off") << "Выключить";
        QTest::newRow("do not ask again") << "Больше не показывать";
    }
    void theWarningsButtonsActWhileAChangeSettles()
    {
        QFETCH(QString, button);
        Harness h;
        h.controller->smartModeToggled(false); // the warning is up
        // Starts the first change at 0 ms. The warning opened above stays up, so its buttons can
        // still be pressed.
        h.controller->smartModeToggled(true);  // meanwhile the stored mode moved: a change runs
        advance(h.clock, 100);
        QVERIFY(h.controller->smartModeCooldown());
        // Pressed at 100 ms, while the first change still has 100 ms to run. The second change
        // must follow it, which gives the order smart, then full.
        h.press(button);
        QVERIFY(!h.controller->smartModeOn());
        advance(h.clock, 200);
        QCOMPARE(h.calls, (QStringList{"smart", "full"}));
        // The first change settled at 1.7 s, the second settles at 1.8 s.
        advance(h.clock, 1450);
        // The clock stands at 100 + 200 + 1450 = 1750 ms: past the end of the first cooldown but
        // before that of the second. A cooldown not extended by the second change would fail here.
        QVERIFY(h.controller->smartModeCooldown());
        advance(h.clock, 100);
        QVERIFY(!h.controller->smartModeCooldown());
    }

    // The share row, the About row and the subscription screen report events without parameters.
    void reportsWithoutParameters_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("share row") << "share";
        QTest::newRow("about row") << "about";
        QTest::newRow("subscription screen") << "service";
    }
    void reportsWithoutParameters()
    {
        QFETCH(QString, trigger);
        Harness h;
        if (trigger == "share")
            h.controller->openShareOptions();
        else if (trigger == "about")
            h.controller->openPlainSheet("about");
        else
            h.controller->reportSubscriptionScreen();
        // Exactly one event with an empty parameter map. handleAppear is not called, so the
        // screen's own event does not join the list.
        QCOMPARE(h.tracked, QList<QVariantMap>{QVariantMap()});
    }

    void dontAskAgainIsRemembered()
    {
        {
            Harness h;
            h.controller->smartModeToggled(false);
            h.press("Больше не показывать");
            QCOMPARE(h.tracked.first(), (QVariantMap{{"choice", "dont_ask"}}));
            advance(h.clock, 100);
            QCOMPARE(h.calls, QStringList{"full"});
        }
        // A new screen (as after a restart) reads the stored choice.
        Harness again(true);
        // With the choice stored, the same request goes straight to the change: no dialog, and the
        // call arrives within 100 ms.
        again.controller->smartModeToggled(false);
        QCOMPARE(again.dialogs.size(), 0);
        advance(again.clock, 100);
        QCOMPARE(again.calls, QStringList{"full"});
    }

    void aModeChangeElsewhereOnlyMovesTheSwitch()
    {
        Harness h;
        QSignalSpy changed(h.controller.get(), &SettingsController::changed);
        // Writes the stored mode directly, as another part of the app would, without going through
        // the controller's toggle.
        platform::KeyValueStore::group().setBool(QStringLiteral("ruBypassEnabled"), false);
        QVERIFY(changed.count() > 0);
        QVERIFY(!h.controller->smartModeOn());
        // Gives queued work a chance to run first; otherwise the empty lists below could merely
        // mean that it was too early.
        settleEvents();
        QCOMPARE(h.dialogs.size(), 0);
        QCOMPARE(h.calls, QStringList());
    }

    void deletingTheKey_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("toast");
        QTest::newRow("disconnected") << false << true << QStringList{"remove settings_delete", "refresh"}
                                      << "VPN ключ удалён";
        QTest::newRow("connected") << true << true << QStringList{"disconnect", "remove settings_delete", "refresh"}
                                   << "VPN ключ удалён";
        // The refresh follows a failed removal too; only the toast tells the outcomes apart.
        QTest::newRow("removal fails") << false << false << QStringList{"remove settings_delete", "refresh"}
                                       << "Не удалось удалить VPN ключ. Попробуйте ещё раз.";
    }
    void deletingTheKey()
    {
        QFETCH(bool, connected);
        QFETCH(bool, succeeds);
        QFETCH(QStringList, calls);
        QFETCH(QString, toast);
        Harness h;
        h.connected = connected;
        h.removeSucceeds = succeeds;
        h.controller->requestDeleteKey();
        QVERIFY(h.controller->showDeleteKeyConfirm());
        h.controller->confirmDeleteKey();
        QVERIFY(!h.controller->showDeleteKeyConfirm());
        // Lets the deletion start without moving the clock, so the busy state can be seen before
        // the removal finishes.
        settleEvents();
        QVERIFY(h.controller->isDeletingKey());
        // Checked before the clock moves, so the event is the same whether the removal later
        // succeeds or fails.
        QCOMPARE(h.tracked.last(), (QVariantMap{{"key", "vpn_key"}, {"value", "deleted"}}));
        if (connected) {
            // The removal waits half a second after the disconnect.
            advance(h.clock, 550);
            // At 550 ms the disconnect is still alone in the list. The 200 ms below bring the
            // total to 750, by which time the removal and the refresh are done.
            QCOMPARE(h.calls, QStringList{"disconnect"});
        }
        // Without a connection there is no disconnect to wait for, and these 200 ms are enough
        // alone.
        advance(h.clock, 200);
        QCOMPARE(h.calls, calls);
        QVERIFY(!h.controller->isDeletingKey());
        QCOMPARE(h.toasts.size(), 1);
        QCOMPARE(h.toasts[0].text, toast);
        QCOMPARE(h.toasts[0].style, succeeds ? OverlayToastStyle::Success : OverlayToastStyle::Error);
    }

    void noKeyNoDeletion()
    {
        Harness h;
        h.configured = false;
        // With no key configured the request does not even open the confirmation.
        h.controller->requestDeleteKey();
        QVERIFY(!h.controller->showDeleteKeyConfirm());
        // A confirmation that arrives after the key went does nothing.
        h.controller->confirmDeleteKey();
        // Longer than the 750 ms the slowest deletion above is given, so a deletion started by
        // mistake would show up in the calls.
        advance(h.clock, 1000);
        QCOMPARE(h.calls, QStringList());
        QVERIFY(h.tracked.isEmpty());
    }

    void deviceID()
    {
        Harness h;
        QCOMPARE(h.controller->deviceIDText(), QStringLiteral("0A1B2C3D..."));
        // Copied while the short form is displayed: the clipboard gets the whole identifier, not
        // the eight characters and dots on screen.
        h.controller->copyDeviceID();
        QCOMPARE(h.clipboard, QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
        QCOMPARE(h.toasts.last().text, QStringLiteral("ID скопирован"));
        h.controller->toggleDeviceIDDisplay();
        QCOMPARE(h.controller->deviceIDText(), QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
        QCOMPARE(h.tracked.last(), (QVariantMap{{"key", "device_id_display"}, {"value", "full"}}));
        // The event names the form now shown, so switching back reports truncated.
        h.controller->toggleDeviceIDDisplay();
        QCOMPARE(h.tracked.last(), (QVariantMap{{"key", "device_id_display"}, {"value", "truncated"}}));
    }

    void sharing()
    {
        Harness h;
        h.controller->openShareOptions();
        QCOMPARE(h.controller->openSheet(), QStringLiteral("shareOptions"));
        // Closes the choice sheet at once and opens the next one 300 ms later. In between no sheet
        // is open: still none at 250 ms, the QR sheet at 300.
        h.controller->chooseQRCode();
        QCOMPARE(h.controller->openSheet(), QString());
        advance(h.clock, 250);
        QCOMPARE(h.controller->openSheet(), QString());
        advance(h.clock, 50);
        QCOMPARE(h.controller->openSheet(), QStringLiteral("qr"));
        // Reports the closing as the view would, so the next part starts with no sheet open.
        h.controller->sheetClosed("qr");

        // The desktop has no sharing picker: the link is copied and the user told.
        h.controller->openShareOptions();
        h.controller->chooseShareLink();
        QCOMPARE(h.controller->openSheet(), QString());
        // The copy waits the same 300 ms after the choice sheet closes, so the clipboard and the
        // toast are checked only then.
        advance(h.clock, 300);
        QCOMPARE(h.clipboard, QStringLiteral("https://example.net/get"));
        QCOMPARE(h.toasts.last().text, QStringLiteral("Ссылка скопирована"));
    }

    void telegram_data()
    {
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QUrl>("opened");
        QTest::newRow("none") << QString() << sitePages::support();
        // A space in the host and a broken percent escape make this text unusable as an address,
        // so it is treated like a missing one.
        QTest::newRow("invalid") << "http://exa mple/%zz" << sitePages::support();
        QTest::newRow("cached") << "https://t.me/velmora" << QUrl("https://t.me/velmora");
    }
    void telegram()
    {
        QFETCH(QString, cached);
        QFETCH(QUrl, opened);
        Harness h;
        // The first data row writes nothing, which tests an absent entry rather than an empty one.
        if (!cached.isEmpty()) platform::KeyValueStore::standard().setString("cachedTelegramURL", cached);
        h.controller->openTelegramChannel();
        QCOMPARE(h.opened, QList<QUrl>{opened});
        QCOMPARE(h.tracked.last(), (QVariantMap{{"target", "telegram"}}));
        // The table takes its expected address from the same function, so it would agree with
        // whatever that returns. These two checks pin the path and the scheme independently.
        QCOMPARE(sitePages::support().path(), QStringLiteral("/support"));
        QCOMPARE(sitePages::support().scheme(), QStringLiteral("https"));
    }
};

// Creates the application object, then runs the private slots in the order they are declared, once
// for each row of the matching _data slot.
QTEST_MAIN(TestSettingsController)
#include "tst_settingscontroller.moc"
