// The home screen over scripted ports: the switch, the chip, the texts and the delay modal as a
// user sees and uses them in the window.

#include "home/homecontroller.h"
#include "homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/theme.h"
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
    void subscriptionCardFolds();
    void offerCardLeadsToStore();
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
    QCOMPARE(textOf(s.view, "serverChip"), QString("Сервер #38757"));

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

void TestHomeView::subscriptionCardFolds()
{
    Screen s;
    ui::Theme::shared().setReduceMotion(true);
    s.api.mainScript = {[] {
        return response(R"({"main":{"main_title":"Подписка Velmora","sub_active":true,"main_text":"Всё оплачено"}})");
    }};
    QVERIFY(s.open());
    s.run(100);
    QVERIFY(!findItem(s.view, "mainCard"));
    QVERIFY(!findItem(s.view, "offerCard"));
    QVERIFY(findItem(s.view, "subscriptionCard"));
    QCOMPARE(textOf(s.view, "subscriptionHeader"), QString("Подписка Velmora"));
    QCOMPARE(textOf(s.view, "subscriptionText"), QString("Всё оплачено"));
    QCOMPARE(s.defaults.boolValue("sub_card_last_active"), true);

    // The header folds it and the choice is remembered; a click on the open body folds it too.
    click(&s.window, findItem(s.view, "subscriptionHeader"));
    s.run(100);
    QCOMPARE(textOf(s.view, "subscriptionHeader"), QString("Подписка активна"));
    QCOMPARE(textOf(s.view, "subscriptionText"), QString("<hidden>"));
    QCOMPARE(s.defaults.boolValue("sub_card_collapsed"), true);
    QCOMPARE(s.defaults.boolValue("sub_card_user_touched"), true);
    click(&s.window, findItem(s.view, "subscriptionHeader"));
    s.run(100);
    QCOMPARE(s.defaults.boolValue("sub_card_collapsed"), false);
    QQuickItem *body = findItem(s.view, "subscriptionText");
    QVERIFY(body);
    click(&s.window, body);
    s.run(100);
    QCOMPARE(s.defaults.boolValue("sub_card_collapsed"), true);
}

void TestHomeView::offerCardLeadsToStore()
{
    Screen s;
    s.api.mainScript = {[] {
        return response(R"({"main":{"btn_type":"exp","btn_text":"Оформить","ccept":false,"switch":"exp",
            "home_offer":{"enabled":true,"title":"Velmora за минуту","benefits":[{"icon":"globe","text":"Весь мир"}]}},
            "tariffs":{"plans":[{"type":"month","price_current":"299"},{"type":"year","price_current":"1990"}]}})");
    }};
    QVERIFY(s.open());
    s.run(100);
    QVERIFY(!findItem(s.view, "mainCard"));
    QCOMPARE(textOf(s.view, "offerTitle"), QString("Velmora за минуту"));
    QCOMPARE(textOf(s.view, "offerFooter"), QString("1990 ₽ за год (166 ₽/мес) или 299 ₽ помесячно\nСБП или "
                                                    "карта · поддержка 24/7 в приложении"));
    QVERIFY(findItem(s.view, "offerBenefit0"));
    QVERIFY(!findItem(s.view, "offerBenefit1"));
    // No server change is offered while the switch leads to the paywall.
    QVERIFY(!findItem(s.view, "serverChip"));
    QStringList sources;
    s.hub.observe(QStringLiteral("OpenPaywall"), &s.window,
                  [&](const QVariantMap &info) { sources << info.value("source").toString(); });
    click(&s.window, findItem(s.view, "offerCta"));
    s.run(50);
    QCOMPARE(sources, QStringList{"open_buy"});
    QVERIFY(s.controller->isNavigatingToPayment());
}

QTEST_MAIN(TestHomeView)
#include "tst_homeview.moc"
