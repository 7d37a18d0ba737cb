// The overlay host view over a real presenter: the card's button order and layouts, Escape and
// Return (the focused button's, else the dialog's default), the working state and its limit, clicks outside the card,
// the queue shown in order, and toasts with their timing and action.
#include "kitscene.h"
#include "platform/clock/clock.h"
#include "testing/manualclock.h"
#include "ui/kit/focusnavigator.h"
#include "ui/kit/overlayhostmodel.h"
#include "ui/kit/theme.h"
#include "ui/overlay/overlaycenter.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QScopeGuard>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)

using namespace ui;
using namespace kittest;
using namespace std::chrono_literals;

namespace {

OverlayDialogButton button(const QString &title, OverlayDialogRole role, QStringList *log)
{
    return OverlayDialogButton(title, role, [log, title] { *log << title; });
}

// A dialog whose buttons have these titles and roles (n normal, d destructive, c cancel); each
// button's action writes its title to `log`.
OverlayDialog dialogWith(const QString &id, const QStringList &titles, const QStringList &roles, QStringList *log)
{
    OverlayDialog d;
    d.id = id;
    d.title = id;
    for (int i = 0; i < titles.size(); ++i)
        d.buttons << button(titles[i],
                            roles[i] == "c"   ? OverlayDialogRole::Cancel
                            : roles[i] == "d" ? OverlayDialogRole::Destructive
                                              : OverlayDialogRole::Normal,
                            log);
    return d;
}

// The host over the whole window, with content beneath that counts the clicks reaching it.
struct Host {
    platform::ManualClock clock;
    OverlayCenter center{OverlayEnvironment{&clock, {}, {}, [] { return false; }, [] { return false; }}};
    std::unique_ptr<Scene> scene;
    OverlayHostModel *model = nullptr;

    Host()
    {
        scene = std::make_unique<Scene>(R"(Item {
            width: 352; height: 627
            property int contentClicks: 0
            property alias host: host
            MouseArea { anchors.fill: parent; onClicked: parent.contentClicks++ }
            OverlayHostView { id: host; objectName: "host" } })");
        model = scene->root()->property("host").value<QObject *>()->property("model").value<OverlayHostModel *>();
        model->setCenter(&center);
        model->setScheduler(&clock);
        model->setClock(&clock);
    }
    QQuickItem *item(const QString &name) const { return scene->item(name); }
    QQuickItem *button(int index) const { return item(QStringLiteral("dialogButton_%1").arg(index)); }
    int contentClicks() const { return scene->prop("contentClicks").toInt(); }
    void settle() { QTest::qWait(30); }
};

} // namespace

