#include "transferharness.h"

#include "../ui/kitscene.h"
#include "transfer/transfercontroller.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QHash>
#include <QQmlContext>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TransferPlugin)

using namespace transfer;
using namespace std::chrono_literals;
using Step = TransferController::Step;

namespace {

const QString kOldID = QStringLiteral("8c1f3a2e-1b4d-4c6e-9f00-123456789abc");

// Types ASCII text into the window's focused item.
void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

struct TransferScene {
    TransferHarness h;
    TransferController *controller = nullptr;
    std::unique_ptr<kittest::Scene> scene;

    void open()
    {
        controller = new TransferController(h.services());
        scene = std::make_unique<kittest::Scene>(
            "import Velmora.Transfer\nTransferSubscriptionView { controller: testController }",
            [this](QQmlEngine &engine) { engine.rootContext()->setContextProperty("testController", controller); });
        controller->setParent(scene->root());
    }
    QString text(const char *name) const
    {
        QQuickItem *item = scene->item(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QString();
    }
    bool shown(const char *name) const
    {
        QQuickItem *item = scene->item(QString::fromLatin1(name));
        return item && item->isVisible();
    }
};

} // namespace

// The transfer sheet in a window: typing the ID and the code, the pages of each outcome and
// their buttons.
class TransferViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::Theme::shared().setReduceMotion(true); }
    void idThenCodeThenHome();
    void failurePageLeadsBackToTheID();
    void deviceWithASubscriptionCopiesItsID();
    void subscriptionTitleKeepsItsTwoLines_data();
    void subscriptionTitleKeepsItsTwoLines();
    void tabStopsAreNamedApart();
    void requestButtonSaysWhenItCannotAct();
};

void TransferViewTest::idThenCodeThenHome()
{
    TransferScene t;
    t.h.codeAnswer = [] {
        api::MoveCodeResponse r;
        r.status = true;
        r.expiresMin = 10;
        return r;
    };
    t.h.moveAnswer = [] {
        api::TransferResponse r;
        r.status = true;
        r.dateSub = QStringLiteral("01-02-2027");
        return r;
    };
    t.open();
    QVERIFY(t.scene->ok);
    QCOMPARE(t.text("sheetPageTitle"), QStringLiteral("Перенос подписки"));
    QQuickItem *request = t.scene->item("transferRequestButton");
    QVERIFY(request && !request->isEnabled());

    t.scene->click(t.scene->item("transferIDField"));
    typeText(&t.scene->view, kOldID + QStringLiteral("zz"));
    QCOMPARE(t.controller->inputID(), kOldID);
    QCOMPARE(t.text("transferIDField"), kOldID);
    QCOMPARE(t.text("transferIDValidationText"), QStringLiteral("ID корректный"));
    QVERIFY(request->isEnabled());
    t.scene->key(Qt::Key_Return);
    TransferHarness::settle();
    QCOMPARE(t.controller->step(), Step::EnterCode);
    QCOMPARE(t.h.codeRequests, QStringList{kOldID});
    QTRY_COMPARE(t.text("pillText"), QStringLiteral("Код действует 10:00"));

    // The code field takes the focus half a second later; typed letters are dropped.
    t.h.clock.advance(500ms);
    QTRY_VERIFY(t.scene->item("transferCodeField")->hasActiveFocus());
    typeText(&t.scene->view, QStringLiteral("1a2"));
    QCOMPARE(t.controller->codeInput(), QStringLiteral("12"));
    QCOMPARE(t.text("transferCodeField"), QStringLiteral("12"));
    QVERIFY(!t.scene->item("transferActionButton")->isEnabled());
    typeText(&t.scene->view, QStringLiteral("345"));
    t.h.clock.advance(200ms);
    TransferHarness::settle();
    QCOMPARE(t.h.moves, (QList<QPair<QString, QString>>{{kOldID, QStringLiteral("12345")}}));
    QTRY_COMPARE(t.text("successDate"), QStringLiteral("1 февраля 2027"));
    QCOMPARE(t.text("sheetPageTitle"), QStringLiteral("Готово"));
    QCOMPARE(t.h.posts, QStringList{"RefreshMainAPI"});
    t.scene->click(t.scene->item("successHomeButton"));
    QCOMPARE(t.h.posts.last(), QStringLiteral("SwitchToHome"));
}

