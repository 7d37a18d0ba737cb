/*
 * Drives an OverlayCenter on a hand-advanced clock and checks which dialog and toast it shows,
 * which ones wait, and what it signals. The queue and timing rules sit in a table of small
 * scripts: scenarios() turns each step into a call on the centre or the clock and compares the
 * string from describe() with the next expected one. The other tests cover button actions, the
 * main window, announcements, animation curves, calls from another thread, and the dialog and
 * toast values themselves. Dismiss-everything goes through the process-wide notification hub, not
 * through a method of the centre.
 */
#include "platform/clock/clock.h"
#include "platform/notify/notificationhub.h"
#include "testing/manualclock.h"
#include "ui/overlay/overlaycenter.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace ui;
using namespace std::chrono_literals;

namespace {

// Tests rely on the button order: buttons[0] is OK and buttons[1] is Cancel. The OK action
// captures the log pointer, not the list, so the list must outlive every copy of the button. With
// a null log OK runs silently, and Cancel carries no action at all.
OverlayDialog dialogNamed(const QString &id, qint64 priority = 0, QStringList *log = nullptr)
{
    OverlayDialog d;
    d.id = id;
    d.title = id;
    d.priority = priority;
    d.buttons = {OverlayDialogButton(QStringLiteral("OK"), OverlayDialogRole::Normal,
                                     [log, id] {
                                         if (log) *log << "ok:" + id;
                                     }),
                 OverlayDialogButton(QStringLiteral("Cancel"), OverlayDialogRole::Cancel)};
    return d;
}

// Whether a duration is present picks the kind: none gives a progress toast that stays until
// replaced or hidden, any value gives a timed Info toast. The optional is tested for presence, so
// 0.0 would still count as timed.
OverlayToast toastNamed(const QString &id, std::optional<double> duration)
{
    OverlayToast t;
    t.id = id;
    t.text = "text " + id;
    t.style = duration ? OverlayToastStyle::Info : OverlayToastStyle::Progress;
    t.duration = duration;
    return t;
}

// The environment keeps only the clock's address, so each test declares its clock before the
// centre and the clock is destroyed after it. Tests that need further hooks set them on the
// returned value before building the centre.
OverlayCenter::Environment onClock(platform::ManualClock &clock)
{
    OverlayCenter::Environment env;
    env.scheduler = &clock;
    return env;
}

// Flattens the visible state into one comparable line, with "-" for an empty slot. The queue is
// listed in waiting order and leaves out the dialog on screen: a shown with b waiting gives
// "dialog=a queue=b toast=- suspended=-".
QString describe(const OverlayCenter &c)
{
    QStringList queue;
    for (const auto &d : c.dialogQueue())
        queue << d.id;
    return QStringLiteral("dialog=%1 queue=%2 toast=%3 suspended=%4")
        .arg(c.dialog() ? c.dialog()->id : "-", queue.isEmpty() ? "-" : queue.join(','),
             c.toast() ? c.toast()->id : "-", c.suspendedProgressToast() ? c.suspendedProgressToast()->id : "-");
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table, so the two names must stay paired.
class TestOverlayCenter : public QObject {
    Q_OBJECT
private slots:
    void scenarios_data();
    void scenarios();
    void buttonPresses();
    void actionPresentingADialogShowsItAtOnce();
    void mainWindowComesForward_data();
    void mainWindowComesForward();
    void announcesToastsAndPicksCurves();
    void requestsFromOtherThreadsKeepTheirOrder();

    void toastEquality_data();
    void toastEquality();
    void readyMadeToasts();
    void cancelButtonIsTheFirstOfRoleCancel();
};

// Steps: "d:ID:P" presents a dialog of priority P; "dismiss"; "withdraw:ID" is dismissDialog(id);
// "t:ID:S" shows a toast of S seconds, "p:ID" a progress toast; "hide:ID", "hideAll";
// "+MS" advances the clock; "all" posts the dismiss-everything notification.
// Each "=" step checks the state at that point against the next expectation in order.
void TestOverlayCenter::scenarios_data()
{
    // A row needs exactly as many expected strings as it has "=" steps; scenarios() fails on a
    // surplus of either.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("id already on screen is dropped")
        << QStringList{"d:a:0", "d:a:10", "="} << QStringList{"dialog=a queue=- toast=- suspended=-"};
    QTest::newRow("id already queued is dropped")
        << QStringList{"d:a:0", "d:b:0", "d:b:5", "="} << QStringList{"dialog=a queue=b toast=- suspended=-"};
    // The first check comes before any time has passed: with nothing queued, a dialog presented
    // during the pause goes up at once. The second shows that the end of that pause leaves it
    // alone.
    QTest::newRow("same id again during the pause after its dismissal")
        << QStringList{"d:a:0", "dismiss", "d:a:0", "=", "+400", "="}
        << QStringList{"dialog=a queue=- toast=- suspended=-", "dialog=a queue=- toast=- suspended=-"};
    // x stays up because it was there first. Of the rest, h2 (10) goes behind h1 (10) but ahead of
    // z1 (0), and top (20) goes ahead of them all.
    QTest::newRow("priority order, equal priorities in arrival order")
        << QStringList{"d:x:0", "d:h1:10", "d:z1:0", "d:z2:0", "d:h2:10", "d:z3:0", "d:top:20", "="}
        << QStringList{"dialog=x queue=top,h1,h2,z1,z2,z3 toast=- suspended=-"};
    // Pins the pause between dialogs at 400 ms from both sides: nothing is up at 399, and b is up
    // one millisecond later.
    QTest::newRow("higher priority arriving while one is shown waits for it")
        << QStringList{"d:a:0", "d:b:10", "=", "dismiss", "+399", "=", "+1", "="}
        << QStringList{"dialog=a queue=b toast=- suspended=-", "dialog=- queue=b toast=- suspended=-",
                       "dialog=b queue=- toast=- suspended=-"};
    QTest::newRow("timed toast while a dialog is up is never shown")
        << QStringList{"d:a:0", "t:x:2", "=", "dismiss", "+400", "="}
        << QStringList{"dialog=a queue=- toast=- suspended=-", "dialog=- queue=- toast=- suspended=-"};
    // Unlike a timed toast, a progress toast sent under a dialog is kept in the suspended slot,
    // and its return waits for the same 400 ms.
    QTest::newRow("progress toast sent during a dialog comes after the pause")
        << QStringList{"d:a:0", "p:x", "dismiss", "+399", "=", "+1", "="}
        << QStringList{"dialog=- queue=- toast=- suspended=x", "dialog=- queue=- toast=x suspended=-"};
    // Queued dialogs go before the suspended toast: the first pause brings up b, and only the
    // second, with the queue empty, brings back x.
    QTest::newRow("progress toast steps aside for every queued dialog")
        << QStringList{"p:x", "d:a:0", "d:b:0", "=", "dismiss", "+400", "=", "dismiss", "+400", "="}
        << QStringList{"dialog=a queue=b toast=- suspended=x", "dialog=b queue=- toast=- suspended=x",
                       "dialog=- queue=- toast=x suspended=-"};
    QTest::newRow("timed toast on screen is gone for good when a dialog arrives")
        << QStringList{"t:x:2", "d:a:0", "=", "dismiss", "+400", "="}
        << QStringList{"dialog=a queue=- toast=- suspended=-", "dialog=- queue=- toast=- suspended=-"};
    // The 400 ms pause belongs to dialogs. When y's two seconds end, x is back in the same
    // millisecond.
    QTest::newRow("timed toast over a progress toast, which comes back")
        << QStringList{"p:x", "t:y:2", "=", "+1999", "=", "+1", "="}
        << QStringList{"dialog=- queue=- toast=y suspended=x", "dialog=- queue=- toast=y suspended=x",
                       "dialog=- queue=- toast=x suspended=-"};
    // z replaces y on screen and also clears x from the suspended slot. Advancing past y's old end
    // time shows that its timer neither removes z nor revives x.
    QTest::newRow("second progress toast replaces the first for good")
        << QStringList{"p:x", "t:y:2", "p:z", "=", "+2000", "="}
        << QStringList{"dialog=- queue=- toast=z suspended=-", "dialog=- queue=- toast=z suspended=-"};
    // x would end at 2000 ms, but y replaces it at 1000 with its own end at 4000. The checks fall
    // at 2000, where x's old task must not take y down, then at 3999 and 4000.
    QTest::newRow("hide task of a replaced toast does nothing")
        << QStringList{"t:x:2", "+1000", "t:y:3", "+1000", "=", "+1999", "=", "+1", "="}
        << QStringList{"dialog=- queue=- toast=y suspended=-", "dialog=- queue=- toast=y suspended=-",
                       "dialog=- queue=- toast=- suspended=-"};
    // 0.25 s must become 250 ms; cutting the duration to whole seconds would end the toast at
    // once.
    QTest::newRow("fractional durations")
        << QStringList{"t:x:0.25", "+249", "=", "+1", "="}
        << QStringList{"dialog=- queue=- toast=x suspended=-", "dialog=- queue=- toast=- suspended=-"};
    QTest::newRow("hiding a suspended toast while a dialog is up")
        << QStringList{"p:x", "d:a:0", "hide:x", "=", "dismiss", "+400", "="}
        << QStringList{"dialog=a queue=- toast=- suspended=-", "dialog=- queue=- toast=- suspended=-"};
    // A hide that doesn't match must not cancel the running timer either, or x would still be up
    // after 2000 ms.
    QTest::newRow("hiding by another id leaves the toast and its timer")
        << QStringList{"t:x:2", "hide:zz", "=", "+2000", "="}
        << QStringList{"dialog=- queue=- toast=x suspended=-", "dialog=- queue=- toast=- suspended=-"};
    QTest::newRow("hiding a timed toast brings the progress toast back")
        << QStringList{"p:x", "t:y:2", "hide:y", "="} << QStringList{"dialog=- queue=- toast=x suspended=-"};
    // Hiding without an id empties both the visible and the suspended slot, so x doesn't return
    // the way it does when only y is hidden.
    QTest::newRow("hiding every toast") << QStringList{"p:x", "t:y:2", "hideAll", "=", "+2000", "="}
                                        << QStringList{"dialog=- queue=- toast=- suspended=-",
                                                       "dialog=- queue=- toast=- suspended=-"};
    // The extra 400 ms shows that an unknown id doesn't start a pause that would move b forward.
    QTest::newRow("withdrawing an unknown id changes nothing")
        << QStringList{"d:a:0", "d:b:0", "withdraw:zz", "=", "+400", "="}
        << QStringList{"dialog=a queue=b toast=- suspended=-", "dialog=a queue=b toast=- suspended=-"};
    QTest::newRow("withdrawing the shown dialog: the next after the pause")
        << QStringList{"d:a:0", "d:b:0", "withdraw:a", "+399", "=", "+1", "="}
        << QStringList{"dialog=- queue=b toast=- suspended=-", "dialog=b queue=- toast=- suspended=-"};
    QTest::newRow("withdrawing a queued dialog") << QStringList{"d:a:0", "d:b:0", "d:c:0", "withdraw:b", "="}
                                                 << QStringList{"dialog=a queue=c toast=- suspended=-"};
    // Clears the shown dialog, the queue and the suspended toast together. The later check proves
    // that nothing was left for a pause to bring up.
    QTest::newRow("dismissing everything")
        << QStringList{"p:x", "d:a:0", "d:b:0", "all", "=", "+400", "="}
        << QStringList{"dialog=- queue=- toast=- suspended=-", "dialog=- queue=- toast=- suspended=-"};
}

void TestOverlayCenter::scenarios()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    platform::ManualClock clock;
    OverlayCenter center(onClock(clock));
    int checked = 0;
    for (const QString &step : steps) {
        // Steps without a colon give a single part, so parts[1] and parts[2] may be read only in
        // branches whose step form supplies them.
        const QStringList parts = step.split(':');
        if (step == "=") {
            // QVERIFY returns from the test on failure, so expected.at() is not reached with an
            // index past the end.
            QVERIFY(checked < expected.size());
            QCOMPARE(describe(center), expected.at(checked++));
        } else if (parts[0] == "d") {
            center.present(dialogNamed(parts[1], parts[2].toLongLong()));
        } else if (step == "dismiss") {
            center.dismissDialog();
        } else if (parts[0] == "withdraw") {
            center.dismissDialog(parts[1]);
        } else if (parts[0] == "t") {
            center.show(toastNamed(parts[1], parts[2].toDouble()));
        } else if (parts[0] == "p") {
            center.show(toastNamed(parts[1], std::nullopt));
        } else if (parts[0] == "hide") {
            center.hideToast(parts[1]);
        } else if (step == "hideAll") {
            center.hideToast();
        } else if (step.startsWith('+')) {
            // mid(1) drops the plus sign, so "+1999" advances by 1999 ms.
            clock.advance(std::chrono::milliseconds(step.mid(1).toLongLong()));
        } else if (step == "all") {
            platform::NotificationHub::shared().post(dismissAllModals);
        } else {
            // A mistyped step fails the row; skipping it would let the row pass without testing
            // what it says.
            QFAIL(qPrintable("unknown step " + step));
        }
        // Holds after every step, not only at "=": a dialog and a toast are never on screen
        // together.
        QVERIFY(!(center.toast() && center.dialog()));
    }
    // Catches a row that lists more expectations than it has checks.
    QCOMPARE(checked, expected.size());
}

void TestOverlayCenter::buttonPresses()
{
    platform::ManualClock clock;
    OverlayCenter center(onClock(clock));
    QStringList log;

    // A plain button closes the dialog first, then runs its action.
    center.present(dialogNamed("a", 0, &log));
    // A copy, because the dialog that owns the button is gone after the press. Only the copy gets
    // the new action, so the log below also shows that handle() runs the action of the button it
    // is given: the stored one would have written "ok:a".
    OverlayDialogButton ok = center.dialog()->buttons.first();
    ok.action = [&] { log << QString("ok, dialog %1").arg(center.dialog() ? "up" : "gone"); };
    center.handle(ok);
    QCOMPARE(log, QStringList{"ok, dialog gone"});
    QVERIFY(!center.dialog());

    // A cancel without a cancel button still closes the dialog.
    clock.advance(400ms);
    // The 400 ms before each new dialog let the pause from the previous dismissal run out, so each
    // section starts from an idle centre.
    center.present(dialogNamed("b"));
    center.handle(std::nullopt);
    QVERIFY(!center.dialog());

    // A button that keeps the dialog open puts it in its working state, in which every press,
    // a click outside and a cancel request do nothing, until its owner closes the dialog.
    clock.advance(400ms);
    OverlayDialog c = dialogNamed("c", 0, &log);
    c.buttons[0].keepsDialogOpen = true;
    // With an empty action the press only switches the dialog to its working state, and the log
    // stays empty unless something else runs.
    c.buttons[0].action = {};
    center.present(c);
    // Drops the line left by the first section, so the isEmpty() check below speaks only for this
    // dialog.
    log.clear();
    center.handle(center.dialog()->buttons[0]);
    QVERIFY(center.dialogWorking());
    center.handle(center.dialog()->buttons[0]);
    // Cancel would normally close the dialog, so finding c still up afterwards shows that the
    // working state blocks it.
    center.handle(center.dialog()->cancelButton());
    center.handle(std::nullopt);
    QCOMPARE(center.dialog()->id, QString("c"));
    QVERIFY(log.isEmpty());
    // A direct dismissal is not held back by the working state and also resets it, so the next
    // dialog starts fresh.
    center.dismissDialog();
    QVERIFY(!center.dialogWorking());
    QVERIFY(!center.dialog());

    // The owner may also let the user press again.
    clock.advance(400ms);
    center.present(c);
    center.handle(center.dialog()->buttons[0]);
    center.setDialogWorking(false);
    center.handle(center.dialog()->cancelButton());
    QVERIFY(!center.dialog());

    // Dismiss-everything clears the working state too.
    clock.advance(400ms);
    center.present(c);
    center.handle(center.dialog()->buttons[0]);
    platform::NotificationHub::shared().post(dismissAllModals);
    QVERIFY(!center.dialogWorking());
    QVERIFY(!center.dialog());

    // Nothing on screen: a press does nothing.
    center.handle(ok);
}

void TestOverlayCenter::actionPresentingADialogShowsItAtOnce()
{
    platform::ManualClock clock;
    OverlayCenter center(onClock(clock));
    OverlayDialog first = dialogNamed("first");
    // The action runs after first has closed, so second finds the screen free and goes up without
    // the pause.
    first.buttons[0].action = [&] { center.present(dialogNamed("second")); };
    center.present(first);
    center.handle(center.dialog()->buttons[0]);
    QCOMPARE(describe(center), QString("dialog=second queue=- toast=- suspended=-"));
    clock.advance(400ms); // the pending pause finds a dialog on screen
    QCOMPARE(describe(center), QString("dialog=second queue=- toast=- suspended=-"));
}

void TestOverlayCenter::mainWindowComesForward_data()
{
    // The state travels as an int and is cast back to the enum in the test. Only Hidden and
    // Miniaturised expect the window to be brought forward.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("shown");
    QTest::newRow("none") << int(MainWindowState::None) << false;
    QTest::newRow("hidden") << int(MainWindowState::Hidden) << true;
    QTest::newRow("miniaturised") << int(MainWindowState::Miniaturised) << true;
    QTest::newRow("visible") << int(MainWindowState::Visible) << false;
}

void TestOverlayCenter::mainWindowComesForward()
{
    QFETCH(int, state);
    QFETCH(bool, shown);
    platform::ManualClock clock;
    int shows = 0;
    auto env = onClock(clock);
    env.mainWindow = [&] { return MainWindowState(state); };
    env.showMainWindow = [&] { ++shows; };
    OverlayCenter center(env);
    center.present(dialogNamed("a"));
    center.present(dialogNamed("b")); // queued behind a: still brought forward
    // One call for each accepted dialog, shown or queued, hence 2.
    QCOMPARE(shows, shown ? 2 : 0);
    center.present(dialogNamed("a")); // dropped: the window is left alone
    center.present(dialogNamed("b"));
    QCOMPARE(shows, shown ? 2 : 0);
}

void TestOverlayCenter::announcesToastsAndPicksCurves()
{
    platform::ManualClock clock;
    // The hooks capture these flags by reference and read them on each call, so changing a flag
    // below affects the centre already built.
    bool reduceMotion = false;
    bool screenReader = true;
    auto env = onClock(clock);
    env.reduceMotion = [&] { return reduceMotion; };
    env.screenReaderRunning = [&] { return screenReader; };
    OverlayCenter center(env);
    QSignalSpy announced(&center, &OverlayCenter::announcementRequested);
    QSignalSpy toastChanges(&center, &OverlayCenter::toastChanged);
    QSignalSpy dialogChanges(&center, &OverlayCenter::dialogChanged);

    center.show(toastNamed("x", std::nullopt));
    center.show(toastNamed("y", 2.0));
    clock.advance(2s); // x comes back and is announced again
    // Three announcements: x when shown, y over it, and x again when y's two seconds are up. Index
    // 2 is therefore the repeat of x.
    QCOMPARE(announced.size(), 3);
    QCOMPARE(announced.at(2).at(0).toString(), QString("text x"));
    QCOMPARE(toastChanges.last().at(0).value<OverlayAnimation>(), OverlayAnimation::forToast(false));
    QCOMPARE(OverlayAnimation::forToast(false).response, 0.35);
    QCOMPARE(OverlayAnimation::forToast(false).dampingFraction, 0.8);

    // Set before the dialog arrives, which also pushes x aside, so the latest toast and dialog
    // signals both carry the reduced-motion curve.
    reduceMotion = true;
    center.present(dialogNamed("a")); // no dialog is announced
    QCOMPARE(announced.size(), 3);
    const auto easeInOut = OverlayAnimation{OverlayAnimation::Curve::EaseInOut, 0, 0, 0.2};
    QCOMPARE(toastChanges.last().at(0).value<OverlayAnimation>(), easeInOut);
    QCOMPARE(dialogChanges.last().at(0).value<OverlayAnimation>(), easeInOut);
    // Switched back before the dismissal, so closing the dialog uses the dialog spring (0.4,
    // 0.82), which differs from the toast one (0.35, 0.8).
    reduceMotion = false;
    center.dismissDialog();
    QCOMPARE(dialogChanges.last().at(0).value<OverlayAnimation>(),
             (OverlayAnimation{OverlayAnimation::Curve::Spring, 0.4, 0.82, 0}));
    clock.advance(400ms); // the suspended progress toast returns and is announced
    QCOMPARE(announced.size(), 4);

    screenReader = false;
    center.show(toastNamed("z", 2.0));
    QCOMPARE(announced.size(), 4);
}

void TestOverlayCenter::requestsFromOtherThreadsKeepTheirOrder()
{
    platform::ManualClock clock;
    OverlayCenter center(onClock(clock));
    // The static calls below take no centre, so the shared one must be set before the worker
    // starts.
    OverlayCenter::setShared(&center);
    std::thread worker([] {
        for (const char *id : {"a", "b", "c"})
            OverlayCenter::presentFromAnyThread(dialogNamed(QString::fromLatin1(id)));
        OverlayCenter::showFromAnyThread(toastNamed("p", std::nullopt));
    });
    // After the join all four requests have been made, but this thread has not yet run its event
    // loop, so the next check must find no dialog.
    worker.join();
    QVERIFY(!center.dialog()); // nothing happens on the calling thread
    // QTRY_COMPARE keeps processing events until the state matches or time runs out, which lets
    // the requests arrive. Equal priorities leave b and c in sending order.
    QTRY_COMPARE(describe(center), QString("dialog=a queue=b,c toast=- suspended=p"));
    // The centre is a local, so the shared pointer is cleared before it goes out of scope.
    OverlayCenter::setShared(nullptr);
}

void TestOverlayCenter::toastEquality_data()
{
    QTest::addColumn<bool>("equal");
    QTest::addColumn<std::function<void(OverlayToast &)>>("change");
    using Change = std::function<void(OverlayToast &)>;
    // Two std::function values can't be compared with each other, so actions count as equal when
    // their titles match.
    QTest::newRow("other handler, same title") << true << Change([](OverlayToast &t) { t.action->handler = [] {}; });
    QTest::newRow("other action title") << false << Change([](OverlayToast &t) { t.action->title = "Другое"; });
    QTest::newRow("no action") << false << Change([](OverlayToast &t) { t.action.reset(); });
    QTest::newRow("haptic") << false << Change([](OverlayToast &t) { t.haptic = !t.haptic; });
    QTest::newRow("no duration") << false << Change([](OverlayToast &t) { t.duration.reset(); });
    QTest::newRow("duration") << false << Change([](OverlayToast &t) { t.duration = 3.0; });
    QTest::newRow("icon colour") << false << Change([](OverlayToast &t) { t.iconColor = QColor(Qt::red); });
    QTest::newRow("icon") << false << Change([](OverlayToast &t) { t.icon = "xmark"; });
    QTest::newRow("style") << false << Change([](OverlayToast &t) { t.style = OverlayToastStyle::Warning; });
    QTest::newRow("text") << false << Change([](OverlayToast &t) { t.text += "!"; });
    QTest::newRow("id") << false << Change([](OverlayToast &t) { t.id = "other"; });
}

void TestOverlayCenter::toastEquality()
{
    QFETCH(bool, equal);
    QFETCH(std::function<void(OverlayToast &)>, change);
    // The starting toast has a duration and an action so that rows resetting or dereferencing them
    // have something to change. Its 2.0 s and Info style differ from the values the rows assign.
    OverlayToast a = toastNamed("x", 2.0);
    a.action = OverlayToastAction{"Открыть", [] {}};
    OverlayToast b = a;
    change(b);
    QCOMPARE(a == b, equal);
}

void TestOverlayCenter::readyMadeToasts()
{
    const OverlayToast s = OverlayToast::success("Готово", false);
    const OverlayToast e = OverlayToast::error("Ошибка", true);
    const OverlayToast i = OverlayToast::info("Инфо");
    QCOMPARE(s.style, OverlayToastStyle::Success);
    QCOMPARE(e.style, OverlayToastStyle::Error);
    QCOMPARE(i.style, OverlayToastStyle::Info);
    QCOMPARE(s.haptic, false);
    QCOMPARE(e.haptic, true);
    QCOMPARE(i.haptic, true);
    for (const auto &t : {s, e, i}) {
        QCOMPARE(t.duration, std::optional<double>(2.0));
        QVERIFY(!t.action && !t.icon && !t.iconColor);
        // fromString() gives a null id for text it can't parse but accepts either letter case, so
        // the upper-case form needs its own check.
        QVERIFY(!QUuid::fromString(t.id).isNull());
        QCOMPARE(t.id, t.id.toUpper());
    }
    // The texts and the factory are the same, so only the generated ids can tell these two apart.
    QVERIFY(OverlayToast::info("Инфо") != OverlayToast::info("Инфо")); // fresh ids
}

void TestOverlayCenter::cancelButtonIsTheFirstOfRoleCancel()
{
    OverlayDialog d;
    d.buttons = {OverlayDialogButton("Да"), OverlayDialogButton("Удалить", OverlayDialogRole::Destructive)};
    // Destructive does not count as cancel, so a dialog without the Cancel role has no cancel
    // button.
    QVERIFY(!d.cancelButton());
    d.buttons << OverlayDialogButton("Нет", OverlayDialogRole::Cancel)
              << OverlayDialogButton("Закрыть", OverlayDialogRole::Cancel);
    QCOMPARE(d.cancelButton()->title, QString("Нет"));
    // Index 2 is the first of the two Cancel buttons. Comparing ids, which are distinct even when
    // none is given, shows that it is that very button and not just one with the same title.
    QCOMPARE(d.cancelButton()->id, d.buttons[2].id);
    QVERIFY(d.buttons[0].id != d.buttons[1].id);
}

QTEST_GUILESS_MAIN(TestOverlayCenter)
#include "tst_overlaycenter.moc"
