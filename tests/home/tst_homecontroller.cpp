#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/homecontroller.h"
#include "home/homesignals.h"
#include "home/paysnapshot.h"
#include "homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTest>

using namespace home;
using namespace homefakes;
using namespace std::chrono_literals;

namespace {

const QString kKeyA = QStringLiteral("[Interface]\nAddress = 10.0.0.2/32\nPrivateKey = AAAA\n\n[Peer]\n"
                                     "PublicKey = BBBB\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.51.100.1:51820");
const QString kKeyB = QStringLiteral("[Interface]\nAddress = 10.0.0.3/32\nPrivateKey = CCCC\n\n[Peer]\n"
                                     "PublicKey = DDDD\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.51.100.2:51820");

QByteArray mainJson(const QByteArray &mainFields, const QByteArray &rest = {})
{
    return "{\"main\":{" + mainFields + "}" + (rest.isEmpty() ? QByteArray() : "," + rest) + "}";
}

// The key as the main configuration ("key_data") or a key answer ("keyData") carries it.
QByteArray keyField(const QString &key, const char *name = "key_data")
{
    return "\"" + QByteArray(name) +
           "\":" + QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// One home screen over fakes on a manual clock.
struct Home {
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    platform::NotificationHub hub;
    ui::OverlayCenter overlays{ui::OverlayEnvironment{&clock, {}, {}, {}, {}}};
    AnalyticsManager analytics;
    AlertManager alerts{AlertManager::Environment{&defaults, &clock, [](const auto &) {}}};
    FakeApi api;
    FakeTunnel tunnel{clock};
    QStringList log;
    QVariantList paywalls;
    std::unique_ptr<HomeController> controller;

    Home()
    {
        hub.observe(openPaywall, &hub, [this](const QVariantMap &info) { paywalls << info; });
    }

    HomeController &make(QString placeholder = {})
    {
        HomeEnvironment env;
        env.api = &api;
        env.tunnel = &tunnel;
        env.defaults = &defaults;
        env.clock = &clock;
        env.scheduler = &clock;
        env.hub = &hub;
        env.overlays = &overlays;
        env.alerts = &alerts;
        env.analytics = &analytics;
        env.openUrl = [](const QUrl &) { return true; };
        env.log = [this](SupportLog::Event, const QString &message) { log << message; };
        env.placeholderConfig = std::move(placeholder);
        controller = std::make_unique<HomeController>(std::move(env));
        return *controller;
    }

    void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Lets `ms` pass in small steps so that polls and sleeps run as they would.
    void run(qint64 ms)
    {
        settle();
        for (qint64 t = 0; t < ms; t += 50) {
            clock.advance(50ms);
            settle();
        }
    }
    QString dialogId() const { return overlays.dialog() ? overlays.dialog()->id : QString(); }
    QString dialogMessage() const
    {
        return overlays.dialog() ? overlays.dialog()->message.value_or(QString()) : QString();
    }
    QString dialogTitle() const { return overlays.dialog() ? overlays.dialog()->title : QString(); }
    QString toastText() const { return overlays.toast() ? overlays.toast()->text : QString(); }
};

api::APIResponse offlineFailure()
{
    throw platform::http::Error::url(platform::http::UrlError::NotConnectedToInternet);
}

} // namespace

class TestHomeController : public QObject {
    Q_OBJECT
private slots:
    void firstLaunchOfflineThenRetry();
    void expiredSubscriptionGoesToThePaywall();
    void noProfileFetchesKeyInstallsAndConnects();
    void keyErrorsAreWorded_data();
    void keyErrorsAreWorded();
    void changedKeyWhileConnectedReconnects();
    void missingKeyRemovesTheProfile();
    void serverChangeFailures_data();
    void serverChangeFailures();
    void serverChangeSuccessReconnectsAndResetsChip();
    void connectionTimeoutReportsFailure();
    void paymentPollSucceeds();
    void paymentPollEndsAfterThreeLoads();
    void reloadThrottle();
    void alertCardLifetimeAndUndo();
    void placeholderFlowInstallsDeploymentProfile();
    void placeholderNeedsEveryDeploymentValue();
    void statusTextsFollowTheBlock();
};

void TestHomeController::firstLaunchOfflineThenRetry()
{
    Home h;
    h.api.mainScript = {offlineFailure};
    auto &c = h.make();
    QCOMPARE(c.switchBlock(), SwitchBlock::Loading);
    c.handleAppear();
    h.settle();
    QVERIFY(c.hasLoadedOnce());
    QVERIFY(c.hasAPIError());
    QCOMPARE(c.switchBlock(), SwitchBlock::NoInternet);
    QCOMPARE(c.mainTitle(), QString("Не удалось загрузить данные"));
    QVERIFY(c.subscriptionText().startsWith("Нет доступа к интернету"));

    // A blocked switch springs back and explains itself once, whatever the number of taps.
    c.onSwitchToggled(true);
    c.onSwitchToggled(true);
    QVERIFY(!c.isSwitchOn());
    QCOMPARE(h.dialogId(), QString("switch_block"));
    QCOMPARE(h.dialogTitle(), QString("Нет интернета"));
    QCOMPARE(h.overlays.dialogQueue().size(), 0);
    h.overlays.dismissDialog();
    h.run(500);

    // A retry that fails again says so.
    c.retry();
    h.settle();
    QCOMPARE(h.toastText(), QString("Интернета всё ещё нет"));

    // The network comes back: a failed screen reloads at once and the switch is free.
    h.api.mainScript = {[] { return response(mainJson("\"main_text\":\"Подписка до 1 мая\"")); }};
    h.hub.post("NetworkRestored");
    h.settle();
    QVERIFY(c.apiLoadedSuccessfully());
    QVERIFY(!c.hasAPIError());
    QCOMPARE(c.switchBlock(), SwitchBlock::None);
    QCOMPARE(c.subscriptionText(), QString("Подписка до 1 мая"));
    QCOMPARE(h.defaults.stringValue("card_sub_text"), std::optional<QString>("Подписка до 1 мая"));
}

void TestHomeController::expiredSubscriptionGoesToThePaywall()
{
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"switch\":\"exp\",\"btn_type\":\"exp\"")); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    QVERIFY(c.isSwitchOn());
    QCOMPARE(h.paywalls.size(), 1);
    QCOMPARE(h.paywalls[0].toMap().value("source").toString(), QString("switch_exp"));
    QVERIFY(c.isNavigatingToPayment());
    c.onSwitchToggled(true);
    QCOMPARE(h.paywalls.size(), 1);
    h.run(1000);
    QVERIFY(!c.isSwitchOn());
    QCOMPARE(h.api.keyCalls, 0);
    // The store went away: the switch acts again.
    h.hub.post("StoreCoverDismissed");
    c.onSwitchToggled(true);
    QCOMPARE(h.paywalls.size(), 2);
}

