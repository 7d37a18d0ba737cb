// The home screen over scripted ports: the switch, the chip, the texts and the delay modal as a
// user sees and uses them in the window.

#include "home/homecontroller.h"
#include "homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/uikit.h"
#include "ui/overlay/overlaycenter.h"

#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)

using namespace home;
using namespace homefakes;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("[Interface]\nAddress = 10.0.0.2/32\n\n[Peer]\nEndpoint = 198.51.100.1:51820");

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

QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<hidden>");
}

struct Screen {
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    platform::NotificationHub hub;
    ui::OverlayCenter overlays{ui::OverlayEnvironment{&clock, {}, {}, {}, {}}};
    FakeApi api;
    FakeTunnel tunnel{clock};
    std::unique_ptr<HomeController> controller;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> object;
    QQuickItem *view = nullptr;

    bool open(const QString &placeholder = {})
    {
        HomeEnvironment env;
        env.api = &api;
        env.tunnel = &tunnel;
        env.defaults = &defaults;
        env.clock = &clock;
        env.scheduler = &clock;
        env.hub = &hub;
        env.overlays = &overlays;
        env.log = [](SupportLog::Event, const QString &) {};
        env.placeholderConfig = placeholder;
        controller = std::make_unique<HomeController>(std::move(env));
        ui::installKit(engine);
        window.resize(352, 627);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Home/qml/HomeView.qml")));
        if (!component.isReady()) {
            qWarning() << component.errorString();
            return false;
        }
        object.reset(component.createWithInitialProperties({{"c", QVariant::fromValue<QObject *>(controller.get())}}));
        view = qobject_cast<QQuickItem *>(object.get());
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    void run(qint64 ms)
    {
        for (qint64 t = 0; t <= ms; t += 50) {
            QCoreApplication::processEvents();
            clock.advance(50ms);
        }
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestHomeView : public QObject {
    Q_OBJECT
private slots:
    void switchConnectsAndChipChangesServer();
    void failedLoadOffersRetry();
    void delayModalCountsDown();
};

void TestHomeView::switchConnectsAndChipChangesServer()
{
    Screen s;
    const QByteArray key = QJsonDocument(QJsonArray{kKey}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    s.api.mainScript = {[&] {
        return response(
            R"({"main":{"main_title":"Подписка активна","main_text":"До 1 мая","server_change_auto_reconnect":true,"key_data":)" +
            key + "}}");
    }};
    s.api.keyScript = {[&] { return keyResponse(R"({"keyData":)" + key + "}"); }};
    s.api.changeScript = {[&] { return keyResponse(R"({"keyData":)" + key + R"(,"key_ip":"203.0.113.7"})"); }};
    QVERIFY(s.open());
    s.run(100);
    QCOMPARE(textOf(s.view, "cardTitle"), QString("Подписка активна"));
    QCOMPARE(textOf(s.view, "cardBody"), QString("До 1 мая"));
    QCOMPARE(textOf(s.view, "statusText"), QString("Не подключено"));

    click(&s.window, findItem(s.view, "vpnSwitch"));
    s.run(500);
    QCOMPARE(s.tunnel.state, ConnectionState::Connected);
    QCOMPARE(textOf(s.view, "statusText"), QString("Подключено"));

    click(&s.window, findItem(s.view, "serverChip"));
    s.run(200);
    QVERIFY(s.controller->serverChangeBusy() || s.controller->serverChangeSucceeded());
    s.run(1500);
    QCOMPARE(textOf(s.view, "serverChip"), QString("Новый сервер: 203.0.113.7"));

    click(&s.window, findItem(s.view, "vpnSwitch"));
    s.run(300);
    QCOMPARE(s.tunnel.state, ConnectionState::Disconnected);
    QCOMPARE(textOf(s.view, "statusText"), QString("Не подключено"));
}

void TestHomeView::failedLoadOffersRetry()
{
    Screen s;
    s.api.mainScript = {[]() -> api::APIResponse { throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt}; }};
    QVERIFY(s.open());
    s.run(100);
    QCOMPARE(textOf(s.view, "statusText"), QString("Нет связи с сервером"));
    QCOMPARE(textOf(s.view, "cardTitle"), QString("Не удалось загрузить данные"));
    QCOMPARE(textOf(s.view, "customButton"), QString("Повторить"));
    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Данные на месте"}})"); }};
    click(&s.window, findItem(s.view, "customButton"));
    s.run(100);
    QCOMPARE(textOf(s.view, "cardBody"), QString("Данные на месте"));
    QCOMPARE(textOf(s.view, "customButton"), QString("<hidden>"));
}

void TestHomeView::delayModalCountsDown()
{
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"ccept":true}})"); }};
    QVERIFY(s.open(kKey));
    s.run(100);
    QCOMPARE(textOf(s.view, "cardBody"), QString("Нажмите на переключатель выше для подключения к VPN."));
    click(&s.window, findItem(s.view, "vpnSwitch"));
    s.run(100);
    QCOMPARE(textOf(s.view, "delayCountdown"), QString("Осталось 15 сек."));
    s.run(3000);
    QCOMPARE(textOf(s.view, "delayCountdown"), QString("Осталось 12 сек."));
    // Closing it cancels the connect.
    click(&s.window, findItem(s.view, "delayClose"));
    s.run(20'000);
    QVERIFY(!findItem(s.view, "delayModal"));
    QVERIFY(!s.tunnel.configured);
}

QTEST_MAIN(TestHomeView)
#include "tst_homeview.moc"
