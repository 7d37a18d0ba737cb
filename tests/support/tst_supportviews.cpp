// The support screens in a window: what the user does reaches the controller and what the
// controller holds shows up. The chat runs over a scripted sender, the log viewer over the real
// diagnostic log.

#include "chatharness.h"

#include "diagnostics/supportlog.h"
#include "api/models/faqitem.h"
#include "api/models/supportconfig.h"
#include "platform/defaults/keyvaluestore.h"
#include "support/logviewer.h"
#include "support/supportcentre.h"
#include "testing/fixedlogviewer.h"
#include "testing/refusingdisk.h"
#include "ui/kit/announcer.h"
#include "ui/kit/pasteboard.h"
#include "ui/kit/theme.h"
#include "ui/kitscene.h"
#include "testing/waitfor.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QFile>
#include <QQmlContext>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cerrno>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)

using namespace support;

namespace {

// A scene showing `body`, with `object` as the context property "testModel".
std::unique_ptr<kittest::Scene> sceneWith(QObject *object, const QByteArray &body)
{
    ui::Theme::shared().setReduceMotion(true);
    return std::make_unique<kittest::Scene>("import Velmora.Support\n" + body, [object](QQmlEngine &engine) {
        engine.rootContext()->setContextProperty(QStringLiteral("testModel"), object);
    });
}

// Every item under `from`, itself first.
QList<QQuickItem *> itemsUnder(QQuickItem *from)
{
    QList<QQuickItem *> all;
    if (from) all << from;
    for (qsizetype i = 0; i < all.size(); ++i)
        all += all.at(i)->childItems();
    return all;
}

// The bubble the chat screen shows for the message whose text is `text`.
QQuickItem *bubbleOf(const kittest::Scene &scene, const QString &text)
{
    for (QQuickItem *item : itemsUnder(scene.view.contentItem())) {
        const QVariantMap message = item->property("message").toMap();
        if (!message.isEmpty() && !item->property("bubble").isValid() && message.value(QStringLiteral("text")) == text)
            return item;
    }
    return nullptr;
}

QQuickItem *namedUnder(QQuickItem *from, const QString &name)
{
    for (QQuickItem *item : itemsUnder(from))
        if (item->objectName() == name) return item;
    return nullptr;
}

// The words the shown texts under `from` say, in the order of the items.
QString shownWords(QQuickItem *from)
{
    QStringList words;
    for (QQuickItem *item : itemsUnder(from))
        if (item->isVisible() && item->inherits("QQuickText")) words << item->property("text").toString();
    return words.join(u' ');
}

} // namespace

class TestSupportViews : public QObject {
    Q_OBJECT
private slots:
    void typingAndSendingInTheChatScreen()
    {
        test::ChatHarness h;
        h.script = {test::Outcome::answer(QStringLiteral("Ответ оператора"))};
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);

        QCOMPARE(h.vm->messages().size(), 1); // the screen loaded the history
        QQuickItem *field = scene->item(QStringLiteral("messageField"));
        QQuickItem *send = scene->item(QStringLiteral("sendButton"));
        QVERIFY(field && send);
        QVERIFY(!send->isEnabled());