void TestHomeController::noProfileFetchesKeyInstallsAndConnects()
{
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"switch\":\"\"")); }};
    h.api.keyScript = {[] { return keyResponse("{" + keyField(kKeyA, "keyData") + "}"); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    h.settle();
    QCOMPARE(h.api.keyCalls, 1);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyA));
    QVERIFY(h.tunnel.configured);
    QCOMPARE(h.tunnel.state, ConnectionState::Connecting);
    h.run(1200);
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QVERIFY(!c.isGettingKey());
    QVERIFY(c.isSwitchOn());
    h.run(10'000);
    QCOMPARE(h.dialogId(), QString());

    // Switching off disconnects the installed profile.
    c.onSwitchToggled(false);
    h.run(200);
    QCOMPARE(h.tunnel.state, ConnectionState::Disconnected);
}

void TestHomeController::keyErrorsAreWorded_data()
{
    QTest::addColumn<int>("kind"); // 0 answer, 1 API error, 2 transport
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("500 blank") << 0 << QByteArray(R"({"result":500,"title":"  ","message":"\n"})") << QString()
                               << "Ошибка получения ключа"
                               << "Не удалось получить ключ";
    QTest::newRow("500 wins over error") << 0 << QByteArray(R"({"result":500,"message":" Нет мест ","error":"x"})")
                                         << QString() << "Ошибка получения ключа"
                                         << "Нет мест";
    QTest::newRow("error wins over key") << 0 << QByteArray(R"({"error":" занято ","keyData":"[Interface]"})")
                                         << QString() << "Ошибка получения ключа"
                                         << "занято";
    QTest::newRow("empty key") << 0 << QByteArray(R"({"keyData":""})") << QString() << "Ошибка получения ключа"
                               << "Сервер не предоставил конфигурацию VPN";
    QTest::newRow("rate limit") << 1 << QByteArray() << "RATE_LIMIT"
                                << "Ошибка получения ключа"
                                << "Слишком много запросов. Пожалуйста, подождите немного и попробуйте снова.";
    QTest::newRow("forbidden") << 1 << QByteArray() << "FORBIDDEN"
                               << "Ошибка получения ключа"
                               << "Ошибка авторизации. Перезапустите приложение и попробуйте снова.";
    QTest::newRow("code case matters") << 1 << QByteArray() << "rate_limit"
                                       << "Ошибка получения ключа"
                                       << "Не удалось получить ключ. Попробуйте позже.";
    QTest::newRow("transport") << 2 << QByteArray() << QString() << "Ошибка получения ключа"
                               << "Проверьте подключение к интернету и повторите попытку";
}

