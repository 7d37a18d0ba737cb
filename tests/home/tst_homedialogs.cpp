/*
 * Checks the dialogs that HomeDialogs builds, first as plain OverlayDialog values and then, for
 * some of them, by running them through an OverlayCenter. The builders take callbacks, so the
 * tests pass lambdas that count or record calls and then trigger buttons to see which callback
 * runs and with what arguments. Where a center is used, it gets a ManualClock as its scheduler, so
 * time moves only when a test advances it. Each test builds its own data and shares no state with
 * the others.
 */
#include "home/homedialogs.h"
#include "platform/clock/clock.h"
#include "testing/manualclock.h"
#include "ui/overlay/overlaycenter.h"

#include <QTest>

using namespace home;
using namespace ui;

class TestHomeDialogs : public QObject {
    Q_OBJECT
private slots:
    void reconnectFailedAfterExtensionUpdate();
    void catalogueIdsAndFlags();
    void alertDialogButtons();
    void alertPresentDialogs();
};

void TestHomeDialogs::reconnectFailedAfterExtensionUpdate()
{
    int retries = 0;
    // The lambda holds retries by reference, so the counter shows exactly when the retry callback
    // runs; building the dialog must not run it.
    const OverlayDialog d = HomeDialogs::sysextUpdateReconnectFailed([&] { ++retries; });
    QCOMPARE(d.id, QString("sysext_update_reconnect_failed"));
    QCOMPARE(d.title, QString("Не удалось переподключиться"));
    QCOMPARE(d.message,
             std::optional<QString>("Обновление установлено, но VPN не поднялся. Попробуйте включить его снова."));
    QCOMPARE(d.icon, std::optional<OverlayDialogIcon>(OverlayDialogIcon::badge("arrow.triangle.2.circlepath")));
    QVERIFY(!d.link);
    QCOMPARE(d.buttonLayout, OverlayDialogLayout::Automatic);
    QVERIFY(d.dismissOnTapOutside);
    QVERIFY(!d.opaqueCard);
    QCOMPARE(d.priority, qint64(0));
    QCOMPARE(d.buttons.size(), 2);
    QCOMPARE(d.buttons[0].title, QString("Повторить"));
    QCOMPARE(d.buttons[0].role, OverlayDialogRole::Normal);
    QCOMPARE(d.buttons[1].title, QString("Позже"));
    QCOMPARE(d.buttons[1].role, OverlayDialogRole::Cancel);
    for (const auto &b : d.buttons)
        QVERIFY(!b.isPlain && !b.isProminent && !b.keepsDialogOpen);
    // The cancel button carries no callback, so closing through it cannot start a retry.
    QVERIFY(!d.buttons[1].action);

    // Through the presenter: "Позже" (also a click outside) only closes; "Повторить" closes and
    // retries.
    platform::ManualClock clock;
    OverlayEnvironment env;
    env.scheduler = &clock;
    OverlayCenter center(env);
    center.present(d);
    // dialog() is dereferenced right after present(), so the center must show the first dialog at
    // once, without waiting for the clock.
    center.handle(center.dialog()->cancelButton());
    QVERIFY(!center.dialog());
    QCOMPARE(retries, 0);
    // The same dialog is presented a second time, so the clock is moved 400 ms past the close
    // first; anything the center scheduled within that time is due before the next present().
    clock.advance(std::chrono::milliseconds(400));
    center.present(d);
    center.handle(center.dialog()->buttons[0]);
    QVERIFY(!center.dialog());
    QCOMPARE(retries, 1);
}

void TestHomeDialogs::catalogueIdsAndFlags()
{
    // id, stays on a click outside, priority, message
    const auto noop = [] {};
    // The three switch_block rows take their id from the caller, while the other ids are fixed by
    // the builder. The boolean is compared with dismissOnTapOutside, so true means a click outside
    // closes the dialog.
    const QList<std::tuple<OverlayDialog, QString, bool, qint64>> rows = {
        {HomeDialogs::homeKeyError(std::nullopt, "T", noop), "home_key_error", true, 0},
        {HomeDialogs::homeVPNPermission(noop, noop), "home_vpn_permission", false, 0},
        {HomeDialogs::homePushWaiting(noop), "home_push_waiting", false, 0},
        {HomeDialogs::noInternet("switch_block", noop), "switch_block", true, 10},
        {HomeDialogs::serverUnreachable("switch_block", noop, noop), "switch_block", true, 10},
        {HomeDialogs::wrongClock("switch_block", noop, noop), "switch_block", true, 10},
        {HomeDialogs::homePushDenied(noop, noop), "home_push_denied", true, 0},
    };
    for (const auto &[d, id, tapOutside, priority] : rows) {
        QCOMPARE(d.id, id);
        QCOMPARE(d.dismissOnTapOutside, tapOutside);
        QCOMPARE(d.priority, priority);
    }
    // With std::nullopt as the first argument the message falls back to a default text.
    QCOMPARE(HomeDialogs::homeKeyError(std::nullopt, "T", noop).message,
             std::optional<QString>("Не удалось получить VPN ключ"));
    QCOMPARE(HomeDialogs::homePushDenied(noop, noop).buttonLayout, OverlayDialogLayout::Vertical);
    QVERIFY(HomeDialogs::serverUnreachable("x", noop, noop).link);
    QVERIFY(HomeDialogs::homePushWaiting(noop).buttons[0].isPlain);

    // Two blocked-switch dialogs for one condition leave one on screen.
    platform::ManualClock clock;
    OverlayCenter center({&clock, {}, {}, {}, {}});
    // Both dialogs have the id switch_block and priority 10. The second present() neither replaces
    // the first, whose title stays, nor waits in the queue.
    center.present(HomeDialogs::noInternet("switch_block", noop));
    center.present(HomeDialogs::serverUnreachable("switch_block", noop, noop));
    QCOMPARE(center.dialog()->title, QString("Нет интернета"));
    QVERIFY(center.dialogQueue().isEmpty());
}