        field->forceActiveFocus();
        for (const char c : QByteArrayLiteral("Hello"))
            QTest::keyClick(&scene->view, c);
        QTRY_COMPARE(h.vm->inputText(), QStringLiteral("Hello"));
        QVERIFY(send->isEnabled());
        scene->click(send);
        h.settle();
        QCOMPARE(h.sent, QStringList{QStringLiteral("Hello")});
        QTRY_COMPARE(field->property("text").toString(), QString());
        QCOMPARE(h.last().text, QStringLiteral("Ответ оператора"));
        QTRY_VERIFY(scene->item(QStringLiteral("sentTick")));
    }

    // A quick reply chosen by keyboard: the chips go, and the keyboard goes on in the composer,
    // which is shown and on the tree; the next Tab lands on a control that is too.
    void quickReplyByKeyboard()
    {
        QAccessible::setActive(true);
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        test::ChatHarness h;
        api::SupportConfig config;
        config.quickReplies = {
            {QStringLiteral("price"), QStringLiteral("Сколько стоит?"), QStringLiteral("Сколько стоит подписка?")}};
        h.config = config;
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        QQuickItem *chip = nullptr;
        QTRY_VERIFY((chip = kittest::findShownItem(scene->view.contentItem(), QStringLiteral("quickReply_price"))));
        chip->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&scene->view, Qt::Key_Return);
        h.settle();
        QCOMPARE(h.sent, QStringList{QStringLiteral("Сколько стоит подписка?")});
        QTRY_VERIFY(!scene->item(QStringLiteral("quickReplies"))->isVisible());
        const auto shownAndRead = [&scene](QQuickItem *item) {
            if (!item || !item->isVisible() || !item->activeFocusOnTab()) return false;
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
            return node && !node->state().invisible && !node->text(QAccessible::Name).trimmed().isEmpty();
        };
        QTRY_COMPARE(scene->view.activeFocusItem(), scene->item(QStringLiteral("messageField")));
        QVERIFY(shownAndRead(scene->view.activeFocusItem()));
        QTest::keyClick(&scene->view, Qt::Key_Tab);
        QVERIFY2(shownAndRead(scene->view.activeFocusItem()),
                 qPrintable(scene->view.activeFocusItem() ? scene->view.activeFocusItem()->objectName() : QString()));
    }

    // The composer is one stop of the keyboard's way through the screen: Tab and Shift+Tab leave
    // it (the draft takes no tab character) for the named send button and back, and on to what
    // lies before it.
    void tabLeavesTheComposer()
    {
        test::ChatHarness h;
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        QQuickItem *field = scene->item(QStringLiteral("messageField"));
        QQuickItem *send = scene->item(QStringLiteral("sendButton"));
        QVERIFY(field && send);
        field->forceActiveFocus(Qt::TabFocusReason);
        for (const char c : QByteArrayLiteral("Hello"))
            QTest::keyClick(&scene->view, c);
        QTRY_VERIFY(send->isEnabled());

        const auto focused = [&scene] { return scene->view.activeFocusItem(); };
        scene->key(Qt::Key_Tab);
        QCOMPARE(focused(), send);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(send);
        QVERIFY(node);
        QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Отправить"));
        QTest::keyClick(&scene->view, Qt::Key_Backtab);
        QCOMPARE(focused(), field);
        QTest::keyClick(&scene->view, Qt::Key_Backtab);
        QVERIFY(focused() && focused() != field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("Hello"));
        QCOMPARE(h.vm->inputText(), QStringLiteral("Hello"));
    }

    void faqRowOpensByKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    // A FAQ row that has the keyboard focus opens its entry in the sheet with Space, Return or
    // Enter, as every button does.
    void faqRowOpensByKey()
    {
        QFETCH(int, key);
        platform::KeyValueStore defaults;
        defaults.setBytes(QLatin1String(api::kFAQItemsStorageKey),
                          R"([{"question":"Как подключиться?","answer":"Нажмите на переключатель."}])");
        SupportCentre centre{SupportCentreEnvironment{&defaults, [] { return true; }, [](const auto &) {}, nullptr}};
        auto scene = sceneWith(&centre, "SupportTab { centre: testModel }");
        QVERIFY(scene->ok);
        centre.refreshOnAppear();
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = scene->item(QStringLiteral("faqRow_0"))));
        row->forceActiveFocus(Qt::TabFocusReason);
        scene->key(Qt::Key(key));
        QTRY_VERIFY(centre.hasSelectedFAQ());
        QTRY_VERIFY(scene->item(QStringLiteral("faqSheet"))->property("presented").toBool());
    }

    void scrollBarsAreNamedAndNoStop_data()
    {
        QTest::addColumn<QByteArray>("screen");
        QTest::addColumn<int>("bars");
        QTest::newRow("support centre") << QByteArray("SupportTab { centre: testModel }") << 1;
        QTest::newRow("chat") << QByteArray("SupportChatView { chat: testModel }") << 1;
        QTest::newRow("log viewer") << QByteArray("SupportLogView { viewer: testModel }") << 2;
    }
    // Every scrolling view of the tab scrolls with the kit's bar: named for a screen reader, and
    // neither a Tab stop nor an object that says it takes the focus. The style's own bar has no
    // name and takes the focus on a click (on the accessibility bus its role alone makes it
    // focusable, which the end-to-end test's bus check sees).
    void scrollBarsAreNamedAndNoStop()
    {
        QFETCH(QByteArray, screen);
        QFETCH(int, bars);
        QAccessible::setActive(true);
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        platform::KeyValueStore defaults;
        SupportCentre centre{SupportCentreEnvironment{&defaults, [] { return true; }, [](const auto &) {}, nullptr}};
        test::ChatHarness h;
        const std::unique_ptr<LogViewer> viewer = logViewerOver(QStringLiteral("2026-12-14 10:00 [vpn] line"));
        QObject *model = screen.startsWith("SupportTab")        ? static_cast<QObject *>(&centre)
                         : screen.startsWith("SupportChatView") ? static_cast<QObject *>(h.vm.get())
                                                                : viewer.get();
        auto scene = sceneWith(model, screen);
        QVERIFY(scene->ok);

        QList<QQuickItem *> found;
        QList<QQuickItem *> items{scene->view.contentItem()};
        for (qsizetype i = 0; i < items.size(); ++i) {
            items += items[i]->childItems();
            if (items[i]->inherits("QQuickScrollBar")) found << items[i];
        }
        QCOMPARE(found.size(), bars);
        for (QQuickItem *bar : std::as_const(found)) {
            QCOMPARE(bar->property("focusPolicy").value<Qt::FocusPolicy>(), Qt::NoFocus);
            QVERIFY(!bar->activeFocusOnTab());
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(bar);
            QVERIFY(node);
            QVERIFY2(!node->text(QAccessible::Name).trimmed().isEmpty(), "a scroll bar without a name");
            QVERIFY2(!node->state().focusable, "a scroll bar that says it takes the focus");
        }
    }

    // A reader scrolled up to older messages stays there while a configuration arrives or a
    // failed message's retry lock counts down; a new message brings the end back into sight.
    void aReaderOfOlderMessagesIsNotPulledDown()
    {
        test::ChatHarness h;
        QList<Message> history;
        for (int i = 0; i < 30; ++i)
            history << Message::make(i % 2 ? SenderRole::User : SenderRole::Support,
                                     QStringLiteral("Сообщение номер %1").arg(i), h.clock.now().addSecs(i - 60));
        h.storage->saveMessages(history);
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        QQuickItem *list = scene->item(QStringLiteral("messageList"));
        QVERIFY(list);
        auto contentY = [list] { return list->property("contentY").toReal(); };
        auto end = [list] { return list->property("contentHeight").toReal() - list->height(); };
        QTRY_VERIFY(end() > 300);
        QTRY_VERIFY(qAbs(contentY() - end()) < 1);
        // The older rows are all made (a reader among them as they come is the next test's).
        QTRY_COMPARE(scene->root()->property("firstMadeRow").toInt(), 0);

        scene->drag(QPoint(176, 150), QPoint(176, 450));
        QTRY_VERIFY(!list->property("moving").toBool());
        const qreal reading = contentY();
        QVERIFY(reading < end() - 100);

        api::SupportConfig config;
        config.operatorButton = false;
        h.vm->apply(config);
        h.vm->apply(std::nullopt);
        QTest::qWait(500);
        QCOMPARE(contentY(), reading);

        h.type(QStringLiteral("Ещё вопрос"));
        QTRY_VERIFY(qAbs(contentY() - end()) < 1);
    }

    // A conversation of 200 messages opens at its end with the newest rows made in the turn the
    // screen is made, and the older ones come a few a turn above them: every row in the end, in
    // order, up to the first message. A reader who scrolls up while they come keeps in place the
    // row they read.
    void aLongChatOpensAtItsEndAndMakesOlderRowsAFewATurn_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::newRow("the screen's own height") << 627;
        QTest::newRow("a taller window") << 1000;
    }
    void aLongChatOpensAtItsEndAndMakesOlderRowsAFewATurn()
    {
        QFETCH(int, windowHeight);
        test::ChatHarness h;
        h.storage->saveMessages(
            test::longHistory(200, h.clock.now().addSecs(-2 * 3600), QStringLiteral("https://v.example/support/help")));
        auto scene = sceneWith(h.vm.get(), "Loader { active: false; sourceComponent: Component {"
                                           " SupportChatView { chat: testModel } } }");
        QVERIFY(scene->ok);
        scene->view.resize(352, windowHeight);
        QTRY_COMPARE(scene->root()->height(), qreal(windowHeight));
        scene->root()->setProperty("active", true); // the screen is made in this turn

        QQuickItem *list = scene->item(QStringLiteral("messageList"));
        QQuickItem *column = scene->item(QStringLiteral("messageColumn"));
        QVERIFY(list && column);
        // The list's rows in order, each with the item it made; nothing at all for a row held back.
        auto rows = [column] {
            QList<QQuickItem *> loaders;
            for (QQuickItem *child : column->childItems())
                if (child->metaObject()->indexOfProperty("row") >= 0) loaders.append(child);
            return loaders;
        };
        auto made = [](QQuickItem *row) { return row->property("item").value<QQuickItem *>() != nullptr; };
        auto madeCount = [&] {
            const QList<QQuickItem *> all = rows();
            return int(std::count_if(all.begin(), all.end(), made));
        };
        // The first made row that reaches down to `y` of the list.
        auto rowAt = [&](qreal y) -> QQuickItem * {
            for (QQuickItem *row : rows())
                if (made(row) && row->mapToItem(list, QPointF(0, row->height())).y() >= y) return row;
            return nullptr;
        };
        auto keys = [](const QList<QQuickItem *> &loaders) {
            QStringList out;
            for (QQuickItem *row : loaders)
                out << row->property("row").toMap().value(QStringLiteral("key")).toString();
            return out;
        };
        QStringList modelKeys;
        for (const QVariant &row : h.vm->rowModel()->rows())
            modelKeys << row.toMap().value(QStringLiteral("key")).toString();
        const int total = int(modelKeys.size());
        QVERIFY(total > 200);
        // The first turn made the rows that fill the list, the newest ones, and shows the last;
        // nothing was made for the others, not even an empty place, nor their texts formatted.
        const QList<QQuickItem *> firstRows = rows();
        const int first = int(firstRows.size());
        QCOMPARE(madeCount(), first);
        QVERIFY2(first >= 3 && first <= 30, qPrintable(QString::number(first)));
        QVERIFY2(h.vm->textsFormatted() <= first, qPrintable(QString::number(h.vm->textsFormatted())));
        QCOMPARE(keys(firstRows), modelKeys.mid(total - first));
        QCOMPARE(firstRows.first()->y(), 0.0);                           // no room kept for the rows not made
        QVERIFY(firstRows.first()->mapToItem(list, QPointF()).y() <= 0); // the list is full
        const QRectF last = firstRows.last()->mapRectToItem(list, firstRows.last()->boundingRect());
        QVERIFY2(last.top() >= 0 && last.bottom() <= list->height() + 1, qPrintable(QString::number(last.bottom())));

        // Each turn from here makes a few rows; a zero timer looks between turns.
        int lastCount = first;
        int largestStep = 0;
        QTimer between;
        between.setInterval(0);
        QObject::connect(&between, &QTimer::timeout, [&] {
            const int now = madeCount();
            largestStep = std::max(largestStep, now - lastCount);
            lastCount = now;
        });
        between.start();

        // A reader drags the list down while the older rows come. Under their hand it follows the
        // pointer alone, however long they hold it; let go, the row at the list's middle stays.
        QTRY_VERIFY(madeCount() >= first + 20);
        scene->drag(QPoint(176, 150), QPoint(176, 350), false);
        QQuickItem *held = rowAt(list->mapFromScene(QPointF(176, 350)).y());
        QVERIFY(held);
        const qreal heldAt = held->mapToScene(QPointF()).y();
        QTest::qWait(200); // turns in which older rows would come
        QTest::mouseMove(&scene->view, QPoint(176, 360), 8);
        QCOMPARE(held->mapToScene(QPointF()).y(), heldAt + 10);
        QTest::mouseRelease(&scene->view, Qt::LeftButton, {}, QPoint(176, 360), 8);
        QTRY_VERIFY(!list->property("moving").toBool());
        QVERIFY(madeCount() < total);
        QQuickItem *read = rowAt(list->height() / 2);
        QVERIFY(read);
        const qreal readAt = read->mapToItem(list, QPointF()).y();

        QTRY_COMPARE_WITH_TIMEOUT(madeCount(), total, 30'000);
        between.stop();
        QVERIFY2(largestStep <= 6, qPrintable(QString::number(largestStep)));
        // Every row in order; those made first are the same objects (and the same nodes on the tree).
        QCOMPARE(rows().size(), total);
        QCOMPARE(keys(rows()), modelKeys);
        QCOMPARE(rows().mid(total - first), firstRows);
        QCOMPARE(read->mapToItem(list, QPointF()).y(), readAt);

        // Scrolled to the top, the first message is there.
        list->setProperty("contentY", 0);
        QQuickItem *firstMessage = rows().at(1)->property("item").value<QQuickItem *>();
        QVERIFY(firstMessage);
        QCOMPARE(firstMessage->property("row").toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Вопрос 0"));
        QVERIFY(firstMessage->mapToItem(list, QPointF()).y() >= 0);
    }

    void aReaderWalksALongChatInOrderWhileItOpens_data()
    {
        QTest::addColumn<bool>("counts");
        // Each step from the node it stands on: its place among its parent's children, asked anew.
        QTest::newRow("from where it stands") << false;
        // Each step to the next index it counted among the children it walks, as a reader that
        // keeps its place by index does.
        QTest::newRow("by the indexes it counted") << true;
    }
    // A screen reader walks the chat while a long conversation opens, one node a question as on
    // the bus, with the older rows made between its questions. It meets every row once, oldest
    // first, whatever is made meanwhile; the nodes of the rows made first stay the ones it met,
    // and a walk once all rows are made meets them all too.
    void aReaderWalksALongChatInOrderWhileItOpens()
    {
        QFETCH(bool, counts);
        QAccessible::setActive(true);
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        test::ChatHarness h;
        h.storage->saveMessages(
            test::longHistory(200, h.clock.now().addSecs(-2 * 3600), QStringLiteral("https://v.example/support/help")));
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        ChatRowModel *model = h.vm->rowModel();
        QVERIFY(model->hiddenRows() > 0);

        // What each row says, oldest first.
        QStringList rowWords;
        for (const QVariant &row : model->rows())
            rowWords << test::wordsOfRow(row);
        const QSet<QString> said(rowWords.begin(), rowWords.end());

        // The reader's place: the node it is on and, for one that counts, the node it walks the
        // children of on each level down to it, with the index it counted there.
        struct Place {
            QAccessible::Id node = 0;
            QList<QPair<QAccessible::Id, int>> counted;
        };
        // The next node in reading order: the first child, else the next sibling of the node or
        // of its nearest ancestor that has one.
        // A child that is not there (a hole in the list) ends the walk there.
        const auto idOf = [](QAccessibleInterface *node) { return node ? QAccessible::uniqueId(node) : 0; };
        const auto next = [counts, &idOf](Place &place) {
            QAccessibleInterface *node = QAccessible::accessibleInterface(place.node);
            if (node->childCount() > 0) {
                place.counted.append({place.node, 0});
                place.node = idOf(node->child(0));
                return;
            }
            place.node = 0;
            if (counts) {
                while (!place.counted.isEmpty()) {
                    auto &[parentId, at] = place.counted.last();
                    QAccessibleInterface *parent = QAccessible::accessibleInterface(parentId);
                    if (parent && ++at < parent->childCount()) {
                        place.node = idOf(parent->child(at));
                        return;
                    }
                    place.counted.removeLast();
                }
                return;
            }
            for (; node; node = node->parent()) {
                QAccessibleInterface *parent = node->parent();
                if (!parent) return;
                const int at = parent->indexOfChild(node);
                if (at >= 0 && at + 1 < parent->childCount()) {
                    place.node = idOf(parent->child(at + 1));
                    return;
                }
            }
        };
        // A walk from the window; `between` runs between two questions. Gives the rows' words as
        // met, and the ids of the nodes met for the rows made, in order.
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&scene->view);
        QVERIFY(window);
        struct Walk {
            QStringList words;
            QList<QAccessible::Id> made;
            // The nodes met for rows not made yet.
            QList<QAccessible::Id> held;
        };
        const auto walk = [&](const std::function<void()> &between) {
            Walk out;
            Place place{QAccessible::uniqueId(window), {}};
            for (int steps = 0; place.node && steps < 10'000; ++steps) {
                QAccessibleInterface *node = QAccessible::accessibleInterface(place.node);
                if (!node || !node->isValid()) {
                    out.words << QStringLiteral("(the reader's place went after %1)").arg(out.words.join(u'|'));
                    break;
                }
                // A row is the list's item named with its words (a made row's parts may say them
                // again inside it).
                const QString name = node->text(QAccessible::Name);
                if (said.contains(name) && node->role() == QAccessible::ListItem) {
                    // A reader passes over what the tree says is hidden.
                    out.words << (node->state().invisible ? QStringLiteral("(hidden) ") : QString()) + name;
                    (node->object() ? out.made : out.held) << place.node;
                }
                next(place);
                between();
            }
            return out;
        };

        // The rows made in the first turn, as their nodes are now.
        const Walk first = walk([] {});
        QVERIFY(!first.made.isEmpty());
        // One question a turn of the window's thread while older rows are made.
        QSignalSpy turned(model, &ChatRowModel::hiddenRowsChanged);
        int turnsBetween = 0;
        const Walk during = walk([&] {
            if (model->hiddenRows() == 0) return;
            turned.clear();
            QVERIFY(turned.wait(5000));
            ++turnsBetween;
        });
        QVERIFY2(turnsBetween > 20, qPrintable(QString::number(turnsBetween)));
        QCOMPARE(during.words, rowWords);
        QTRY_COMPARE_WITH_TIMEOUT(model->hiddenRows(), 0, 30'000);
        const Walk after = walk([] {});
        QCOMPARE(after.words, rowWords);
        QCOMPARE(after.made.mid(after.made.size() - first.made.size()), first.made);

        // A row that goes takes the node it had while held back along (a reader on it finds it
        // gone), and the screen that goes takes the others.
        // (The first is the day's, which the new conversation has too; the second a message's.)
        QVERIFY(during.held.size() > 1);
        const QAccessible::Id message = during.held.at(1);
        QVERIFY(QAccessible::accessibleInterface(message));
        h.vm->clearChat();
        QVERIFY(!QAccessible::accessibleInterface(message));
        const auto stillThere = [&during] {
            return int(std::count_if(during.held.begin(), during.held.end(),
                                     [](QAccessible::Id id) { return QAccessible::accessibleInterface(id); }));
        };
        QVERIFY(stillThere() > 0);
        scene.reset();
        QCOMPARE(stillThere(), 0);
    }

    // A made message row is one node a reader stops on, named with who wrote it and its words: its
    // text says nothing of its own on the tree (read twice otherwise, or as a node with no name),
    // and whatever else lies in it (its time, a card) is named.
    void aMadeRowIsOneNamedNode()
    {
        QAccessible::setActive(true);
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        test::ChatHarness h;
        h.storage->saveMessages(
            test::longHistory(6, h.clock.now().addSecs(-3600), QStringLiteral("https://v.example/support/help")));
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        QTRY_COMPARE(h.vm->rowModel()->hiddenRows(), 0);
        QStringList rowWords;
        for (const QVariant &row : h.vm->rowModel()->rows())
            if (row.toMap().value(QStringLiteral("kind")).toString() != QLatin1String("day"))
                rowWords << test::wordsOfRow(row);
        QTest::qWait(20);
        QStringList met;
        QStringList faults;
        for (QQuickItem *item : itemsUnder(scene->view.contentItem())) {
            if (item->objectName() != QLatin1String("messageRow") || !item->isVisible()) continue;
            QAccessibleInterface *row = QAccessible::queryAccessibleInterface(item);
            QVERIFY(row);
            const QString name = row->text(QAccessible::Name);
            met << name;
            QList<QAccessibleInterface *> under;
            for (int i = 0; i < row->childCount(); ++i)
                under << row->child(i);
            for (qsizetype i = 0; i < under.size(); ++i) {
                QAccessibleInterface *node = under.at(i);
                if (!node) continue;
                if (node->text(QAccessible::Name).trimmed().isEmpty())
                    faults << name + QStringLiteral(": a node with no name, of role %1").arg(int(node->role()));
                else if (node->text(QAccessible::Name) == name)
                    faults << name + QStringLiteral(": its words again");
                for (int c = 0; c < node->childCount(); ++c)
                    under << node->child(c);
            }
        }
        met.sort();
        rowWords.sort();
        QCOMPARE(met, rowWords);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Each message makes the controls it shows and no others: a reply and a sent message none (the
    // sent one its tick), a failed one its failure line and retry button, an error notice its badge
    // and close button. They work as they come: the retry sends again, the close button takes the
    // notice away, and a right click offers the copy of a reply.
    void aMessageMakesOnlyTheControlsItShows()
    {
        test::ChatHarness h;
        const QDateTime t = h.clock.now().addSecs(-60);
        h.storage->saveMessages({
            Message::make(SenderRole::Support, QStringLiteral("Ответ"), t),
            Message::make(SenderRole::User, QStringLiteral("Дошло"), t.addSecs(1)),
        });
        h.script = {test::Outcome::code(QStringLiteral("SERVER_OVERLOAD")),
                    test::Outcome::answer(QStringLiteral("Ответ на повтор"))};
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        h.type(QStringLiteral("Не дошло"));
        const QString notice = QStringLiteral("notice");
        const QStringList controls{"sendingSpinner", "failureBlock", "retryButton", "dismissErrorButton", "errorBadge"};
        // The bubble of the message whose text is `text` (`notice`: the error notice), and the
        // controls it made.
        const auto items = [](QQuickItem *from) {
            QList<QQuickItem *> all{from};
            for (qsizetype i = 0; i < all.size(); ++i)
                all += all.at(i)->childItems();
            return all;
        };
        const auto bubble = [&](const QString &text) -> QQuickItem * {
            for (QQuickItem *item : items(scene->view.contentItem())) {
                const QVariantMap message = item->property("message").toMap();
                if (message.isEmpty() || item->property("bubble").isValid()) continue;
                if (text == notice ? message.value(QStringLiteral("isError")).toBool()
                                   : message.value(QStringLiteral("text")) == text)
                    return item;
            }
            return nullptr;
        };
        const auto made = [&](const QString &text) {
            QStringList names;
            if (QQuickItem *b = bubble(text))
                for (QQuickItem *o : items(b))
                    if (controls.contains(o->objectName())) names << o->objectName();
            names.sort();
            return names;
        };
        const auto part = [&](const QString &text, const QString &name) -> QQuickItem * {
            for (QQuickItem *o : items(bubble(text)))
                if (o->objectName() == name) return o;
            return nullptr;
        };
        const auto tick = [&](const QString &text) {
            QQuickItem *mark = part(text, QStringLiteral("sentTick"));
            return mark && mark->isVisible() && !mark->property("source").toUrl().isEmpty();
        };
        QTRY_VERIFY(bubble(notice));
        QCOMPARE(made(QStringLiteral("Ответ")), QStringList());
        QCOMPARE(made(QStringLiteral("Дошло")), QStringList());
        QCOMPARE(made(QStringLiteral("Не дошло")), (QStringList{"failureBlock", "retryButton"}));
        QCOMPARE(made(notice), (QStringList{"dismissErrorButton", "errorBadge"}));
        QVERIFY(tick(QStringLiteral("Дошло")));
        QVERIFY(!tick(QStringLiteral("Не дошло")));

        // The notice's close button takes it away.
        scene->click(part(notice, QStringLiteral("dismissErrorButton")));
        QTRY_VERIFY(!bubble(notice));

        // Retried from the keyboard, the message is sent: its failure line goes and its tick comes.
        QQuickItem *retry = part(QStringLiteral("Не дошло"), QStringLiteral("retryButton"));
        QTRY_VERIFY(retry->isEnabled());
        retry->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(retry->hasActiveFocus());
        QTest::keyClick(&scene->view, Qt::Key_Space);
        h.settle();
        QCOMPARE(h.sent, (QStringList{QStringLiteral("Не дошло"), QStringLiteral("Не дошло")}));
        QTRY_COMPARE(made(QStringLiteral("Не дошло")), QStringList());
        QTRY_VERIFY(tick(QStringLiteral("Не дошло")));

        // A right click on a reply offers its copy.
        QQuickItem *reply = part(QStringLiteral("Ответ"), QStringLiteral("bubble"));
        QTest::mouseClick(&scene->view, Qt::RightButton, {},
                          reply->mapToScene(QPointF(reply->width() / 2, reply->height() / 2)).toPoint());
        QQuickItem *copy = nullptr;
        QTRY_VERIFY((copy = kittest::findShownItem(scene->view.contentItem(), QStringLiteral("copyMessage"))));
        ui::pasteboard::setString(std::nullopt);
        scene->click(copy);
        QTRY_COMPARE(ui::pasteboard::string(), std::optional<QString>(QStringLiteral("Ответ")));
    }

    // A message retried too soon locks its retry button for three seconds: the bubble on screen
    // says how long is left and offers the retry again once the lock has ended.
    void theBubbleCountsTheRetryLockDown()
    {
        test::ChatHarness h;
        h.script = {test::Outcome::code(QStringLiteral("BAD_REQUEST")),
                    test::Outcome::code(QStringLiteral("BAD_REQUEST"))};
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        h.type(QStringLiteral("Не дошло"));
        const auto retry = [&] { return namedUnder(bubbleOf(*scene, QStringLiteral("Не дошло")), "retryButton"); };
        const auto says = [&] { return retry() ? shownWords(retry()) : QString(); };
        QTRY_COMPARE(says(), QStringLiteral("Повторить"));
        scene->click(retry());
        h.settle();
        QCOMPARE(h.sent.size(), 2);
        QTRY_COMPARE(says(), QStringLiteral("Подождите 3с"));
        QVERIFY(!retry()->isEnabled());
        h.advance(1000);
        QTRY_COMPARE(says(), QStringLiteral("Подождите 2с"));
        h.advance(2000);
        QTRY_COMPARE(says(), QStringLiteral("Повторить"));
        QVERIFY(retry()->isEnabled());
    }

    // The operator card under a reply that leads to the service's support page, however the link
    // is written, as the screen shows it: pressed, it opens that page; it leaves the screen when
    // the configuration turns it off and when the service has moved to other hosts, and comes
    // back with them.
    void theOperatorCardOnScreenFollowsTheConfigurationAndTheHosts()
    {
        test::ChatHarness h;
        const QDateTime t = h.clock.now().addSecs(-60);
        const QString reply = QStringLiteral("Оператор: HTTPS://V.EXAMPLE/Support/chat");
        h.storage->saveMessages({
            Message::make(SenderRole::User, QStringLiteral("Позовите оператора"), t),
            Message::make(SenderRole::Support, reply, t.addSecs(1)),
        });
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        const auto cards = [&] {
            QStringList names;
            if (QQuickItem *bubble = bubbleOf(*scene, reply))
                for (QQuickItem *item : itemsUnder(bubble->parentItem()))
                    if (item->objectName().startsWith(QLatin1String("card_")) && item->isVisible())
                        names << item->objectName();
            return names;
        };
        QTRY_COMPARE(cards(), QStringList{"card_operator"});
        scene->click(namedUnder(bubbleOf(*scene, reply)->parentItem(), "card_operator"));
        QCOMPARE(h.opened, QList<QUrl>{QUrl(QStringLiteral("https://v.example/Support/chat"))});

        api::SupportConfig off;
        off.operatorButton = false;
        h.vm->apply(off);
        QTRY_COMPARE(cards(), QStringList());
        h.vm->apply(api::SupportConfig{});
        QTRY_COMPARE(cards(), QStringList{"card_operator"});

        // The service's configuration now names other hosts: the page the reply leads to is no
        // longer the service's.
        h.hosts = {QStringLiteral("w.example")};
        h.vm->apply(api::SupportConfig{});
        QTRY_COMPARE(cards(), QStringList());
        h.hosts = {QStringLiteral("w.example"), QStringLiteral("v.example")};
        h.vm->apply(api::SupportConfig{});
        QTRY_COMPARE(cards(), QStringList{"card_operator"});
    }

    // Each bubble draws only the mark it shows: the tick beside a sent message, the failure mark
    // beside a failed one, neither beside a reply or a message still on its way.
    void eachBubbleDrawsOnlyTheMarkItShows()
    {
        test::ChatHarness h;
        const QDateTime t = h.clock.now().addSecs(-60);
        h.storage->saveMessages({
            Message::make(SenderRole::Support, QStringLiteral("Ответ"), t),
            Message::make(SenderRole::User, QStringLiteral("Дошло"), t.addSecs(1)),
        });
        h.script = {test::Outcome::answer(QStringLiteral("Ответ позже"), 5000),
                    test::Outcome::code(QStringLiteral("SERVER_OVERLOAD"))};
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        // The marks whose picture the bubble of `text` holds.
        const auto drawn = [&](const QString &text) {
            QStringList marks;
            for (const char *name : {"sentTick", "failedMark"})
                if (QQuickItem *mark = namedUnder(bubbleOf(*scene, text), name);
                    mark && !mark->property("source").toUrl().isEmpty())
                    marks << name;
            return marks;
        };
        h.type(QStringLiteral("В пути"));
        QTRY_VERIFY(bubbleOf(*scene, QStringLiteral("В пути")));
        QCOMPARE(drawn(QStringLiteral("Ответ")), QStringList());
        QCOMPARE(drawn(QStringLiteral("Дошло")), QStringList{"sentTick"});
        QCOMPARE(drawn(QStringLiteral("В пути")), QStringList());
        h.advance(5000);
        QTRY_COMPARE(drawn(QStringLiteral("В пути")), QStringList{"sentTick"});
        h.type(QStringLiteral("Не дошло"));
        QTRY_COMPARE(drawn(QStringLiteral("Не дошло")), QStringList{"failedMark"});
        QCOMPARE(drawn(QStringLiteral("Ответ позже")), QStringList());
    }

    // A downward drag on the composer puts the keyboard away when it goes more than 40 down and
    // less sideways than down.
    void aDownwardDragOnTheComposerDropsTheKeyboard_data()
    {
        QTest::addColumn<int>("startX");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("41 down, 10 aside, on the field") << 60 << 10 << 41 << true;
        QTest::newRow("41 down, 10 aside, beside the field") << 6 << 10 << 41 << true;
        QTest::newRow("30 down") << 60 << 0 << 30 << false;
        QTest::newRow("50 down, 60 aside") << 60 << 60 << 50 << false;
    }
    void aDownwardDragOnTheComposerDropsTheKeyboard()
    {
        QFETCH(int, startX);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, dropped);
        test::ChatHarness h;
        auto scene = sceneWith(h.vm.get(), "SupportChatView { chat: testModel }");
        QVERIFY(scene->ok);
        QQuickItem *bar = scene->item(QStringLiteral("inputBar"));
        QQuickItem *field = scene->item(QStringLiteral("messageField"));
        QVERIFY(bar && field);
        field->forceActiveFocus();
        QVERIFY(field->hasActiveFocus());
        const QPoint from = bar->mapToScene(QPointF(startX, 4)).toPoint();
        scene->drag(from, from + QPoint(dx, dy));
        QCOMPARE(field->hasActiveFocus(), !dropped);
    }

    // Today's lines of the diagnostic log show with their count; copy takes the shown text and
    // share hands on the export file, which holds the same text.
    void logViewerShowsAndExportsTheLog()
    {
        SupportLog::log(SupportLog::Event::VpnConnected, QStringLiteral("server=nl-1 backend=wg"));
        QTRY_VERIFY(
            platform::testing::waitFor(SupportLog::exportSnapshot(QString())).text.contains(QStringLiteral("nl-1")));

        LogViewerEnvironment env = LogViewer::applicationEnvironment();
        QString copied;
        QUrl shared;
        env.copy = [&copied](const QString &text) { copied = text; };
        env.share = [&shared](const QUrl &file) { shared = file; };
        env.reveal = [](const QUrl &) {};
        LogViewer viewer(env);
        auto scene = sceneWith(&viewer, "SupportLogView { viewer: testModel }");
        QVERIFY(scene->ok);

        QTRY_VERIFY(scene->item(QStringLiteral("logText"))
                        ->property("text")
                        .toString()
                        .contains(QStringLiteral("server=nl-1 backend=wg")));
        const QString shown = scene->item(QStringLiteral("logText"))->property("text").toString();
        QVERIFY(shown.contains(QDate::currentDate().toString(Qt::ISODate)));
        QVERIFY(!scene->item(QStringLiteral("logPlaceholder"))->isVisible());
        QCOMPARE(scene->item(QStringLiteral("logCount"))->property("text").toString(),
                 QStringLiteral("%1 записей · 30 дней").arg(viewer.entriesCount()));

        // The buttons are made anew whenever what enables them changes: look each up at the click,
        // and click again until it is taken (both actions can be repeated).
        const auto press = [&scene](const char *name) {
            QQuickItem *button = scene->item(QString::fromLatin1(name));
            if (button && button->isEnabled()) scene->click(button);
        };
        QTRY_VERIFY((press("copyLogs"), copied == shown));
        QTRY_VERIFY((press("shareLog"), shared.isLocalFile()));
        QFile file(shared.toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), shown);
    }

    // An export whose file the disk does not take says so on the screen, in plain words, where share
    // and show-in-folder are off (copy still works). A screen reader hears it as it shows (an alert,
    // announced on the tree), and the greyed buttons give it as their description. The line is laid
    // out without a binding loop. The next load, once the disk has room, makes the file and the
    // words go, from the buttons' descriptions too.
    void logViewerSaysWhyItHasNoFile()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Binding loop")));
        QAccessible::setActive(true);
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        QStringList announced;
        const QMetaObject::Connection listening =
            connect(&ui::Announcer::shared(), &ui::Announcer::announced, this, [&announced](QQuickItem *item) {
                QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
                if (node && node->role() == QAccessible::AlertMessage) announced << node->text(QAccessible::Name);
            });
        const auto quiet = qScopeGuard([&listening] { disconnect(listening); });
        SupportLog::log(SupportLog::Event::VpnConnected, QStringLiteral("server=de-2 backend=wg"));
        QTRY_VERIFY(
            platform::testing::waitFor(SupportLog::exportSnapshot(QString())).text.contains(QStringLiteral("de-2")));
        LogViewerEnvironment env = LogViewer::applicationEnvironment();
        QString copied;
        env.copy = [&copied](const QString &text) { copied = text; };
        env.share = [](const QUrl &) {};
        env.reveal = [](const QUrl &) {};
        LogViewer viewer(env);
        std::optional<platform::testing::NoRoomForReplacements> disk(std::in_place);
        auto scene = sceneWith(&viewer, "SupportLogView { viewer: testModel }");
        QVERIFY(scene->ok);
        QTRY_VERIFY(viewer.isLoaded());
        const auto item = [&scene](const char *name) { return scene->item(QString::fromLatin1(name)); };
        QVERIFY(item("exportProblem"));
        QVERIFY(item("exportProblem")->isVisible());
        QCOMPARE(item("exportProblem")->property("text").toString(),
                 QStringLiteral("Не удалось сохранить файл логов: на диске нет места. Поделиться им нельзя, но логи "
                                "можно скопировать."));
        const QString problem = item("exportProblem")->property("text").toString();
        const auto description = [&item](const char *name) {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item(name));
            return node ? node->text(QAccessible::Description) : QStringLiteral("(no node)");
        };
        QTRY_COMPARE(announced, QStringList{problem});
        QVERIFY(!item("shareLog")->isEnabled());
        QVERIFY(!item("revealLog")->isEnabled());
        QCOMPARE(description("shareLog"), problem);
        QCOMPARE(description("revealLog"), problem);
        // Drawn again (a scheme's change redraws every line).
        ui::Theme::shared().setSetting(QStringLiteral("dark"));
        QTest::qWait(20);
        ui::Theme::shared().setSetting(QStringLiteral("light"));
        QTest::qWait(20);
        scene->click(item("copyLogs"));
        QVERIFY(copied.contains(QStringLiteral("de-2")));

        disk.reset();
        platform::testing::waitFor(viewer.load());
        QTRY_VERIFY(!item("exportProblem")->isVisible());
        QVERIFY(item("shareLog")->isEnabled());
        QVERIFY(item("revealLog")->isEnabled());
        QCOMPARE(description("shareLog"), QString());
        QCOMPARE(description("revealLog"), QString());
        QCOMPARE(announced, QStringList{problem});
    }

    void exportProblemInPlainWords_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no room") << ENOSPC << "на диске нет места";
        QTest::newRow("over the quota") << EDQUOT << "на диске нет места";
        QTest::newRow("read-only disk") << EROFS << "диск доступен только для чтения";
        QTest::newRow("folder not writable") << EACCES << "нет прав на запись в папку";
        QTest::newRow("not permitted") << EPERM << "нет прав на запись в папку";
        QTest::newRow("the disk fails") << EIO << "ошибка записи на диск";
        QTest::newRow("over the size limit") << EFBIG << "ошибка записи на диск";
    }
    // Why the export has no file, by the error its write met, in the words the screen gives.
    void exportProblemInPlainWords()
    {
        QFETCH(int, error);
        QFETCH(QString, reason);
        LogViewerEnvironment env = LogViewer::applicationEnvironment();
        env.snapshot = [error](QString) -> QCoro::Task<SupportLog::Snapshot> {
            co_return SupportLog::Snapshot{QStringLiteral("ID: 1\n"), {QStringLiteral("ID: 1")}, std::nullopt, error};
        };
        LogViewer viewer(env);
        platform::testing::waitFor(viewer.load());
        QCOMPARE(viewer.exportProblem(), QStringLiteral("Не удалось сохранить файл логов: %1. Поделиться им нельзя, "
                                                        "но логи можно скопировать.")
                                             .arg(reason));
        QVERIFY(!viewer.hasExportFile());
    }

    // The find bar by keyboard, in the sheet the viewer is shown in: Ctrl+F opens it with the
    // focus in its field; typing finds every occurrence, whatever its case, selects the current
    // one and brings it into sight, and marks the others in sight; Return and F3 go on,
    // Shift+Return and Shift+F3 back, round at the ends, and the bar says where it is. Escape
    // closes the bar and only the next one the sheet.
    void logFindBarByKeyboard()
    {
        QStringList lines;
        for (int i = 0; i < 300; ++i)
            lines << QStringLiteral("2026-12-14 10:%1 [vpn] line %2 ok").arg(i % 60, 2, 10, QChar(u'0')).arg(i);
        lines[12] = QStringLiteral("2026-12-14 10:12 [vpn] Handshake failed");
        lines[14] = QStringLiteral("2026-12-14 10:14 [vpn] handshake again");
        lines[150] = QStringLiteral("2026-12-14 10:30 [vpn] HANDSHAKE retry");
        lines[288] = QStringLiteral("2026-12-14 10:48 [vpn] handshake done");
        const QString text = lines.join(u'\n');
        QList<int> at; // where each occurrence starts
        for (const int line : {12, 14, 150, 288})
            at << int(text.indexOf(lines[line]) + lines[line].indexOf(u' ', 20) + 1);
        auto viewer = logViewerOver(text);
        auto scene = sceneWith(viewer.get(), R"(Item {
            BottomSheet {
                objectName: "logSheet"
                anchors.fill: parent
                isPresented: true
                isFullHeight: true
                content: Component { SupportLogView { viewer: testModel } }
            }
        })");
        QVERIFY(scene->ok);
        QQuickItem *sheet = scene->item(QStringLiteral("logSheet"));
        QQuickItem *log = scene->item(QStringLiteral("logText"));
        QVERIFY(sheet && log);
        QTRY_COMPARE(log->property("text").toString(), text);
        QQuickItem *bar = scene->item(QStringLiteral("findBar"));
        QQuickItem *field = scene->item(QStringLiteral("findField"));
        QQuickItem *status = scene->item(QStringLiteral("findStatus"));
        QVERIFY(bar && field && status);
        QVERIFY(!bar->isVisible());
        QQuickItem *flick = log->parentItem();
        while (flick && !flick->inherits("QQuickFlickable"))
            flick = flick->parentItem();
        QVERIFY(flick);
        const auto boxOf = [log](int position) {
            QRectF box;
            QMetaObject::invokeMethod(log, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, position));
            return box;
        };
        // Whether the occurrence at `position` lies wholly in the visible part of the text.
        const auto inSight = [&](int position) {
            const QRectF box = boxOf(position);
            const qreal top = flick->property("contentY").toReal();
            return box.top() >= top && box.bottom() <= top + flick->height();
        };
        const auto statusText = [status] { return status->property("text").toString(); };
        const auto selected = [log] {
            return std::pair(log->property("selectionStart").toInt(), log->property("selectedText").toString());
        };
        // Where the other occurrences in sight are marked: the top of each mark.
        const auto marked = [log] {
            QList<qreal> tops;
            for (QQuickItem *child : log->childItems())
                if (child->objectName() == QLatin1String("findMark") && child->isVisible()) tops << child->y();
            std::sort(tops.begin(), tops.end());
            return tops;
        };
        QTRY_VERIFY(!inSight(at[0])); // the log opens at its end

        QTest::keyClick(&scene->view, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(field->hasActiveFocus());
        QTest::keyClick(&scene->view, Qt::Key_H);
        QCOMPARE(statusText(), QStringLiteral("1 из 8")); // two in each "handshake"
        QVERIFY(inSight(at[0]));
        for (const char c : {'A', 'N', 'D', 's'})
            QTest::keyClick(&scene->view, c);
        QCOMPARE(field->property("text").toString(), QStringLiteral("hANDs"));
        QCOMPARE(statusText(), QStringLiteral("1 из 4"));
        QCOMPARE(selected(), std::pair(at[0], QStringLiteral("Hands")));
        QTRY_COMPARE(marked(), QList<qreal>{boxOf(at[1]).top()}); // the one two lines below

        struct Step {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QString status;
            int current;
        };
        const QList<Step> steps{
            {Qt::Key_Return, Qt::NoModifier, QStringLiteral("2 из 4"), 1},
            {Qt::Key_F3, Qt::NoModifier, QStringLiteral("3 из 4"), 2},
            {Qt::Key_Return, Qt::NoModifier, QStringLiteral("4 из 4"), 3},
            {Qt::Key_F3, Qt::NoModifier, QStringLiteral("1 из 4"), 0},
            {Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("4 из 4"), 3},
            {Qt::Key_F3, Qt::ShiftModifier, QStringLiteral("3 из 4"), 2},
        };
        for (const Step &step : steps) {
            QTest::keyClick(&scene->view, step.key, step.modifiers);
            QCOMPARE(statusText(), step.status);
            QVERIFY2(inSight(at[step.current]), qPrintable(step.status));
            QCOMPARE(selected().first, at[step.current]);
            QVERIFY(field->hasActiveFocus());
        }
        QTRY_COMPARE(marked(), QList<qreal>()); // none other near the third

        QTest::keyClick(&scene->view, Qt::Key_X);
        QCOMPARE(statusText(), QStringLiteral("Не найдено"));
        QCOMPARE(selected().second, QString());
        QTest::keyClick(&scene->view, Qt::Key_Backspace);
        QCOMPARE(statusText(), QStringLiteral("3 из 4")); // back where it was

        QTest::keyClick(&scene->view, Qt::Key_Escape);
        QTRY_VERIFY(!bar->isVisible());
        QVERIFY(sheet->property("isPresented").toBool());
        QVERIFY(log->hasActiveFocus());
        QCOMPARE(selected().second, QString());
        // Opened again, by its button this time: the last query, searched again, all selected.
        scene->click(scene->item(QStringLiteral("findInLog")));
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(statusText(), QStringLiteral("3 из 4"));
        QCOMPARE(field->property("selectedText").toString(), QStringLiteral("hANDs"));
        QTest::keyClick(&scene->view, Qt::Key_Escape);
        QTRY_VERIFY(!bar->isVisible());
        QTest::keyClick(&scene->view, Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("isPresented").toBool());
    }

    // The open find bar searches what the viewer holds now: a log cleared, or reloaded with other
    // lines, under it is searched again, and its count, its current occurrence (the text's
    // selection) and its marks are those of the new text.
    void logFindFollowsTheReloadedText_data()
    {
        QTest::addColumn<QString>("after"); // the log after the clear; empty: nothing left
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("current"); // where the current occurrence starts, -1 for none
        // The current one is the first at or after where the last current one began (38).
        QTest::newRow("new lines with more occurrences")
            << QStringLiteral("10:01 handshake a\n10:02 handshake b\n10:03 handshake c") << QStringLiteral("3 из 3")
            << 42;
        QTest::newRow("new lines without one")
            << QStringLiteral("10:04 connected") << QStringLiteral("Не найдено") << -1;
        QTest::newRow("emptied") << QString() << QStringLiteral("Не найдено") << -1;
    }
    void logFindFollowsTheReloadedText()
    {
        QFETCH(QString, after);
        QFETCH(QString, status);
        QFETCH(int, current);
        auto text = std::make_shared<QString>(QStringLiteral("09:00 start\n09:01 HANDSHAKE one\n09:02 handshake two"));
        LogViewerEnvironment env;
        env.header = [] { return QString(); };
        env.snapshot = [text](QString) -> QCoro::Task<SupportLog::Snapshot> {
            SupportLog::Snapshot s;
            s.text = *text;
            if (!text->isEmpty()) s.lines = text->split(u'\n');
            co_return s;
        };
        env.clearAll = [text, after]() -> QCoro::Task<> {
            *text = after;
            co_return;
        };
        LogViewer viewer(env);
        auto scene = sceneWith(&viewer, "SupportLogView { viewer: testModel }");
        QVERIFY(scene->ok);
        QQuickItem *log = scene->item(QStringLiteral("logText"));
        QQuickItem *find = scene->item(QStringLiteral("findInLog"));
        QVERIFY(log && find);
        QTRY_COMPARE(log->property("text").toString(), *text);
        QTRY_VERIFY(find->isEnabled());
        scene->click(find);
        QQuickItem *field = scene->item(QStringLiteral("findField"));
        QQuickItem *shown = scene->item(QStringLiteral("findStatus"));
        QVERIFY(field && shown);
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char c : QByteArrayLiteral("hands"))
            QTest::keyClick(&scene->view, c);
        QCOMPARE(shown->property("text").toString(), QStringLiteral("1 из 2"));
        QTest::keyClick(&scene->view, Qt::Key_Return);
        QCOMPARE(shown->property("text").toString(), QStringLiteral("2 из 2"));
        QCOMPARE(log->property("selectionStart").toInt(), int(text->indexOf(QStringLiteral("handshake two"))));

        viewer.clearLogs();
        QTRY_COMPARE(log->property("text").toString(), after);
        QTRY_COMPARE(shown->property("text").toString(), status);
        QCOMPARE(field->property("text").toString(), QStringLiteral("hands"));
        if (current < 0) {
            QCOMPARE(log->property("selectedText").toString(), QString());
        } else {
            QCOMPARE(log->property("selectionStart").toInt(), current);
            QCOMPARE(log->property("selectedText").toString(), QStringLiteral("hands"));
        }
        // The other occurrences of the new text are marked, and nothing of the old one.
        const auto marks = [log] {
            int n = 0;
            for (QQuickItem *child : log->childItems())
                if (child->objectName() == QLatin1String("findMark") && child->isVisible()) ++n;
            return n;
        };
        QTRY_COMPARE(marks(), current < 0 ? 0 : int(after.count(QStringLiteral("handshake"))) - 1);
    }
};

QTEST_MAIN(TestSupportViews)
#include "tst_supportviews.moc"