void TestHomeController::keyErrorsAreWorded()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, answer);
    QFETCH(QString, code);
    QFETCH(QString, title);
    QFETCH(QString, message);
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"switch\":\"\"")); }};
    h.api.keyScript = {[=]() -> api::VPNKeyResponse {
        if (kind == 1) throw api::APIError{code, "m", std::nullopt};
        if (kind == 2) throw platform::http::Error::url(platform::http::UrlError::TimedOut);
        return keyResponse(answer);
    }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    h.settle();
    QCOMPARE(h.dialogId(), QString("home_key_error"));
    QCOMPARE(h.dialogTitle(), title);
    QCOMPARE(h.dialogMessage(), message);
    QVERIFY(!h.tunnel.configured);
    QVERIFY(!c.isGettingKey());
    QCOMPARE(c.keyError(), std::optional<QString>(message));
}

void TestHomeController::changedKeyWhileConnectedReconnects()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    // The same key in another arrangement changes nothing.
    QString reordered = kKeyA;
    reordered.replace("Address = 10.0.0.2/32\nPrivateKey = AAAA", "PrivateKey = AAAA\n# note\nAddress = 10.0.0.2/32");
    h.api.mainScript = {[&] { return response(mainJson(keyField(reordered))); }};
    auto &c = h.make();
    c.handleAppear();
    h.run(500);
    QCOMPARE(h.tunnel.calls, QStringList());
    QVERIFY(h.log.isEmpty());

    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyB) + ",\"key_ip\":\"203.0.113.9\"")); }};
    c.retry();
    h.settle();
    QCOMPARE(c.serverChangeUI().kind, ServerChangeUI::Kind::Busy);
    QVERIFY(h.tunnel.serverChangeInProgress);
    h.run(1000);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyB));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QCOMPARE(c.serverChangeUI(), ServerChangeUI::success(QString("203.0.113.9")));
    QCOMPARE(h.log, QStringList({"key_ip vpn=on", "key_ip ok"}));
    QCOMPARE(h.toastText(), QString("Сервер обновлён"));
    QVERIFY(!h.tunnel.serverChangeInProgress);
    h.run(2600);
    QCOMPARE(c.serverChangeUI(), ServerChangeUI::idle());
}

void TestHomeController::missingKeyRemovesTheProfile()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    h.api.mainScript = {[] { return response(mainJson("\"main_text\":\"x\"")); }};
    auto &c = h.make();
    c.handleAppear();
    h.run(3000);
    QCOMPARE(h.tunnel.state, ConnectionState::Disconnected);
    QVERIFY(!h.tunnel.configured);
    QCOMPARE(h.tunnel.calls, QStringList({"disconnect", "remove key_null"}));
    QVERIFY(!c.isSwitchOn());
}