void TestHomeDialogs::alertDialogButtons()
{
    api::InfoAlert alert;
    alert.title = "Заголовок";
    alert.link = "https://example.com/alert";
    const auto entry = [](std::optional<QString> text, std::optional<QString> fn, std::optional<QString> link = {}) {
        return api::InfoAlertDialogButton{std::move(text), std::move(fn), std::move(link)};
    };
    QList<std::pair<QString, std::optional<QString>>> calls;
    // The recorder keeps a reference to calls, so the list must outlive every dialog whose actions
    // are run.
    const HomeDialogs::AlertAction record = [&](const QString &fn, const std::optional<QString> &link) {
        calls.append({fn, link});
    };

    // Blank texts give no buttons, and a dialog without buttons gets "Понятно".
    alert.dialogButtons = QList<api::InfoAlertDialogButton>{entry(" \n", "review"), entry(std::nullopt, "x")};
    // The first entry has a function but only whitespace as text, the second has no text at all,
    // so both are dropped and the fallback button is the only one left. The index 2 becomes the id
    // suffix.
    OverlayDialog d = HomeDialogs::infoAlertDialog(alert, 2, record);
    QCOMPARE(d.id, QString("infoalert_dialog_2"));
    QCOMPARE(d.title, QString("Заголовок"));
    QCOMPARE(d.buttons.size(), 1);
    QCOMPARE(d.buttons[0].title, QString("Понятно"));
    QCOMPARE(d.buttons[0].role, OverlayDialogRole::Cancel);

    // Three cases in one list: "close" becomes a cancel button without an action, " review " is
    // trimmed before it reaches the callback, and "redirect" brings its own link. The review entry
    // has no link, so it receives alert.link instead.
    alert.dialogButtons = QList<api::InfoAlertDialogButton>{entry("Закрыть", "close"), entry("Отзыв", " review "),
                                                            entry("Сайт", "redirect", "https://example.com/b")};
    d = HomeDialogs::infoAlertDialog(alert, 0, record);
    QCOMPARE(d.buttons.size(), 3);
    QCOMPARE(d.buttons[0].role, OverlayDialogRole::Cancel);
    QVERIFY(!d.buttons[0].action);
    // Only buttons 1 and 2 are run; button 0 has an empty action, and calling an empty
    // std::function would throw.
    d.buttons[1].action();
    d.buttons[2].action();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0], std::make_pair(QString("review"), std::optional<QString>("https://example.com/alert")));
    QCOMPARE(calls[1], std::make_pair(QString("redirect"), std::optional<QString>("https://example.com/b")));
}

void TestHomeDialogs::alertPresentDialogs()
{
    api::InfoAlert alert;
    // An empty title counts as missing and gives "Внимание"; the button text is left unset and
    // gives "OK".
    alert.presentTitle = "";
    // The unclosed bracket makes the host invalid, so no usable QUrl results. The button still has
    // an action that can be called, but it must not reach the opener.
    alert.presentButtonLink = "http://[bad";
    QList<QUrl> opened;
    OverlayDialog d = HomeDialogs::infoAlertRedirectPresent(alert, [&](const QUrl &u) { opened << u; });
    QCOMPARE(d.title, QString("Внимание"));
    QCOMPARE(d.buttons[0].title, QString("OK"));
    d.buttons[0].action();
    QVERIFY(opened.isEmpty());
    alert.presentButtonLink = "https://example.com/p";
    // The link is changed before the dialog is built again, and this time the opener receives
    // exactly one URL.
    HomeDialogs::infoAlertRedirectPresent(alert, [&](const QUrl &u) { opened << u; }).buttons[0].action();
    QCOMPARE(opened, QList<QUrl>{QUrl("https://example.com/p")});
    // This variant takes no opener: its single button just closes the dialog, yet is drawn as
    // prominent.
    d = HomeDialogs::infoAlertPresent(alert);
    QCOMPARE(d.buttons.size(), 1);
    QCOMPARE(d.buttons[0].role, OverlayDialogRole::Cancel);
    QVERIFY(d.buttons[0].isProminent);
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestHomeDialogs)
#include "tst_homedialogs.moc"
