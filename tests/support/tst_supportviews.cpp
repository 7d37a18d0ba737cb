// The chat screen over a scripted chat: what the user does in the window reaches the controller
// and what the controller holds shows up.

#include "chatharness.h"

#include "ui/kit/uikit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)

using namespace support;

namespace {

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

void click(QQuickWindow *w, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(w, Qt::LeftButton, {}, centre.toPoint());
}

} // namespace

class TestSupportViews : public QObject {
    Q_OBJECT
private slots:
    void typingAndSendingInTheChatScreen()
    {
        test::ChatHarness h;
        h.script = {test::Outcome::answer(QStringLiteral("Ответ оператора"))};
        QQmlEngine engine;
        ui::installKit(engine);
        QQuickWindow window;
        window.resize(352, 627);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Support/qml/SupportChatView.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{"chat", QVariant::fromValue<QObject *>(h.vm.get())}}));
        auto *view = qobject_cast<QQuickItem *>(object.get());
        QVERIFY(view);
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(h.vm->messages().size(), 1); // the screen loaded the history
        QQuickItem *field = findItem(view, QStringLiteral("messageField"));
        QQuickItem *send = findItem(view, QStringLiteral("sendButton"));
        QVERIFY(field && send);
        QVERIFY(!send->isEnabled());

        field->forceActiveFocus();
        for (const char c : QByteArrayLiteral("Hello"))
            QTest::keyClick(&window, c);
        QTRY_COMPARE(h.vm->inputText(), QStringLiteral("Hello"));
        QVERIFY(send->isEnabled());
        click(&window, send);
        h.settle();
        QCOMPARE(h.sent, QStringList{QStringLiteral("Hello")});
        QTRY_COMPARE(field->property("text").toString(), QString());
        QCOMPARE(h.last().text, QStringLiteral("Ответ оператора"));
        QTRY_VERIFY(findItem(view, QStringLiteral("sentTick")));
    }
};

QTEST_MAIN(TestSupportViews)
#include "tst_supportviews.moc"