void TestHomeController::serverChangeFailures_data()
{
    QTest::addColumn<QByteArray>("mainFields");
    QTest::addColumn<int>("kind"); // 0 answer, 1 API error, 2 time-out, 3 other failure
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("install"); // 0 ok, 1 fails, 2 permission denied
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logLine");
    const QString change = "home_server_change_error";
    QTest::newRow("expired") << QByteArray("\"switch\":\"exp\"") << 0 << QByteArray("{}") << 0 << change
                             << "Смена сервера"
                             << "Для смены сервера требуется активная подписка" << QString();
    QTest::newRow("api error") << QByteArray() << 1 << QByteArray() << 0 << change << "Смена сервера"
                               << "Сервер перегружен. Попробуйте через несколько минут."
                               << "fail api_SERVER_OVERLOAD";
    QTest::newRow("time-out") << QByteArray() << 2 << QByteArray() << 0 << change << "Смена сервера"
                              << "Превышено время ожидания. Проверьте подключение к интернету."
                              << "fail api_timeout";
    QTest::newRow("other failure") << QByteArray() << 3 << QByteArray() << 0 << change << "Смена сервера"
                                   << "Не удалось связаться с сервером. Проверьте подключение к интернету."
                                   << "fail exception";
    QTest::newRow("500 blank") << QByteArray() << 0 << QByteArray(R"({"result":500,"title":" "})") << 0 << change
                               << "Ошибка смены сервера"
                               << "Не удалось сменить сервер"
                               << "fail server_500";
    QTest::newRow("refused") << QByteArray() << 0 << QByteArray(R"({"success":false,"error":" Лимит "})") << 0 << change
                             << "Смена сервера"
                             << "Лимит" << QString();
    QTest::newRow("no key") << QByteArray() << 0 << QByteArray(R"({"success":true})") << 0 << change << "Смена сервера"
                            << "Сервер не предоставил новую конфигурацию"
                            << "fail no_key";
    QTest::newRow("install fails") << QByteArray() << 0 << QByteArray(R"({"keyData":"[Interface]"})") << 1 << change
                                   << "Смена сервера"
                                   << "Не удалось установить новую конфигурацию VPN"
                                   << "fail install";
    QTest::newRow("permission") << QByteArray() << 0 << QByteArray(R"({"keyData":"[Interface]"})") << 2
                                << "home_vpn_permission"
                                << "Разрешите VPN-подключение"
                                << "macOS спрашивает разрешение на VPN один раз. Нажмите «Повторить» и подтвердите в "
                                   "системном окне."
                                << "fail permission_denied";
}

void TestHomeController::serverChangeFailures()
{
    QFETCH(QByteArray, mainFields);
    QFETCH(int, kind);
    QFETCH(QByteArray, answer);
    QFETCH(int, install);
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, logLine);
    Home h;
    h.tunnel.install(kKeyA);
    h.api.mainScript = {
        [=] { return response(mainJson(mainFields + (mainFields.isEmpty() ? "" : ",") + keyField(kKeyA))); }};
    h.api.changeScript = {[=]() -> api::VPNKeyResponse {
        if (kind == 1) throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt};
        if (kind == 2) throw platform::http::Error::url(platform::http::UrlError::TimedOut);
        if (kind == 3) throw platform::http::Error::other("boom");
        return keyResponse(answer);
    }};
    h.tunnel.installSucceeds = install == 0;
    h.tunnel.permissionDenied = install == 2;
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.changeServer();
    h.run(300);
    QCOMPARE(h.dialogId(), dialog);
    QCOMPARE(h.dialogTitle(), title);
    QCOMPARE(h.dialogMessage(), message);
    if (logLine.isEmpty())
        QVERIFY(!h.log.contains("fail install"));
    else
        QCOMPARE(h.log.last(), logLine);
    QCOMPARE(c.serverChangeUI(), ServerChangeUI::idle());
    QVERIFY(!h.tunnel.serverChangeInProgress);
    QCOMPARE(h.api.changeCalls, mainFields.isEmpty() ? 1 : 0);
}