class TestOverlayHost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Theme::shared().setReduceMotion(true); }

    // Which buttons stand where: row or stack, and their order.
    void buttonArrangement_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("roles"); // n normal, d destructive, c cancel
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QString>("expectedLayout");
        QTest::addColumn<QStringList>("order"); // left to right or top to bottom
        QTest::newRow("normal and cancel side by side")
            << QStringList{"Да", "Отмена"} << QStringList{"n", "c"} << false << "row" << QStringList{"Отмена", "Да"};
        QTest::newRow("the same stacked on request")
            << QStringList{"Да", "Отмена"} << QStringList{"n", "c"} << true << "stack" << QStringList{"Да", "Отмена"};
        QTest::newRow("three buttons always stack")
            << QStringList{"Один", "Отмена", "Два"} << QStringList{"n", "c", "d"} << false << "stack"
            << QStringList{"Один", "Два", "Отмена"};
        QTest::newRow("two normal: the first on the right")
            << QStringList{"A", "B"} << QStringList{"n", "n"} << false << "row" << QStringList{"B", "A"};
        QTest::newRow("long titles stack")
            << QStringList{"Переподключиться к серверу", "Оставить как есть сейчас"} << QStringList{"n", "c"} << false
            << "stack" << QStringList{"Переподключиться к серверу", "Оставить как есть сейчас"};
        QTest::newRow("a second cancel is not drawn") << QStringList{"Закрыть", "Ещё закрыть"} << QStringList{"c", "c"}
                                                      << false << "row" << QStringList{"Закрыть"};
    }

    void buttonArrangement()
    {
        QFETCH(QStringList, titles);
        QFETCH(QStringList, roles);
        QFETCH(bool, vertical);
        QFETCH(QString, expectedLayout);
        QFETCH(QStringList, order);
        Host host;
        QVERIFY(host.scene->ok);
        QStringList log;
        OverlayDialog d = dialogWith(QStringLiteral("Заголовок"), titles, roles, &log);
        d.buttonLayout = vertical ? OverlayDialogLayout::Vertical : OverlayDialogLayout::Automatic;
        host.center.present(d);
        host.settle();
        QQuickItem *row = host.item(QStringLiteral("dialogButtonRow"));
        QQuickItem *stack = host.item(QStringLiteral("dialogButtonStack"));
        QCOMPARE(row != nullptr, expectedLayout == "row");
        QCOMPARE(stack != nullptr, expectedLayout == "stack");
        QQuickItem *holder = row ? row : stack;
        QList<QQuickItem *> drawn;
        for (QQuickItem *child : holder->childItems())
            if (child->objectName().startsWith(QLatin1String("dialogButton_"))) drawn << child;
        std::sort(drawn.begin(), drawn.end(),
                  [row](QQuickItem *a, QQuickItem *b) { return row ? a->x() < b->x() : a->y() < b->y(); });
        QStringList seen;
        for (QQuickItem *b : drawn)
            seen << b->property("text").toString();
        QCOMPARE(seen, order);
    }

    // With the focus on no button (on the title, where it is put), Return presses the first
    // primary button, Escape the cancel button; without a cancel button Escape cancels, and with
    // only a cancel button Return presses it.
    void keys_data()
    {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("pressed"); // empty: no action ran
        QTest::addColumn<bool>("closed");
        QTest::newRow("return: first primary") << QStringList{"d", "n", "c"} << int(Qt::Key_Return) << "b0" << true;
        QTest::newRow("escape: cancel") << QStringList{"n", "c"} << int(Qt::Key_Escape) << "b1" << true;
        QTest::newRow("escape without cancel") << QStringList{"n", "n"} << int(Qt::Key_Escape) << "" << true;
        QTest::newRow("return with only cancel") << QStringList{"c"} << int(Qt::Key_Return) << "b0" << true;
        QTest::newRow("escape with only cancel") << QStringList{"c"} << int(Qt::Key_Escape) << "b0" << true;
        QTest::newRow("return without buttons") << QStringList{} << int(Qt::Key_Return) << "" << false;
        QTest::newRow("escape without buttons") << QStringList{} << int(Qt::Key_Escape) << "" << true;
    }

    void keys()
    {
        QFETCH(QStringList, roles);
        QFETCH(int, key);
        QFETCH(QString, pressed);
        QFETCH(bool, closed);
        Host host;
        QVERIFY(host.scene->ok);
        QStringList log;
        QStringList titles;
        for (int i = 0; i < roles.size(); ++i)
            titles << QStringLiteral("b%1").arg(i);
        host.center.present(dialogWith(QStringLiteral("Клавиши"), titles, roles, &log));
        host.settle();
        QVERIFY(host.item(QStringLiteral("dialogTitle"))->hasActiveFocus());
        host.scene->key(Qt::Key(key));
        QCOMPARE(log, pressed.isEmpty() ? QStringList() : QStringList{pressed});
        QCOMPARE(!host.center.dialog().has_value(), closed);
    }

    // The keys that press a button press the one that has the focus, the one the focus ring is
    // drawn on, whatever the dialog's default: Return on a focused "Отмена" cancels an
    // irreversible action. The dialogs as the client asks them (clearing the logs or the chat,
    // switching the mode: a destructive button and a cancel; turning Smart mode off: three).
    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("focus"); // the title of the focused button
        QTest::addColumn<int>("key");
        const QStringList clear{"Очистить", "Отмена"};
        const QStringList destructive{"d", "c"};
        const QStringList smart{"Выключить", "Больше не показывать", "Оставить"};
        const QStringList three{"d", "n", "c"};
        for (const auto &[name, key] :
             {std::pair{"Return", int(Qt::Key_Return)}, std::pair{"Enter", int(Qt::Key_Enter)},
              std::pair{"Space", int(Qt::Key_Space)}}) {
            QTest::addRow("%s on the cancel of two", name) << clear << destructive << "Отмена" << key;
            QTest::addRow("%s on the destructive of two", name) << clear << destructive << "Очистить" << key;
            QTest::addRow("%s on the cancel of three", name) << smart << three << "Оставить" << key;
            QTest::addRow("%s on the middle of three", name) << smart << three << "Больше не показывать" << key;
        }
        QTest::newRow("Return on a plain cancel") << QStringList{"Всё равно переключить", "Не переключать"}
                                                  << destructive << "Не переключать" << int(Qt::Key_Return);
    }

    void keysPressTheFocusedButton()
    {
        QFETCH(QStringList, titles);
        QFETCH(QStringList, roles);
        QFETCH(QString, focus);
        QFETCH(int, key);
        Host host;
        QVERIFY(host.scene->ok);
        QStringList log;
        host.center.present(dialogWith(QStringLiteral("Действие необратимо"), titles, roles, &log));
        host.settle();
        // The user tabs from the title to the button.
        QQuickItem *focused = nullptr;
        for (int i = 0; i < titles.size(); ++i)
            if (host.button(i) && host.button(i)->property("text").toString() == focus) focused = host.button(i);
        QVERIFY(focused);
        for (int step = 0; step < 4 && !focused->hasActiveFocus(); ++step)
            host.scene->key(Qt::Key_Tab);
        QVERIFY(focused->hasActiveFocus());
        // Enter is the keypad's, and comes with its modifier.
        QTest::keyClick(&host.scene->view, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(log, QStringList{focus});
        QVERIFY(!host.center.dialog().has_value());
    }

    // The dialog opens on its title: the focus goes from the screen under it straight to the
    // title (a screen reader reads the title first, and nothing before it that the title would cut
    // off), and stays there while the dialog is up; once the dialog is answered the focus is back
    // where it was.
    void titleTakesTheFocus()
    {
        Host host;
        QVERIFY(host.scene->ok);
        // A control of the screen under it.
        auto *before = new QQuickItem(host.scene->root());
        before->setActiveFocusOnTab(true);
        before->forceActiveFocus();
        QList<QQuickItem *> moves;
        const QMetaObject::Connection moved =
            QObject::connect(&host.scene->view, &QQuickWindow::activeFocusItemChanged, &host.scene->view,
                             [&] { moves << host.scene->view.activeFocusItem(); });
        const auto stopListening = qScopeGuard([&moved] { QObject::disconnect(moved); });
        QStringList log;
        host.center.present(dialogWith(QStringLiteral("Фокус"), {"b0"}, {"n"}, &log));
        host.settle();
        QQuickItem *title = host.item(QStringLiteral("dialogTitle"));
        QCOMPARE(moves, QList<QQuickItem *>{title});
        // Later turns move it nowhere else.
        host.clock.advance(1s);
        QTest::qWait(200);
        QCOMPARE(moves, QList<QQuickItem *>{title});

        host.scene->key(Qt::Key_Return);
        host.settle();
        QCOMPARE(log, QStringList{"b0"});
        QVERIFY(before->hasActiveFocus());
    }

    // The layer makes neither the card nor the toast before the first dialog or toast; the first
    // dialog, made then, is modal and fades in like any later one, and the first toast shows.
    void cardAndToastMadeWhenFirstNeeded()
    {
        Host host;
        QVERIFY(host.scene->ok);
        QVERIFY(!host.item(QStringLiteral("dialogCard")));
        QVERIFY(!host.item(QStringLiteral("toastRow")));
        QVERIFY(!host.item(QStringLiteral("overlayToast"))->isVisible());

        Theme::shared().setReduceMotion(false);
        QStringList log;
        host.center.present(dialogWith(QStringLiteral("Первый"), {"b0"}, {"n"}, &log));
        QQuickItem *card = host.item(QStringLiteral("dialogCard"));
        QVERIFY(card);
        QQuickItem *loader = host.item(QStringLiteral("overlayDialogLoader"));
        QVERIFY(loader->opacity() < 1);
        QTRY_COMPARE(loader->opacity(), 1.0);
        Theme::shared().setReduceMotion(true);
        QVERIFY(card->isVisible());
        QCOMPARE(host.item(QStringLiteral("dialogTitle"))->property("text").toString(), QStringLiteral("Первый"));
        QQuickItem *modal = FocusNavigator::shared().modalLayer();
        QVERIFY(modal && FocusNavigator::contains(modal, card));
        host.scene->click(host.button(0));
        QCOMPARE(log, QStringList{"b0"});
        QVERIFY(!FocusNavigator::shared().modalLayer());
        QTRY_VERIFY(!card->isVisible());

        host.center.show(OverlayToast::success(QStringLiteral("Готово"), false));
        host.settle();
        QTRY_VERIFY(host.item(QStringLiteral("overlayToast"))->isVisible());
        QVERIFY(host.item(QStringLiteral("toastRow"))->isVisible());
        QCOMPARE(host.item(QStringLiteral("toastText"))->property("text").toString(), QStringLiteral("Готово"));
    }

    // A button that keeps the dialog open: the card shows the working state and no key or click
    // answers it; Escape ends the working state, and so does the time limit.
    void workingStateEnds()
    {
        Host host;
        QVERIFY(host.scene->ok);
        QStringList log;
        OverlayDialog d;
        d.id = QStringLiteral("work");
        d.title = QStringLiteral("Проверяем");
        OverlayDialogButton keep = button(QStringLiteral("Проверить"), OverlayDialogRole::Normal, &log);
        keep.keepsDialogOpen = true;
        d.buttons << keep << button(QStringLiteral("Отмена"), OverlayDialogRole::Cancel, &log);
        host.center.present(d);
        host.settle();

        host.scene->click(host.button(0));
        QCOMPARE(log, QStringList{"Проверить"});
        QVERIFY(host.center.dialogWorking());
        host.settle();
        QTRY_VERIFY(findItem(host.button(0), QStringLiteral("dialogButtonSpinner"))->isVisible());
        QCOMPARE(host.button(1)->opacity(), 0.5);
        QCOMPARE(host.button(0)->opacity(), 1.0);
        host.scene->key(Qt::Key_Return);
        host.scene->click(host.button(1));
        host.scene->click(QPoint(10, 10));
        QCOMPARE(log, QStringList{"Проверить"});
        QVERIFY(host.center.dialog().has_value());

        host.scene->key(Qt::Key_Escape);
        QVERIFY(!host.center.dialogWorking());
        QVERIFY(host.center.dialog().has_value());

        host.scene->click(host.button(0));
        QVERIFY(host.center.dialogWorking());
        host.clock.advance(OverlayHostModel::workingLimit - 1ms);
        QVERIFY(host.center.dialogWorking());
        host.clock.advance(1ms);
        QVERIFY(!host.center.dialogWorking());
        host.scene->click(host.button(1));
        QCOMPARE(log, (QStringList{"Проверить", "Проверить", "Отмена"}));
        QVERIFY(!host.center.dialog().has_value());
    }

    // A question whose "yes" no stray input may give (the payment page's "open this
    // application?"): no key or click answers it before the first frame that shows it whole,
    // however long it took to come, nor in its first second from then, whatever has the focus (a
    // key held down from before, a click meant for what was under it), and Tab moves nothing
    // meanwhile; then Return and Escape cancel it, and only a press on "Открыть" itself opens, by
    // a pointer that moved onto it since the question showed. "Отмена", which Return gives, is
    // drawn as the default, and the keyboard comes to it.
    void aQuestionTakesNoInputAtFirstAndCancelsByDefault_data()
    {
        // What the user does: Return, keypad Enter or Escape with the focus on the title, Tab to
        // "Открыть" and Return or Space there, a click on "Открыть" (the pointer coming from
        // elsewhere, or resting there as the question came up), or a click outside the card.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("answer");
        QTest::newRow("Return") << "return"
                                << "Отмена";
        QTest::newRow("Return, the buttons stacked") << "stacked return"
                                                     << "Отмена";
        QTest::newRow("Enter") << "enter"
                               << "Отмена";
        QTest::newRow("Escape") << "escape"
                                << "Отмена";
        QTest::newRow("Return on Открыть") << "tab return"
                                           << "Открыть";
        QTest::newRow("Space on Открыть") << "tab space"
                                          << "Открыть";
        QTest::newRow("a click on Открыть") << "click"
                                            << "Открыть";
        QTest::newRow("a click on Открыть where the pointer rested") << "resting click" << QString();
        QTest::newRow("a click outside") << "outside"
                                         << "Отмена";
    }

    void aQuestionTakesNoInputAtFirstAndCancelsByDefault()
    {
        QFETCH(QString, input);
        QFETCH(QString, answer);
        Host host;
        QVERIFY(host.scene->ok);
        QStringList log;
        const auto question = [&] {
            OverlayDialog d =
                dialogWith(QStringLiteral("Открыть приложение?"), {"Отмена", "Открыть"}, {"c", "n"}, &log);
            d.cancelIsDefault = true;
            d.ignoresInputFor = 1000ms;
            // (Stacked, "Открыть" comes first.)
            if (input.startsWith(QLatin1String("stacked "))) d.buttonLayout = OverlayDialogLayout::Vertical;
            return d;
        };
        const bool resting = input == QLatin1String("resting click");
        if (resting) {
            // The pointer comes to rest where "Открыть" comes up (as on a control of the page's
            // that lay there), and stays.
            host.center.present(question());
            QTRY_VERIFY(host.model->dialogShown());
            const QPoint open = host.button(1)->mapToScene(host.button(1)->boundingRect().center()).toPoint();
            host.center.dismissDialog();
            host.clock.advance(1s);
            QTRY_VERIFY(!host.model->hasDialog());
            QTest::mouseMove(&host.scene->view, open);
            host.settle();
        }
        host.center.present(question());
        // The default is drawn as such: "Отмена" on the accent, "Открыть" as a cancel is drawn.
        const auto surface = [&](int index) { return host.button(index)->property("fillColor").value<QColor>(); };
        const auto act = [&] {
            if (input.endsWith(QLatin1String("click"))) {
                // (The window system moves the pointer before a press where it moved; a pointer
                // that rests is pressed where it is.)
                const QPoint open = host.button(1)->mapToScene(host.button(1)->boundingRect().center()).toPoint();
                if (!resting) {
                    QTest::mouseMove(&host.scene->view, QPoint(10, 10));
                    QTest::mouseMove(&host.scene->view, open);
                }
                QTest::mouseClick(&host.scene->view, Qt::LeftButton, {}, open);
                return;
            }
            if (input == QLatin1String("outside")) {
                host.scene->click(QPoint(10, 10));
                return;
            }
            if (input.startsWith(QLatin1String("tab "))) {
                for (int step = 0; step < 4 && !host.button(1)->hasActiveFocus(); ++step)
                    host.scene->key(Qt::Key_Tab);
                // (No Tab moves the focus while the question takes no input.)
                if (!host.model->takesInput()) {
                    QVERIFY(host.button(0)->hasActiveFocus());
                    return;
                }
                QVERIFY(host.button(1)->hasActiveFocus());
            }
            if (input.endsWith(QLatin1String("return")))
                host.scene->key(Qt::Key_Return);
            else if (input.endsWith(QLatin1String("space")))
                host.scene->key(Qt::Key_Space);
            else if (input == QLatin1String("escape"))
                host.scene->key(Qt::Key_Escape);
            else
                QTest::keyClick(&host.scene->view, Qt::Key_Enter, Qt::KeypadModifier);
        };
        // Long in coming: no frame has shown it yet.
        host.clock.advance(5s);
        QVERIFY(!host.model->dialogShown());
        if (!input.endsWith(QLatin1String("click"))) {
            act();
            QCOMPARE(log, QStringList());
        }
        QTRY_VERIFY(host.model->dialogShown());
        // The keyboard comes to "Отмена", which Return gives.
        if (!resting) QVERIFY(host.button(0)->hasActiveFocus());
        QCOMPARE(surface(0), Theme::shared().accent());
        QCOMPARE(surface(1), Theme::shared().cancelFill());
        for (const auto at : {0ms, 999ms}) {
            host.clock.advance(at - 0ms);
            act();
            QCOMPARE(log, QStringList());
            QVERIFY(host.center.dialog().has_value());
        }
        host.clock.advance(1ms);
        QVERIFY(host.model->takesInput());
        act();
        QCOMPARE(log, answer.isEmpty() ? QStringList() : QStringList{answer});
        QCOMPARE(!host.center.dialog().has_value(), !answer.isEmpty());
        QCOMPARE(host.contentClicks(), 0);
        if (resting) {
            // Moved off the button and back onto it, the pointer answers.
            const QPoint open = host.button(1)->mapToScene(host.button(1)->boundingRect().center()).toPoint();
            QTest::mouseMove(&host.scene->view, open + QPoint(0, 60));
            QTest::mouseMove(&host.scene->view, open);
            QTest::mouseClick(&host.scene->view, Qt::LeftButton, {}, open);
            QCOMPARE(log, QStringList{"Открыть"});
        }
    }

    // Clicks outside the card: a cancel when the dialog allows it, never the content beneath.
    void clicksOutsideTheCard_data()
    {
        QTest::addColumn<bool>("dismissOnTapOutside");
        QTest::addColumn<bool>("withCancel");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("closed");
        QTest::newRow("as the cancel button") << true << true << QStringList{"Отмена"} << true;
        QTest::newRow("a cancel without button") << true << false << QStringList{} << true;
        QTest::newRow("not allowed") << false << true << QStringList{} << false;
    }

    void clicksOutsideTheCard()
    {
        QFETCH(bool, dismissOnTapOutside);
        QFETCH(bool, withCancel);
        QFETCH(QStringList, log);
        QFETCH(bool, closed);
        Host host;
        QVERIFY(host.scene->ok);
        QStringList ran;
        OverlayDialog d;
        d.id = QStringLiteral("outside");
        d.title = QStringLiteral("Снаружи");
        d.dismissOnTapOutside = dismissOnTapOutside;
        d.buttons << button(QStringLiteral("Да"), OverlayDialogRole::Normal, &ran);
        if (withCancel) d.buttons << button(QStringLiteral("Отмена"), OverlayDialogRole::Cancel, &ran);
        host.center.present(d);
        host.settle();
        host.scene->click(QPoint(10, 10));
        QCOMPARE(ran, log);
        QCOMPARE(!host.center.dialog().has_value(), closed);
        QCOMPARE(host.contentClicks(), 0);
    }

    // Queued dialogs come one after another in the presenter's order: priority first.
    void queueShownInOrder()
    {
        Host host;
        QVERIFY(host.scene->ok);
        QStringList log;
        for (auto [id, priority] : {std::pair{"Первый", 0}, std::pair{"Второй", 0}, std::pair{"Срочный", 10}}) {
            OverlayDialog d;
            d.id = QString::fromUtf8(id);
            d.title = d.id;
            d.priority = priority;
            d.buttons << button(QStringLiteral("OK"), OverlayDialogRole::Normal, &log);
            host.center.present(d);
        }
        QStringList shown;
        for (int i = 0; i < 3; ++i) {
            host.settle();
            shown << host.item(QStringLiteral("dialogTitle"))->property("text").toString();
            host.scene->click(host.button(0));
            host.clock.advance(OverlayCenter::interDialogPause);
        }
        QCOMPARE(shown, (QStringList{"Первый", "Срочный", "Второй"}));
        QVERIFY(!host.model->hasDialog());
    }

    // A timed toast shows at the top and goes after its time; clicks beside it reach the
    // content. The undo action takes its click, runs once and hides the toast.
    void toastTimingAndUndo()
    {
        Host host;
        QVERIFY(host.scene->ok);
        OverlayToast t = OverlayToast::success(QStringLiteral("Уведомление скрыто"), false);
        int undone = 0;
        t.action = OverlayToastAction{QStringLiteral("Вернуть"), [&undone] { ++undone; }};
        t.duration = 3;
        host.center.show(t);
        host.settle();
        QQuickItem *toast = host.item(QStringLiteral("overlayToast"));
        QTRY_VERIFY(toast->isVisible());
        QCOMPARE(toast->y(), 8.0);
        QCOMPARE(host.item(QStringLiteral("toastText"))->property("text").toString(),
                 QStringLiteral("Уведомление скрыто"));

        host.scene->click(QPoint(176, 500));
        QCOMPARE(host.contentClicks(), 1);

        host.scene->click(host.item(QStringLiteral("toastAction")));
        QCOMPARE(undone, 1);
        QCOMPARE(host.contentClicks(), 1);
        QVERIFY(!host.center.toast().has_value());

        t.id = QStringLiteral("second");
        t.action.reset();
        host.center.show(t);
        host.settle();
        QVERIFY(host.model->hasToast());
        host.clock.advance(2999ms);
        QVERIFY(host.model->hasToast());
        host.clock.advance(1ms);
        QVERIFY(!host.model->hasToast());
        // It fades out as it was shown, not as an empty capsule.
        QVERIFY(toast->isVisible());
        QCOMPARE(host.item(QStringLiteral("toastText"))->property("text").toString(),
                 QStringLiteral("Уведомление скрыто"));
        QVERIFY(host.item(QStringLiteral("toastIcon"))->isVisible());
        QTRY_VERIFY(!toast->isVisible());
    }

    // The toast's look by style: default symbols and colours, the spinner for progress.
    void toastStyles_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("spinner");
        QTest::newRow("success") << int(OverlayToastStyle::Success) << ""
                                 << "checkmark.circle.fill" << false;
        QTest::newRow("success, own symbol") << int(OverlayToastStyle::Success) << "star.fill"
                                             << "star.fill" << false;
        QTest::newRow("error") << int(OverlayToastStyle::Error) << ""
                               << "xmark.circle.fill" << false;
        QTest::newRow("warning") << int(OverlayToastStyle::Warning) << ""
                                 << "clock.fill" << false;
        QTest::newRow("info") << int(OverlayToastStyle::Info) << ""
                              << "info.circle.fill" << false;
        QTest::newRow("progress ignores its symbol") << int(OverlayToastStyle::Progress) << "star.fill"
                                                     << "" << true;
    }

    void toastStyles()
    {
        QFETCH(int, style);
        QFETCH(QString, icon);
        QFETCH(QString, symbol);
        QFETCH(bool, spinner);
        Host host;
        QVERIFY(host.scene->ok);
        OverlayToast t;
        t.id = QStringLiteral("t");
        t.text = QStringLiteral("Текст");
        t.style = OverlayToastStyle(style);
        if (!icon.isEmpty()) t.icon = icon;
        host.center.show(t);
        host.settle();
        // The toast comes on screen as the host's layer shows: wait for that, not a fixed time.
        QQuickItem *image = host.item(QStringLiteral("toastIcon"));
        QQuickItem *spinnerItem = host.item(QStringLiteral("toastSpinner"));
        QTRY_VERIFY(image->isVisible() || spinnerItem->isVisible());
        QCOMPARE(image->isVisible(), !spinner);
        QCOMPARE(spinnerItem->isVisible(), spinner);
        if (!spinner) QCOMPARE(image->property("symbol").toString(), symbol);
    }
};

QTEST_MAIN(TestOverlayHost)
#include "tst_overlayhost.moc"