void TransferViewTest::failurePageLeadsBackToTheID()
{
    TransferScene t;
    t.h.codeAnswer = [] {
        api::MoveCodeResponse r;
        r.typeError = QStringLiteral("not_sub");
        return r;
    };
    t.open();
    t.controller->setInputID(kOldID);
    t.scene->click(t.scene->item("transferRequestButton"));
    TransferHarness::settle();
    QTRY_COMPARE(t.text("failureTitle"), QStringLiteral("Подписка не найдена"));
    QVERIFY(!t.shown("failureWait"));
    QCOMPARE(t.scene->item("failureRetryButton")->property("text").toString(), QStringLiteral("Изменить ID"));
    t.scene->click(t.scene->item("failureRetryButton"));
    QTRY_COMPARE(t.controller->step(), Step::EnterID);
    QTRY_COMPARE(t.text("transferIDField"), kOldID);
}

void TransferViewTest::deviceWithASubscriptionCopiesItsID()
{
    TransferScene t;
    t.h.publish(true);
    t.open();
    QTRY_VERIFY(t.shown("hasSubscriptionTitle"));
    QCOMPARE(t.text("deviceIDText"), QStringLiteral("11111111-2222-3333-\n4444-555555555555"));
    t.scene->click(t.scene->item("deviceIDRow"));
    QCOMPARE(t.h.clipboard, t.h.deviceID);
    QCOMPARE(t.h.toasts, QStringList{"ID скопирован"});
}

void TransferViewTest::subscriptionTitleKeepsItsTwoLines_data()
{
    QTest::addColumn<int>("width");
    // The sheet on the main window's canvas, whatever the window's size; and a narrower column.
    QTest::newRow("canvas") << 393;
    QTest::newRow("narrow") << 300;
}

// The title of a device that has its own subscription reads as two lines, as written: the first
// is never wrapped, whatever the width of the sheet, and nothing of it is cut.
void TransferViewTest::subscriptionTitleKeepsItsTwoLines()
{
    QFETCH(int, width);
    TransferScene t;
    t.h.publish(true);
    t.open();
    t.scene->view.resize(width, 700);
    QTRY_VERIFY(t.shown("hasSubscriptionTitle"));
    QQuickItem *title = t.scene->item("hasSubscriptionTitle");
    QTRY_COMPARE(title->width(), t.scene->item("transferStep")->width());
    QCOMPARE(title->property("lineCount").toInt(), 2);
    QVERIFY(!title->property("truncated").toBool());
    QVERIFY2(
        title->property("contentWidth").toReal() <= title->width() + 0.5,
        qPrintable(QStringLiteral("%1 wide in %2").arg(title->property("contentWidth").toReal()).arg(title->width())));
}

// The page for a device with its own subscription, as the keyboard and a screen reader go
// through it: each Tab stop has a name of its own (the row that shows the ID and copies it reads
// as the ID, apart from the button that copies it too).
void TransferViewTest::tabStopsAreNamedApart()
{
    TransferScene t;
    t.h.publish(true);
    t.open();
    QTRY_VERIFY(t.shown("hasSubscriptionTitle"));
    QHash<QString, QString> names;
    QStringList faults;
    QList<QQuickItem *> seen;
    for (int i = 0; i < 50; ++i) {
        t.scene->key(Qt::Key_Tab);
        QQuickItem *item = t.scene->view.activeFocusItem();
        if (!item || seen.contains(item)) break;
        seen << item;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
        const QString name = node ? node->text(QAccessible::Name) : QString();
        QVERIFY2(!name.isEmpty(), qPrintable("unnamed " + item->objectName()));
        if (names.contains(name))
            faults << QStringLiteral("\"%1\" names both %2 and %3").arg(name, names.value(name), item->objectName());
        names.insert(name, item->objectName());
    }
    QVERIFY(seen.contains(t.scene->item("deviceIDRow")));
    QVERIFY(seen.contains(t.scene->item("copyDeviceIDButton")));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    QVERIFY(names.value(QStringLiteral("Скопировать ID")) == QLatin1String("copyDeviceIDButton"));
}

// "Запросить код" is greyed until the ID is whole, and a screen reader is told the same: the
// button reads as disabled on the accessibility tree until then.
void TransferViewTest::requestButtonSaysWhenItCannotAct()
{
    TransferScene t;
    t.open();
    QVERIFY(t.scene->ok);
    QQuickItem *request = t.scene->item("transferRequestButton");
    QVERIFY(request);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(request);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Запросить код"));
    QVERIFY(node->state().disabled);
    QVERIFY(!node->state().focusable);

    t.scene->click(t.scene->item("transferIDField"));
    typeText(&t.scene->view, kOldID);
    QVERIFY(request->isEnabled());
    QVERIFY(!node->state().disabled);
    QVERIFY(node->state().focusable);
}

QTEST_MAIN(TransferViewTest)
#include "tst_transferview.moc"