void TestHomeController::serverChangeSuccessReconnectsAndResetsChip()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA) + ",\"server_change_auto_reconnect\":true")); }};
    h.api.changeScript = {[] { return keyResponse("{" + keyField(kKeyB, "keyData") + "}"); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.changeServer();
    h.settle();
    QCOMPARE(c.serverChangeUI(), ServerChangeUI::busy("Отключаем VPN…"));
    // The switch is blocked meanwhile and says why.
    c.onSwitchToggled(false);
    QCOMPARE(h.toastText(), QString("Меняем сервер, подождите…"));
    h.run(1000);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyB));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QCOMPARE(c.serverChangeUI(), ServerChangeUI::success(QString("198.51.100.2")));
    QCOMPARE(h.log.last(), QString("ok"));
    // A second change within the success display holds the chip until 2.5 s after it.
    h.api.changeScript = {[] { return keyResponse("{" + keyField(kKeyA, "keyData") + "}"); }};
    h.run(1000);
    c.changeServer();
    h.run(1000);
    QCOMPARE(c.serverChangeUI().kind, ServerChangeUI::Kind::Success);
    h.run(1000);
    QCOMPARE(c.serverChangeUI().kind, ServerChangeUI::Kind::Success);
    h.run(1000);
    QCOMPARE(c.serverChangeUI(), ServerChangeUI::idle());
}

void TestHomeController::connectionTimeoutReportsFailure()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.connectResult = FakeTunnel::ConnectResult::Hangs;
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA))); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    h.run(9'900);
    QCOMPARE(h.dialogId(), QString());
    h.run(300);
    QCOMPARE(h.dialogId(), QString("home_connection_error"));
    QCOMPARE(h.dialogMessage(), QString("Не удалось подключиться к VPN. Попробуйте снова или смените сервер."));
    QVERIFY(h.tunnel.calls.contains("disconnect"));
    QVERIFY(!c.connectionTimerArmed());
}

void TestHomeController::paymentPollSucceeds()
{
    Home h;
    int loads = 0;
    h.api.mainScript = {[&] {
        ++loads;
        return response(mainJson("\"switch\":\"exp\"", loads >= 3 ? R"("sub_panel":{"state":"active_recurring"})"
                                                                  : R"("sub_panel":{"state":"expired"})"));
    }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    pay::savePaySnapshot(h.defaults, h.clock, QString("expired"), std::nullopt, "store", std::nullopt);
    h.defaults.setBool(pay::kArmed, true);
    QVariantList homeSwitches;
    h.hub.observe(switchToHome, &h.hub, [&](const QVariantMap &info) { homeSwitches << info; });
    h.hub.post("RefreshMainAPI", {{"allowPolling", "yes"}});
    h.settle();
    QCOMPARE(loads, 2);
    QVERIFY(c.paymentPollRunning());
    QCOMPARE(h.toastText(), QString("Проверяем оплату…"));
    h.run(5'000);
    QCOMPARE(loads, 3);
    QCOMPARE(h.toastText(), QString("Подписка активирована"));
    QVERIFY(!pay::isPending(h.defaults));
    h.run(60'000);
    QCOMPARE(loads, 3);
    QVERIFY(homeSwitches.isEmpty());
}

void TestHomeController::paymentPollEndsAfterThreeLoads()
{
    Home h;
    int loads = 0;
    h.api.mainScript = {[&] {
        ++loads;
        if (loads > 2) throw platform::http::Error::other("down");
        return response(mainJson("\"switch\":\"exp\"", R"("sub_panel":{"state":"expired"})"));
    }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    pay::savePaySnapshot(h.defaults, h.clock, QString("expired"), std::nullopt, "store", std::nullopt);
    h.defaults.setBool(pay::kArmed, true);
    c.startPaymentPollingIfNeeded();
    h.run(5'000);
    QCOMPARE(loads, 2);
    QVERIFY(!c.hasAPIError()); // a failed poll load is silent
    h.run(25'000);
    QCOMPARE(loads, 3);
    h.run(30'000);
    QCOMPARE(loads, 4);
    h.run(120'000);
    QCOMPARE(loads, 4);
    QVERIFY(pay::isPending(h.defaults));
}

void TestHomeController::reloadThrottle()
{
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"main_text\":\"x\"")); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    QCOMPARE(h.api.mainCalls, 1);
    h.run(29'000);
    c.handleAppear();
    h.settle();
    QCOMPARE(h.api.mainCalls, 1);
    h.run(2'000);
    c.handleAppear();
    h.settle();
    QCOMPARE(h.api.mainCalls, 2);
    // A network return while the screen is fine goes through the same throttle.
    h.hub.post("NetworkRestored");
    h.settle();
    QCOMPARE(h.api.mainCalls, 2);
}

void TestHomeController::alertCardLifetimeAndUndo()
{
    Home h;
    h.api.mainScript = {[] {
        return response(mainJson(
            "\"ccept\":false", R"("info":{"id":"a1","type":"alert","title":"Плановые работы","duration_minutes":5})"));
    }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    QVERIFY(!c.showAlert());
    h.run(1'000);
    QVERIFY(c.showAlert());
    QVERIFY(c.alertTimerArmed());

    c.hideAlertWithUndo();
    QVERIFY(!c.showAlert());
    QCOMPARE(h.toastText(), QString("Уведомление скрыто"));
    h.overlays.toast()->action->handler();
    QVERIFY(c.showAlert());

    // The lifetime counts from the first show, also across the undo.
    h.run(4 * 60'000);
    QVERIFY(c.showAlert());
    h.run(61'000);
    QVERIFY(!c.showAlert());
    QVERIFY(!c.alertInfo());
}

void TestHomeController::placeholderFlowInstallsDeploymentProfile()
{
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"ccept\":true")); }};
    auto &c = h.make(kKeyA);
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    QVERIFY(c.showConnectionDelayModal());
    QCOMPARE(c.delayCountdown(), 15);
    h.run(13'900);
    QCOMPARE(c.delayCountdown(), 2);
    QVERIFY(!h.tunnel.configured);
    h.run(1'600);
    QVERIFY(!c.showConnectionDelayModal());
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyA));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QCOMPARE(h.api.keyCalls, 0);
    QVERIFY(!c.isGettingKey());
}

void TestHomeController::placeholderNeedsEveryDeploymentValue()
{
    const QString key = QString(43, 'A') + "=";
    QCOMPARE(HomeController::placeholderConfig(key, key, key, "192.0.2.1:51820"),
             QString("[Interface]\nAddress = 10.7.0.97/21\nDNS = 8.8.8.8, 8.8.4.4\nPrivateKey = %1\n\n[Peer]\n"
                     "PublicKey = %1\nPresharedKey = %1\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 192.0.2.1:51820\n"
                     "PersistentKeepalive = 25")
                 .arg(key));
    QVERIFY(HomeController::placeholderConfig(key, key, QString(), "192.0.2.1:51820").isEmpty());

    // Without a placeholder the accepted flag leads to the key fetch instead of a made-up profile.
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"ccept\":true")); }};
    h.api.keyScript = {[] { return keyResponse("{" + keyField(kKeyB, "keyData") + "}"); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    h.run(500);
    QVERIFY(!c.showConnectionDelayModal());
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyB));
}

void TestHomeController::statusTextsFollowTheBlock()
{
    Home h;
    h.api.mainScript = {[]() -> api::APIResponse { throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt}; }};
    auto &c = h.make();
    QCOMPARE(c.capsuleText(), QString("Загружаем данные…"));
    c.handleAppear();
    h.settle();
    QCOMPARE(c.capsuleText(), QString("Нет связи с сервером"));
    QVERIFY(c.statusTinted());
    QVERIFY(c.showsCustomButton());
    QCOMPARE(c.customButtonLabel(), QString("Повторить"));
    h.api.clockWrong = true;
    QCOMPARE(c.capsuleText(), QString("Неверные дата и время"));

    // Connected with the accepted flag: the card's hint speaks of the connection.
    h.api.mainScript = {[] { return response(mainJson("\"ccept\":true,\"btn_text\":\"Купить\"")); }};
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    c.handleCustomButtonTap();
    h.settle();
    QCOMPARE(c.capsuleText(), QString("Подключено"));
    QCOMPARE(c.hintText(), QString("Вы подключены! Наслаждайтесь безопасным интернетом."));
    QVERIFY(!c.showsCustomButton()); // the accepted flag hides the custom button
    QVERIFY(!c.statusTinted());
}

QTEST_GUILESS_MAIN(TestHomeController)
#include "tst_homecontroller.moc"
