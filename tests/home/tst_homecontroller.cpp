/*
 * Drives HomeController through whole scenarios: loads, switch taps, key fetches, server changes,
 * payments and alerts, with the service, tunnel and health engine faked and time moved by hand. A
 * case scripts the fake service's answers, calls make() to build the controller over the fakes and
 * starts it with handleAppear(). settle() lets queued work finish at the present time and run()
 * moves the clock; then the case reads the controller, the tunnel's calls, the log, dialogs and
 * toasts. Scripts and fake states may be replaced between steps, which is how a service recovers
 * or a user pays.
 */
#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/alertcard.h"
#include "home/homecards.h"
#include "home/homecontroller.h"
#include "home/homeswitch.h"
#include "home/keyfetcher.h"
#include "home/paymentnavigation.h"
#include "home/serverchangechip.h"
#include "home/homesignals.h"
#include "home/paysnapshot.h"
#include "home/tunneloutcomepresenter.h"
#include "homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"
#include "platform/netext/profilestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/fakekeychain.h"
#include "testing/manualclock.h"
#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace home;
using namespace homefakes;
using namespace std::chrono_literals;

// The data tables carry these two types in columns, which QTest passes through QVariant; they must
// be declared before the first addColumn or QFETCH that names them.
Q_DECLARE_METATYPE(home::ServerChangeUI)
Q_DECLARE_METATYPE(homefakes::FakeTunnel::ConnectResult)

namespace {

// The two keys differ in address, key material and endpoint, so an installed profile shows which
// one it came from. Where the service names no IP, the success chip shows the host of the
// endpoint.
const QString kKeyA = QStringLiteral("[Interface]\nAddress = 10.0.0.2/32\nPrivateKey = AAAA\n\n[Peer]\n"
                                     "PublicKey = BBBB\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.51.100.1:51820");
const QString kKeyB = QStringLiteral("[Interface]\nAddress = 10.0.0.3/32\nPrivateKey = CCCC\n\n[Peer]\n"
                                     "PublicKey = DDDD\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.51.100.2:51820");

QByteArray mainJson(const QByteArray &mainFields, const QByteArray &rest = {})
{
    // The fields are pasted in as raw JSON, without a leading or trailing comma. Rest becomes a
    // neighbour of main, not a part of it: fields a and rest b give an object with main holding a,
    // and b beside it.
    return "{\"main\":{" + mainFields + "}" + (rest.isEmpty() ? QByteArray() : "," + rest) + "}";
}

// The key as the main configuration ("key_data") or a key answer ("keyData") carries it.
QByteArray keyField(const QString &key, const char *name = "key_data")
{
    // The key holds line breaks that JSON has to escape. Writing it as a one-element array leaves
    // the escaping to Qt; cutting off the first and last character then removes the brackets and
    // leaves the quoted string.
    return "\"" + QByteArray(name) +
           "\":" + QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// One home screen over fakes on a manual clock.
struct Home : HomePorts {
    // Unset means that the network state was never reported, which the pre-connect check treats
    // differently from a reported false.
    std::optional<bool> lastNetworkSatisfied;
    bool preConnectCheck = true;
    bool onboardingEnded = false;
    bool reduceMotion = false;
    QVariantList paywalls;
    // A member of the derived part, so it is destroyed before the fakes in HomePorts that its
    // environment points to.
    std::unique_ptr<HomeController> controller;

    Home()
    {
        hub.observe(openPaywall, &hub, [this](const QVariantMap &info) { paywalls << info; });
    }

    // Builds the controller; the first load waits for handleAppear(). The closures read the fields
    // on each call, so a case may change the network state or the flags later, while the
    // placeholder and the presence of the health engine are fixed here. Anything read during
    // construction, such as the saved card, must be in the settings before the call.
    HomeController &make(QString placeholder = {}, bool withHealth = false)
    {
        HomeEnvironment env = environment();
        if (withHealth) {
            health.tunnel = &tunnel;
            env.smartStatus = &health;
        }
        env.lastNetworkSatisfied = [this] { return lastNetworkSatisfied; };
        env.preConnectCheckEnabled = [this] { return preConnectCheck; };
        env.onboardingEndedThisRun = [this] { return onboardingEnded; };
        env.reduceMotion = [this] { return reduceMotion; };
        env.placeholderConfig = std::move(placeholder);
        controller = std::make_unique<HomeController>(std::move(env));
        return *controller;
    }

    // The controller over a service whose alert card carries `fields` besides its id, type and
    // title, shown and loaded.
    HomeController &withAlert(const QByteArray &fields)
    {
        // The alert object ends in a comma before the fields are added, so they must not be empty
        // and must not end in a comma themselves.
        api.mainScript = {[fields] {
            return response(
                mainJson("\"ccept\":false", R"("info":{"id":"a","type":"alert","title":"Новости",)" + fields + "}"));
        }};
        auto &c = make();
        c.handleAppear();
        // The card comes up within a second of the load, not with it.
        run(1'000);
        return c;
    }

    void settle()
    {
        // One round may queue work for the next, as a resumed coroutine can post its continuation,
        // so several rounds run. The clock stands still, hence waits on it that are not yet due
        // stay quiet.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Lets `ms` pass in small steps so that polls and sleeps run as they would.
    void run(qint64 ms)
    {
        settle();
        // Whole steps of 50 ms: run(120) advances 150 ms. Settling after each step starts the
        // follow-up waits at about the time they would begin; one big jump would start them late,
        // at its end.
        for (qint64 t = 0; t < ms; t += 50) {
            clock.advance(50ms);
            settle();
        }
    }
    // Empty while no dialog is open, so comparing with QString() checks that none came up.
    QString dialogId() const { return overlays.dialog() ? overlays.dialog()->id : QString(); }
    QString dialogMessage() const
    {
        return overlays.dialog() ? overlays.dialog()->message.value_or(QString()) : QString();
    }
    QString dialogTitle() const { return overlays.dialog() ? overlays.dialog()->title : QString(); }
};

api::APIResponse offlineFailure()
{
    // The return type is there to fit the service script; the load ends with the exception.
    throw platform::http::Error::url(platform::http::UrlError::NotConnectedToInternet);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name. A case builds its own
// Home, but the coach hint's once-per-run mark and the auto-connect intent are kept outside it:
// coachPulseOncePerRun resets the first, and paymentEvents consumes the second at its end.
class TestHomeController : public QObject {
    Q_OBJECT
private slots:
    void firstLaunchOfflineThenRetry();
    void keyStorageUnavailableIsNamed();
    void expiredSubscriptionGoesToThePaywall_data();
    void expiredSubscriptionGoesToThePaywall();
    void noProfileFetchesKeyInstallsAndConnects();
    void keyErrorsAreWorded_data();
    void keyErrorsAreWorded();
    void changedKeyWhileConnectedReconnects();
    void changedKeyReconnectFailures_data();
    void changedKeyReconnectFailures();
    void missingKeyRemovesTheProfile();
    void serverChangeFailures_data();
    void serverChangeFailures();
    void serverChangeSuccessReconnectsAndResetsChip();
    void serverChangeClosesAfterItReturns_data();
    void serverChangeClosesAfterItReturns();
    void connectionTimeoutReportsFailure();
    void connectedTunnelOutlastsTheConnectionTimer();
    void connectionTimerJudgesOnlyItsOwnAttempt();
    void tunnelKeyStorageFailureIsNamed();
    void paymentPollSucceeds();
    void paymentPollEndsAfterThreeLoads();
    void aPurchaseIsAnnouncedOnce();
    void purchaseEndsThePaymentTripAndConnects_data();
    void purchaseEndsThePaymentTripAndConnects();
    void reloadThrottle();
    void alertCardLifetimeAndUndo();
    void migrationPromoSeenOnceItGoesAway();
    void placeholderFlowInstallsDeploymentProfile();
    void placeholderNeedsEveryDeploymentValue();
    void statusTextsFollowTheBlock();
    void wrongClockTextsNameTheComputer();
    void preConnectNoInternetCheck_data();
    void preConnectNoInternetCheck();
    void engineRequestsReachTheScreen();
    void capsuleFollowsTheEngine_data();
    void capsuleFollowsTheEngine();
    void verifiedRefreshIsCelebrated();
    void coachPulseOncePerRun_data();
    void coachPulseOncePerRun();
    void webSheetOpensOnlyHttpsPages_data();
    void webSheetOpensOnlyHttpsPages();
    void unknownAlertRoutesAreLogged_data();
    void unknownAlertRoutesAreLogged();
    void autoConnectIntentAge_data();
    void autoConnectIntentAge();
    void paymentEvents();
    void cardSnapshotRules_data();
    void cardSnapshotRules();
    void failedLoadOpensTheCardWithoutStoring();
};

void TestHomeController::firstLaunchOfflineThenRetry()
{
    Home h;
    // One entry serves repeated loads: the first load and the retry below both fail with it.
    h.api.mainScript = {offlineFailure};
    auto &c = h.make();
    // Until the first load ends nothing is known from the service, so the switch starts out
    // blocked.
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
    // Nothing waits behind the open dialog, so the second tap did not queue a copy.
    QCOMPARE(h.overlays.dialogQueue().size(), 0);
    h.overlays.dismissDialog();
    h.run(500);

    // A retry that fails again says so.
    c.retry();
    h.settle();
    QCOMPARE(h.toastText(), QString("Интернета всё ещё нет"));

    // The network comes back: a failed screen reloads at once and the switch is free.
    h.api.mainScript = {[] { return response(mainJson("\"main_text\":\"Подписка до 1 мая\"")); }};
    // The last load was moments ago, well inside the 30 s that reloadThrottle shows for a healthy
    // screen; a failed screen is exempt from that wait.
    h.hub.post("NetworkRestored");
    h.settle();
    QVERIFY(c.apiLoadedSuccessfully());
    QVERIFY(!c.hasAPIError());
    QCOMPARE(c.switchBlock(), SwitchBlock::None);
    QCOMPARE(c.subscriptionText(), QString("Подписка до 1 мая"));
    // The text is also kept in the settings, from where the next screen shows it before its first
    // load, as cardSnapshotRules checks.
    QCOMPARE(h.defaults.stringValue("card_sub_text"), std::optional<QString>("Подписка до 1 мая"));
}

// Without a Secret Service, or with a locked one, the service cannot be asked at all: the screen
// names the key storage and how to enable it, not a server that does not answer.
void TestHomeController::keyStorageUnavailableIsNamed()
{
    Home h;
    const auto locked = []() -> api::APIResponse {
        // The code is what sets this failure apart: the block is still ApiError, as for a server
        // that fails, and the texts are what change.
        throw api::APIError{"KEYCHAIN_LOCKED", "Device ID unavailable while keychain is locked", std::nullopt};
    };
    h.api.mainScript = {locked, locked};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    QVERIFY(c.hasAPIError());
    QCOMPARE(c.switchBlock(), SwitchBlock::ApiError);
    QCOMPARE(c.mainTitle(), QString("Не удалось загрузить данные"));
    QVERIFY2(c.subscriptionText().startsWith("Хранилище ключей недоступно"), qPrintable(c.subscriptionText()));
    QVERIFY(c.subscriptionText().contains("GNOME Keyring"));
    QCOMPARE(c.homeSwitch().statusLineText(), std::optional<QString>("Хранилище ключей недоступно"));

    c.onSwitchToggled(true);
    QCOMPARE(h.dialogId(), QString("switch_block"));
    QCOMPARE(h.dialogTitle(), QString("Хранилище ключей недоступно"));
    h.overlays.dismissDialog();

    c.retry();
    h.settle();
    QCOMPARE(h.toastText(), QString("Хранилище ключей всё ещё недоступно"));

    // Unlocked: the next load goes through, and a later server failure is a server failure again.
    h.api.mainScript = {[] { return response(mainJson("\"main_text\":\"Подписка до 1 мая\"")); }};
    c.retry();
    h.settle();
    QVERIFY(!c.hasAPIError());
    QCOMPARE(c.subscriptionText(), QString("Подписка до 1 мая"));
}

void TestHomeController::expiredSubscriptionGoesToThePaywall_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("switch and button exp") << mainJson("\"switch\":\"exp\",\"btn_type\":\"exp\"");
    // What the service stand-in answers for an expired user (scripts/run --expired): its card says
    // the subscription ended, and its switch must not fetch a key and connect.
    QFile fixture(VELMORA_FIXTURE_PATH("/service-standin/main_expired.json"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    // The fixture has a placeholder where an address belongs; it is filled in so that the answer
    // reads like a served one.
    QTest::newRow("the stand-in's expired answer") << fixture.readAll().replace("{origin}", "https://127.0.0.1:47443");
}

void TestHomeController::expiredSubscriptionGoesToThePaywall()
{
    QFETCH(QByteArray, answer);
    Home h;
    h.api.mainScript = {[answer] { return response(answer); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    // The switch stays on while the paywall opens and springs back within a second; a tap in
    // between must not open a second paywall.
    QVERIFY(c.isSwitchOn());
    QCOMPARE(h.paywalls.size(), 1);
    QCOMPARE(h.paywalls[0].toMap().value("source").toString(), QString("switch_exp"));
    QVERIFY(c.isNavigatingToPayment());
    c.onSwitchToggled(true);
    QCOMPARE(h.paywalls.size(), 1);
    h.run(1000);
    QVERIFY(!c.isSwitchOn());
    // An expired user must not reach the key service from the switch.
    QCOMPARE(h.api.keyCalls, 0);
    // The store went away: the switch acts again.
    h.hub.post("StoreCoverDismissed");
    // Closing the store clears the mark that payment is under way, which had swallowed the second
    // tap.
    c.onSwitchToggled(true);
    QCOMPARE(h.paywalls.size(), 2);
}

void TestHomeController::noProfileFetchesKeyInstallsAndConnects()
{
    Home h;
    // An empty switch value does not lead to the paywall, and without an installed profile the tap
    // has to fetch a key first.
    h.api.mainScript = {[] { return response(mainJson("\"switch\":\"\"")); }};
    h.api.keyScript = {[] { return keyResponse("{" + keyField(kKeyA, "keyData") + "}"); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    h.settle();
    QCOMPARE(h.api.keyCalls, 1);
    // Fetch, install and the start of the connect follow one another without the clock moving; the
    // connection itself takes time and is up within 1.2 s.
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyA));
    QVERIFY(h.tunnel.configured);
    QCOMPARE(h.tunnel.state, ConnectionState::Connecting);
    h.run(1200);
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QVERIFY(!c.isGettingKey());
    QVERIFY(c.isSwitchOn());
    h.run(10'000);
    // Ten more seconds carry the clock past the connection timer, which must not report a failure
    // for a tunnel that is up.
    QCOMPARE(h.dialogId(), QString());

    // Switching off disconnects the installed profile.
    c.onSwitchToggled(false);
    h.run(200);
    QCOMPARE(h.tunnel.state, ConnectionState::Disconnected);
}

// The rows fix the order in which an answer is judged: result 500, then error, then the key. The
// service's texts are trimmed, and a blank one gives way to the built-in text. For a thrown API
// error the code picks the wording, matched with its case, and a transport failure points to the
// connection.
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
    // A failed fetch leaves no profile behind and ends the fetching state, so that the next tap
    // can try again.
    QVERIFY(!h.tunnel.configured);
    QVERIFY(!c.isGettingKey());
    QCOMPARE(c.keys().keyError(), std::optional<QString>(message));
}

void TestHomeController::changedKeyWhileConnectedReconnects()
{
    Home h;
    // Set up directly: these two do not enter the fake's list of calls, which the case expects to
    // be empty after the first load.
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    // The same key in another arrangement changes nothing.
    QString reordered = kKeyA;
    // Two lines change places and a comment comes in between. Were keys compared as text, the
    // profile would be reinstalled and the user cut off for nothing.
    reordered.replace("Address = 10.0.0.2/32\nPrivateKey = AAAA", "PrivateKey = AAAA\n# note\nAddress = 10.0.0.2/32");
    h.api.mainScript = {[&] { return response(mainJson(keyField(reordered))); }};
    auto &c = h.make();
    c.handleAppear();
    h.run(500);
    QCOMPARE(h.tunnel.calls, QStringList());
    QVERIFY(h.log.isEmpty());

    // This IP is not the endpoint's, so the chip below shows that a key_ip from the service comes
    // first.
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyB) + ",\"key_ip\":\"203.0.113.9\"")); }};
    c.retry();
    h.settle();
    QCOMPARE(c.chip().state().kind, ServerChangeUI::Kind::Busy);
    // Raised for the time of the swap and lowered at its end, on failures too, as the other key
    // and server change cases check.
    QVERIFY(h.tunnel.serverChangeInProgress);
    h.run(1000);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyB));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QCOMPARE(c.chip().state(), ServerChangeUI::success(QString("203.0.113.9")));
    QCOMPARE(h.log, QStringList({"key_ip vpn=on", "key_ip ok"}));
    QCOMPARE(h.toastText(), QString("Сервер обновлён"));
    QVERIFY(!h.tunnel.serverChangeInProgress);
    // Success stays on the chip for 2.5 s, and it came up within the second before.
    h.run(2600);
    QCOMPARE(c.chip().state(), ServerChangeUI::idle());
}

// A changed key installed while connected whose reconnect does not come up: the failure is told
// once, in the key change's own words, under the key change's log lines, with no success toast;
// a connect that hangs is taken down after 12 s.
void TestHomeController::changedKeyReconnectFailures_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("waitMs");
    QTest::addColumn<bool>("takenDown");
    QTest::newRow("connect fails") << int(FakeTunnel::ConnectResult::Fails) << qint64(1000) << false;
    // 13 s reach past the 12 s after which a hanging reconnect is given up.
    QTest::newRow("connect hangs") << int(FakeTunnel::ConnectResult::Hangs) << qint64(13'000) << true;
}

void TestHomeController::changedKeyReconnectFailures()
{
    QFETCH(int, result);
    QFETCH(qint64, waitMs);
    QFETCH(bool, takenDown);
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    // Applies to the reconnect; the tunnel was put into the connected state directly.
    h.tunnel.connectResult = FakeTunnel::ConnectResult(result);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyB) + ",\"key_ip\":\"203.0.113.9\"")); }};
    auto &c = h.make();
    c.handleAppear();
    h.run(waitMs);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyB));
    QCOMPARE(h.tunnel.state, ConnectionState::Disconnected);
    QCOMPARE(h.log, QStringList({"key_ip vpn=on", "key_ip fail reconnect"}));
    QCOMPARE(h.dialogId(), QString("home_connection_error"));
    QCOMPARE(h.dialogMessage(),
             QString("Сервер обновлён, но подключить VPN не удалось. Попробуйте включить VPN снова."));
    QCOMPARE(h.toastText(), QString());
    // One disconnect makes way for the new key. A connect that hangs leaves a tunnel to take down,
    // which makes the second; one that fails is down already.
    QCOMPARE(h.tunnel.calls.count("disconnect"), takenDown ? 2 : 1);
    QCOMPARE(c.chip().state(), ServerChangeUI::idle());
    QVERIFY(!h.tunnel.serverChangeInProgress);
}

void TestHomeController::missingKeyRemovesTheProfile()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    // The answer carries no key at all while a profile is installed, which the controller takes as
    // the key being gone.
    h.api.mainScript = {[] { return response(mainJson("\"main_text\":\"x\"")); }};
    auto &c = h.make();
    c.handleAppear();
    h.run(3000);
    QCOMPARE(h.tunnel.state, ConnectionState::Disconnected);
    QVERIFY(!h.tunnel.configured);
    // The tunnel goes down before its profile is removed; the reason travels with the removal.
    QCOMPARE(h.tunnel.calls, QStringList({"disconnect", "remove key_null"}));
    QVERIFY(!c.isSwitchOn());
}

// A row is one way for the change to fail, in the order the flow meets them: subscription,
// request, answer, install. An empty log line marks a row without a particular line to look for.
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
    // The message names the real data folder, so the expected text is built from the environment
    // the test runs in.
    QTest::newRow("permission") << QByteArray() << 0 << QByteArray(R"({"keyData":"[Interface]"})") << 2
                                << "home_vpn_permission"
                                << "Требуется разрешение"
                                << "Velmora не смогла сохранить настройки VPN: нет прав на запись в папку «" +
                                       qEnvironmentVariable("XDG_DATA_HOME") +
                                       "/velmora/netext». Проверьте, что папка принадлежит вам и открыта для записи, и "
                                       "нажмите «Повторить»."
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
    // Installed with the key the main answer carries, so that the load itself changes nothing
    // before the server change.
    h.tunnel.install(kKeyA);
    h.api.mainScript = {
        [=] { return response(mainJson(mainFields + (mainFields.isEmpty() ? "" : ",") + keyField(kKeyA))); }};
    h.api.changeScript = {[=]() -> api::VPNKeyResponse {
        // The three thrown kinds must stay apart: a service code keeps its name in the log, a
        // time-out has a text of its own, and another failure is told as no connection to the
        // server.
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
    QCOMPARE(c.chip().state(), ServerChangeUI::idle());
    QVERIFY(!h.tunnel.serverChangeInProgress);
    // Only the expired row has main fields, and it is turned away before the service is asked.
    QCOMPARE(h.api.changeCalls, mainFields.isEmpty() ? 1 : 0);
}

void TestHomeController::serverChangeSuccessReconnectsAndResetsChip()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    // With this flag the change connects again by itself after the swap.
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA) + ",\"server_change_auto_reconnect\":true")); }};
    h.api.changeScript = {[] { return keyResponse("{" + keyField(kKeyB, "keyData") + "}"); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.changeServer();
    h.settle();
    // Nothing but settling has happened, so the flow stands at its first wait, the old tunnel
    // going down.
    QCOMPARE(c.chip().state(), ServerChangeUI::busy("Отключаем VPN…"));
    // The switch is blocked meanwhile and says why.
    c.onSwitchToggled(false);
    QCOMPARE(h.toastText(), QString("Меняем сервер, подождите…"));
    h.run(1000);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyB));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    // The answer names no IP, so the chip takes the host from the endpoint of key B.
    QCOMPARE(c.chip().state(), ServerChangeUI::success(QString("198.51.100.2")));
    QCOMPARE(h.log.last(), QString("ok"));
    // A second change within the success display holds the chip until 2.5 s after it.
    h.api.changeScript = {[] { return keyResponse("{" + keyField(kKeyA, "keyData") + "}"); }};
    h.run(1000);
    c.changeServer();
    h.run(1000);
    QCOMPARE(c.chip().state().kind, ServerChangeUI::Kind::Success);
    h.run(1000);
    // Counted from the first change: its success is up by 1 s and would clear by 3.5 s, and the
    // second change starts at 2 s. It is 4 s now, so a leftover reset from the first would have
    // emptied the chip. By 5 s the second display is over too.
    QCOMPARE(c.chip().state().kind, ServerChangeUI::Kind::Success);
    h.run(1000);
    QCOMPARE(c.chip().state(), ServerChangeUI::idle());
}

// The change the user asks for closes (the health engine told the outcome, a busy chip back to
// rest) after the change has returned to whoever awaited it, in a step of its own; the change never
// waits for it.
void TestHomeController::serverChangeClosesAfterItReturns_data()
{
    // At return means the moment the awaited call hands control back; after means once the queued
    // work has run. A success is told to the engine when the tunnel is up and once more at the
    // close, a failure at the close alone.
    QTest::addColumn<FakeTunnel::ConnectResult>("reconnect");
    QTest::addColumn<ServerChangeUI>("chipAtReturn");
    QTest::addColumn<QStringList>("engineAtReturn");
    QTest::addColumn<ServerChangeUI>("chipAfter");
    QTest::addColumn<QStringList>("engineAfter");
    const QString connected = QStringLiteral("finished connected");
    const QString down = QStringLiteral("finished down");
    const auto success = ServerChangeUI::success(QString("198.51.100.2"));
    const auto connecting = ServerChangeUI::busy(QStringLiteral("Подключаемся…"));
    QTest::newRow("connected again") << FakeTunnel::ConnectResult::Connects << success << QStringList{connected}
                                     << success << QStringList{connected, connected};
    QTest::newRow("reconnect fails") << FakeTunnel::ConnectResult::Fails << connecting << QStringList{}
                                     << ServerChangeUI::idle() << QStringList{down};
    QTest::newRow("reconnect hangs") << FakeTunnel::ConnectResult::Hangs << connecting << QStringList{}
                                     << ServerChangeUI::idle() << QStringList{down};
}

void TestHomeController::serverChangeClosesAfterItReturns()
{
    QFETCH(FakeTunnel::ConnectResult, reconnect);
    QFETCH(ServerChangeUI, chipAtReturn);
    QFETCH(QStringList, engineAtReturn);
    QFETCH(ServerChangeUI, chipAfter);
    QFETCH(QStringList, engineAfter);
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA) + ",\"server_change_auto_reconnect\":true")); }};
    h.api.changeScript = {[] { return keyResponse("{" + keyField(kKeyB, "keyData") + "}"); }};
    auto &c = h.make({}, true);
    c.handleAppear();
    h.settle();
    h.tunnel.connectResult = reconnect;
    // Other engine calls, such as the reset at the start of a change, are left out so that the
    // lists hold outcomes.
    const auto finished = [&h] { return h.health.calls.filter(QStringLiteral("finished")); };
    std::optional<ServerChangeUI> chip;
    QStringList engine;
    // The coroutine reads its captures through the lambda object, so the lambda needs a name and
    // must live until the change is done; calling a temporary would leave the captures dangling at
    // the first suspension.
    auto change = [&]() -> QCoro::Task<> {
        co_await c.serverChanges().changeServerAction();
        // Taken right after the resume, before the event loop runs again; that is what separates
        // the state at return from the closing step.
        chip = c.chip().state();
        engine = finished();
    };
    auto running = change();
    // At most 400 steps of 50 ms, 20 s in all, which leaves room for a hanging reconnect to be
    // given up.
    for (int i = 0; i < 400 && !chip; ++i)
        h.run(50);
    QVERIFY(chip);
    QCOMPARE(*chip, chipAtReturn);
    QCOMPARE(engine, engineAtReturn);
    h.settle();
    QCOMPARE(c.chip().state(), chipAfter);
    QCOMPARE(finished(), engineAfter);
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
    // The timer runs for about 10 s: at 9.9 s there is no dialog yet, at 10.2 s there is.
    h.run(9'900);
    QCOMPARE(h.dialogId(), QString());
    h.run(300);
    QCOMPARE(h.dialogId(), QString("home_connection_error"));
    QCOMPARE(h.dialogMessage(), QString("Не удалось подключиться к VPN. Попробуйте снова или смените сервер."));
    // The hanging attempt is taken down as well, or the tunnel might still come up after the
    // failure was told.
    QVERIFY(h.tunnel.calls.contains("disconnect"));
    QVERIFY(!c.connectionTimerArmed());
}

// A connect that succeeds is still connected when the connection timer runs out: the timer finds
// the tunnel up and leaves it alone.
void TestHomeController::connectedTunnelOutlastsTheConnectionTimer()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA))); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    h.run(1'000);
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    // Connecting does not disarm the timer; it runs on and looks at the tunnel when it ends.
    QVERIFY(c.connectionTimerArmed());
    h.run(10'000);
    QVERIFY(!c.connectionTimerArmed()); // it ran out
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QVERIFY(!h.tunnel.calls.contains("disconnect"));
    QCOMPARE(h.dialogId(), QString());
    QVERIFY(c.isSwitchOn());
}

// The connection timer judges the attempt it was started for. Once that attempt is up, the tunnel
// may go down and another attempt start without the switch (the key flow after the key was
// deleted in the settings): still connecting when the first timer runs out, it is left alone.
void TestHomeController::connectionTimerJudgesOnlyItsOwnAttempt()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA))); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    h.run(1'000);
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    auto down = h.tunnel.disconnect(); // from outside the switch, as the settings do
    // The times from the tap: up by 1 s and taken down then, idle until 8 s, a second attempt from
    // 8 to 11 s. The first timer runs out at 10 s, in the middle of that attempt, when the tunnel
    // is connecting again and looks just like the attempt it was started for.
    h.run(7'000);
    QCOMPARE(h.tunnel.state, ConnectionState::Disconnected);

    h.tunnel.connectResult = FakeTunnel::ConnectResult::Hangs;
    auto other = h.tunnel.connect(false);
    h.run(3'000);
    QCOMPARE(h.tunnel.state, ConnectionState::Connecting);
    QCOMPARE(h.tunnel.calls.count(QStringLiteral("disconnect")), 1);
    QCOMPARE(h.dialogId(), QString());
}

// The tunnel could not keep the key because no key storage is there: the connect failure the home
// screen shows names the key storage and what to do, as the tunnel's owner reports it.
void TestHomeController::tunnelKeyStorageFailureIsNamed()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.connectResult = FakeTunnel::ConnectResult::Fails;
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA))); }};
    auto &c = h.make();
    // Works on the same hub and overlays as the controller, so what it presents lands on this
    // screen.
    TunnelOutcomePresenter presenter({&h.hub, &h.overlays, {}});
    c.handleAppear();
    h.settle();

    platform::FakeKeychain keychain;
    keychain.setMode(platform::FakeKeychain::Mode::NoService);
    QTemporaryDir dir;
    platform::netext::StoredProfile profile;
    platform::netext::TunnelProviderProtocol protocol;
    protocol.providerConfiguration.insert(QStringLiteral("wgQuickConfig"), kKeyA);
    profile.protocolConfiguration = protocol;
    std::optional<platform::netext::VPNError> error;
    // The error comes from a real profile store whose keychain has no service, so the wording is
    // tested on what saving a key gives and not on an error made up here.
    QVERIFY(!platform::netext::ProfileStore(dir.filePath("profiles.json"), &keychain).save(profile, &error));
    QVERIFY(error);

    c.onSwitchToggled(true);
    h.run(300);
    // The tap's own connect has failed by now; what counts is that the dialog under this id ends
    // up with the cause.
    presenter.present(tunnel::TunnelOutcome::connectFailed(*error));
    h.settle();
    QCOMPARE(h.dialogId(), QString("home_connection_error"));
    QCOMPARE(h.dialogMessage(),
             QString("Хранилище ключей недоступно, поэтому ключ VPN не сохранён. Включите или разблокируйте "
                     "хранилище паролей (GNOME Keyring или KWallet) и подключитесь снова."));
}

void TestHomeController::paymentPollSucceeds()
{
    Home h;
    int loads = 0;
    h.api.mainScript = {[&] {
        ++loads;
        // Loads are counted so that the purchase appears on the third: the first screen load, the
        // refresh below, then the poll.
        return response(mainJson("\"switch\":\"exp\"", loads >= 3 ? R"("sub_panel":{"state":"active_recurring"})"
                                                                  : R"("sub_panel":{"state":"expired"})"));
    }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    pay::savePaySnapshot(h.defaults, h.clock, QString("expired"), std::nullopt, "store", std::nullopt);
    // The snapshot remembers what the subscription looked like before paying, here expired; arming
    // it lets later loads compare against it.
    h.defaults.setBool(pay::kArmed, true);
    QVariantList homeSwitches;
    h.hub.observe(switchToHome, &h.hub, [&](const QVariantMap &info) { homeSwitches << info; });
    // The flag comes as text here and as a boolean false in other cases; the text yes starts the
    // poll.
    h.hub.post("RefreshMainAPI", {{"allowPolling", "yes"}});
    h.settle();
    QCOMPARE(loads, 2);
    QVERIFY(c.payment().pollRunning());
    QCOMPARE(h.toastText(), QString("Проверяем оплату…"));
    h.run(5'000);
    QCOMPARE(loads, 3);
    QCOMPARE(h.toastText(), QString("Подписка активирована"));
    QVERIFY(!pay::isPending(h.defaults));
    h.run(60'000);
    QCOMPARE(loads, 3);
    QVERIFY(homeSwitches.isEmpty());
}

// The purchase is announced by the load that found it and by no later one: the configurations
// loaded after it, from the same run or a screen shown again, bring no new toast.
void TestHomeController::aPurchaseIsAnnouncedOnce()
{
    Home h;
    bool paid = false;
    // The answer is chosen at the time of the call, so setting paid switches the service over
    // between two loads.
    h.api.mainScript = {[&] {
        return response(
            mainJson(paid ? R"("switch":"","sub_active":true)" : R"("switch":"exp")",
                     paid ? R"("sub_panel":{"state":"active_recurring"})" : R"("sub_panel":{"state":"expired"})"));
    }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    pay::savePaySnapshot(h.defaults, h.clock, QString("expired"), std::nullopt, "year", 1990.0);
    h.defaults.setBool(pay::kArmed, true);
    paid = true;
    QStringList toasts;
    // A change may also leave no toast open, so that is checked first; the list then holds the
    // toasts the user saw, in order.
    connect(&h.overlays, &ui::OverlayCenter::toastChanged, this, [&] {
        if (h.overlays.toast()) toasts << h.overlays.toast()->text;
    });
    h.hub.post("RefreshMainAPI", {{"allowPolling", false}});
    h.settle();
    QCOMPARE(toasts, QStringList{"Подписка активирована"});
    const int loads = h.api.mainCalls;
    for (int i = 0; i < 3; ++i) {
        // 31 s get past the 30 s throttle, so all three rounds load, which the call count
        // confirms; otherwise the missing toast would prove nothing.
        h.run(31'000);
        if (i == 1)
            c.handleAppear();
        else
            h.hub.post("RefreshMainAPI", {{"allowPolling", false}});
        h.settle();
    }
    QCOMPARE(h.api.mainCalls, loads + 3);
    QCOMPARE(toasts, QStringList{"Подписка активирована"});
    QCOMPARE(h.toastText(), QString());
}

void TestHomeController::paymentPollEndsAfterThreeLoads()
{
    Home h;
    int loads = 0;
    h.api.mainScript = {[&] {
        ++loads;
        // The screen load and the first poll load succeed and the other two fail, so a failure
        // must neither end the poll early nor lengthen it.
        if (loads > 2) throw platform::http::Error::other("down");
        return response(mainJson("\"switch\":\"exp\"", R"("sub_panel":{"state":"expired"})"));
    }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    pay::savePaySnapshot(h.defaults, h.clock, QString("expired"), std::nullopt, "store", std::nullopt);
    h.defaults.setBool(pay::kArmed, true);
    c.payment().startPollingIfNeeded();
    // The poll has loaded by 5, 30 and 60 s: the count goes from 1 to 2, 3 and 4, and two minutes
    // more add nothing.
    h.run(5'000);
    QCOMPARE(loads, 2);
    QVERIFY(!c.hasAPIError()); // a failed poll load is silent
    h.run(25'000);
    QCOMPARE(loads, 3);
    h.run(30'000);
    QCOMPARE(loads, 4);
    h.run(120'000);
    QCOMPARE(loads, 4);
    // Giving up the poll keeps the snapshot, so a later load can still find the purchase.
    QVERIFY(pay::isPending(h.defaults));
}

// An expired user goes to pay from the switch or the offer; the purchase is detected while the
// tariff screen may still be open: the payment trip is over and the VPN connects.
void TestHomeController::purchaseEndsThePaymentTripAndConnects_data()
{
    QTest::addColumn<bool>("fromSwitch");
    QTest::newRow("switch") << true;
    QTest::newRow("offer button") << false;
}

void TestHomeController::purchaseEndsThePaymentTripAndConnects()
{
    QFETCH(bool, fromSwitch);
    Home h;
    bool paid = false;
    h.api.mainScript = {[&] {
        return paid ? response(
                          mainJson(R"("switch":"","sub_active":true)", R"("sub_panel":{"state":"active_recurring"})"))
                    : response(mainJson(
                          R"("switch":"exp","btn_type":"exp","btn_text":"Оформить","home_offer":{"enabled":true})",
                          R"("sub_panel":{"state":"expired"})"));
    }};
    // Once paid, the switch value is empty and no profile is installed, so connecting has to go
    // through the key fetch.
    h.api.keyScript = {[] { return keyResponse("{" + keyField(kKeyA, "keyData") + "}"); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    if (fromSwitch)
        c.onSwitchToggled(true);
    else
        c.handleCustomButtonTap(); // what the offer card's button runs
    QCOMPARE(h.paywalls.size(), 1);
    // This mark must go when the purchase is found, or the switch would go on ignoring taps behind
    // a tariff screen that is still open.
    QVERIFY(c.isNavigatingToPayment());

    // The tariff screen takes its snapshot and opens the payment page; the user pays.
    pay::savePaySnapshot(h.defaults, h.clock, QString("expired"), std::nullopt, "year", 1990.0);
    h.defaults.setBool(pay::kArmed, true);
    paid = true;
    h.run(2000);
    h.hub.post("RefreshMainAPI", {{"allowPolling", false}});
    h.settle();
    QCOMPARE(h.toastText(), QString("Подписка активирована — включаем VPN"));
    QVERIFY(!c.isNavigatingToPayment());
    // The connect is put off: the toast comes with the load, the key fetch and the connect within
    // the next 1.6 s.
    QVERIFY(!h.tunnel.calls.contains("connect"));
    h.run(1600);
    QCOMPARE(h.api.keyCalls, 1);
    QVERIFY(h.tunnel.calls.contains("connect"));
    h.run(500);
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
}

void TestHomeController::reloadThrottle()
{
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"main_text\":\"x\"")); }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    QCOMPARE(h.api.mainCalls, 1);
    // The limit is 30 s between loads: 29 s after the first a new appearance loads nothing, 31 s
    // after it does.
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

// The migration promo is offered until its sheet goes away, however it is closed.
void TestHomeController::migrationPromoSeenOnceItGoesAway()
{
    Home h;
    h.api.moveButton = true;
    h.api.mainScript = {[] { return response(mainJson(R"("switch":"exp","btn_type":"exp")")); }};
    auto &c = h.make();
    c.handleAppear();
    h.run(1000);
    QVERIFY(c.showMigrationPromo());
    QVERIFY(!h.defaults.boolValue("hasSeenMigrationPromo").value_or(false));
    // Two loads in a row each ask for it; closing it after the first keeps it closed.
    c.retry();
    h.settle();
    // Closing the promo is what writes the seen mark, not opening it, so a promo that was open
    // when the program ended can come again.
    c.setShowMigrationPromo(false);
    QCOMPARE(h.defaults.boolValue("hasSeenMigrationPromo"), std::optional<bool>(true));
    // The request of the second load may still be on its way when the sheet closes; arriving
    // later, it must find the mark and stay quiet.
    h.run(1000);
    QVERIFY(!c.showMigrationPromo());
    c.retry();
    h.run(3000);
    QVERIFY(!c.showMigrationPromo());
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
    // The load is done but the card waits; it is up within the next second.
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
    // Four minutes and a second after the load, of five minutes allowed.
    QVERIFY(c.showAlert());
    // That makes 302 s since the load. The first show was at most 1 s after it, so the 300 s are
    // over and the card goes together with its content.
    h.run(61'000);
    QVERIFY(!c.showAlert());
    QVERIFY(!c.alertCard().info());
}

void TestHomeController::placeholderFlowInstallsDeploymentProfile()
{
    Home h;
    h.api.mainScript = {[] { return response(mainJson("\"ccept\":true")); }};
    // Passing a placeholder turns the accepted flag into the countdown instead of a key fetch.
    auto &c = h.make(kKeyA);
    c.handleAppear();
    h.settle();
    c.onSwitchToggled(true);
    QVERIFY(c.showConnectionDelayModal());
    QCOMPARE(c.delayCountdown(), 15);
    h.run(13'900);
    // After 13.9 s the countdown has ticked 13 times: 15 - 13 = 2. At 15.5 s it reads 0 and still
    // waits, and the 16th tick, inside the last second run below, installs and connects.
    QCOMPARE(c.delayCountdown(), 2);
    QVERIFY(!h.tunnel.configured);
    // The countdown shows 0 for a second; the 16th tick acts.
    h.run(1'600);
    QVERIFY(c.showConnectionDelayModal());
    QCOMPARE(c.delayCountdown(), 0);
    QVERIFY(!h.tunnel.configured);
    h.run(1'000);
    QVERIFY(!c.showConnectionDelayModal());
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyA));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QCOMPARE(h.api.keyCalls, 0);
    QVERIFY(!c.isGettingKey());
}

void TestHomeController::placeholderNeedsEveryDeploymentValue()
{
    // 43 letters and a padding sign give the length of a 32-byte key in base64.
    const QString key = QString(43, 'A') + "=";
    QCOMPARE(HomeController::placeholderConfig(key, key, key, "192.0.2.1:51820"),
             QString("[Interface]\nAddress = 10.7.0.97/21\nDNS = 8.8.8.8, 8.8.4.4\nPrivateKey = %1\n\n[Peer]\n"
                     "PublicKey = %1\nPresharedKey = %1\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 192.0.2.1:51820\n"
                     "PersistentKeepalive = 25")
                 .arg(key));
    // One empty value is enough to give no configuration at all, and an empty placeholder is also
    // what make() passes by default below.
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
    // The clock verdict is asked for when the text is read: no reload happens between this and the
    // next line.
    h.api.clockWrong = true;
    QCOMPARE(c.capsuleText(), QString("Неверные дата и время"));

    // Connected with the accepted flag: the card's hint speaks of the connection.
    h.api.mainScript = {[] { return response(mainJson("\"ccept\":true,\"btn_text\":\"Купить\"")); }};
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    // While the load has failed this button is the retry, so the tap loads the new answer.
    c.handleCustomButtonTap();
    h.settle();
    QCOMPARE(c.capsuleText(), QString("Подключено"));
    QCOMPARE(c.hintText(), QString("Вы подключены! Наслаждайтесь безопасным интернетом."));
    QVERIFY(!c.showsCustomButton()); // the accepted flag hides the custom button
    QVERIFY(!c.statusTinted());
}

// A wrong clock on this computer, as the main card and the switch's dialog say it: they name the
// computer, never another platform's machine.
void TestHomeController::wrongClockTextsNameTheComputer()
{
    Home h;
    h.api.clockWrong = true;
    // The service fails and the clock is wrong at once; the clock is the cause the user can put
    // right, so both texts name it.
    h.api.mainScript = {[]() -> api::APIResponse { throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt}; }};
    auto &c = h.make();
    c.handleAppear();
    h.settle();
    QCOMPARE(c.switchBlock(), SwitchBlock::ApiError);
    c.onSwitchToggled(true);
    h.settle();
    QCOMPARE(h.dialogTitle(), QString("Неверные дата и время"));
    const QString prefix = QStringLiteral("На компьютере неверные дата и время");
    for (const QString &text : {c.subscriptionText(), h.dialogMessage()}) {
        QVERIFY2(text.startsWith(prefix), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("Mac")), qPrintable(text));
    }
}

void TestHomeController::preConnectNoInternetCheck_data()
{
    using health::PhysicalPathStatus;
    QTest::addColumn<bool>("flag");
    QTest::addColumn<PhysicalPathStatus>("path");
    QTest::addColumn<bool>("usableInterface");
    QTest::addColumn<int>("lastSatisfied"); // -1 never reported
    QTest::addColumn<QByteArray>("mainFields");
    QTest::addColumn<bool>("profile");
    QTest::addColumn<bool>("blocked");
    // The blocked rows and those that go ahead show together what must hold for a block: the check
    // on, the physical path not satisfied, no usable interface, and the network last reported as
    // down. An accepted flag or an expired subscription lets the tap through even then, while an
    // installed profile makes no difference.
    const auto U = PhysicalPathStatus::Unsatisfied;
    QTest::newRow("no network at all") << true << U << false << 0 << QByteArray() << false << true;
    QTest::newRow("path needs a connection")
        << true << PhysicalPathStatus::RequiresConnection << false << 0 << QByteArray() << false << true;
    QTest::newRow("profile installed") << true << U << false << 0 << QByteArray() << true << true;
    QTest::newRow("check switched off") << false << U << false << 0 << QByteArray() << false << false;
    QTest::newRow("path satisfied") << true << PhysicalPathStatus::Satisfied << false << 0 << QByteArray() << false
                                    << false;
    QTest::newRow("an interface is usable") << true << U << true << 0 << QByteArray() << false << false;
    QTest::newRow("network never reported") << true << U << false << -1 << QByteArray() << false << false;
    QTest::newRow("network last seen up") << true << U << false << 1 << QByteArray() << false << false;
    QTest::newRow("accepted flag") << true << U << false << 0 << QByteArray("\"ccept\":true") << false << false;
    QTest::newRow("expired goes to the store")
        << true << U << false << 0 << QByteArray("\"switch\":\"exp\"") << false << false;
}

void TestHomeController::preConnectNoInternetCheck()
{
    QFETCH(bool, flag);
    QFETCH(health::PhysicalPathStatus, path);
    QFETCH(bool, usableInterface);
    QFETCH(int, lastSatisfied);
    QFETCH(QByteArray, mainFields);
    QFETCH(bool, profile);
    QFETCH(bool, blocked);
    Home h;
    h.preConnectCheck = flag;
    h.health.pathStatus = path;
    h.health.usableInterface = usableInterface;
    if (lastSatisfied >= 0) h.lastNetworkSatisfied = lastSatisfied == 1;
    if (profile) h.tunnel.install(kKeyA);
    QByteArray fields = mainFields;
    // The installed key is also put into the main answer; without it the load would take the
    // profile away, as in missingKeyRemovesTheProfile.
    if (profile) fields += (fields.isEmpty() ? "" : ",") + keyField(kKeyA);
    h.api.mainScript = {[=] { return response(mainJson(fields)); }};
    h.api.keyScript = {[] { return keyResponse("{" + keyField(kKeyA, "keyData") + "}"); }};
    auto &c = h.make({}, true);
    c.handleAppear();
    h.settle();
    QCOMPARE(c.switchBlock(), SwitchBlock::None);
    c.onSwitchToggled(true);
    h.settle();
    // Four ways on from the tap: a key fetch, a connect, the paywall and the countdown. Blocked
    // rows must take none of them, the others at least one.
    const bool reachedOut = h.api.keyCalls > 0 || h.tunnel.calls.contains("connect") || !h.paywalls.isEmpty() ||
                            c.showConnectionDelayModal();
    QCOMPARE(h.health.calls.contains("pre-connect dialog"), blocked);
    QCOMPARE(h.log.contains("no_internet pre_connect"), blocked);
    QCOMPARE(reachedOut, !blocked);
    if (!blocked) {
        h.run(1500);
        return;
    }
    QVERIFY(!c.isSwitchOn());
    // The dialog's retry runs the switch again; with the network back it goes ahead.
    h.lastNetworkSatisfied = true;
    // The path is still unsatisfied; the network reported up again is enough, as in the row that
    // last saw it up.
    h.health.preConnectRetry();
    h.settle();
    QVERIFY(profile ? h.tunnel.calls.contains("connect") : h.api.keyCalls == 1);
    h.run(1500);
}

void TestHomeController::engineRequestsReachTheScreen()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA) + ",\"server_change_auto_reconnect\":true")); }};
    h.api.changeScript = {[] { return keyResponse("{" + keyField(kKeyB, "keyData") + "}"); }};
    auto &c = h.make({}, true);
    c.handleAppear();
    h.settle();
    // The engine's "turn it on" during a server change explains the block instead.
    c.changeServer();
    h.settle();
    QVERIFY(c.serverChangeBusy());
    // The request goes the way of a tap, with the same block: a change under way answers with the
    // toast and starts no connect.
    h.hub.post("SmartStatusToggleOn");
    QCOMPARE(h.toastText(), QString("Меняем сервер, подождите…"));
    h.run(1000);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyB));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    // The one connect is the change's own.
    QCOMPARE(h.tunnel.calls.count("connect"), 1);
    // The outcome goes to the engine when the tunnel is back and again when the flow ends; the
    // engine acts on the first only.
    const QStringList changed{"reset server_change", "finished connected", "finished connected"};
    QCOMPARE(h.health.calls, changed);
    QVERIFY(!h.tunnel.serverChangeInProgress);

    // The engine's "change server" from its dialog: reconnects and tells the engine how it went.
    h.health.calls.clear();
    h.api.changeScript = {[] { return keyResponse("{" + keyField(kKeyA, "keyData") + "}"); }};
    h.hub.post("SmartStatusChangeServer");
    h.run(1000);
    QCOMPARE(h.tunnel.installed, std::optional<QString>(kKeyA));
    QCOMPARE(h.tunnel.state, ConnectionState::Connected);
    QCOMPARE(h.health.calls, changed);
    QVERIFY(!h.tunnel.serverChangeInProgress);

    // Unblocked, "turn it on" is the switch's tap.
    h.hub.post("SmartStatusToggleOn");
    // The tunnel is connected, so the request, handled as a tap, turns it off in spite of its
    // name.
    h.run(200);
    QCOMPARE(h.tunnel.state, ConnectionState::Disconnected);

    // A reload for the subscription check, the store for it, and a clock change each do their part.
    const int loads = h.api.mainCalls;
    // These reloads come seconds after the last load and are not throttled, unlike a mere
    // reappearance of the screen.
    h.hub.post("SmartStatusReloadMain");
    h.settle();
    c.handleClockChange();
    h.settle();
    QCOMPARE(h.api.mainCalls, loads + 2);
    h.hub.post("SmartStatusOpenSubscription");
    QCOMPARE(h.paywalls.size(), 1);
    QCOMPARE(h.paywalls[0].toMap().value("source").toString(), QString("sub_verify"));
}

void TestHomeController::capsuleFollowsTheEngine_data()
{
    using H = health::SmartStatusHealth;
    using D = health::SmartStatusDiagnosis;
    QTest::addColumn<ConnectionState>("state");
    QTest::addColumn<bool>("policy");
    QTest::addColumn<H>("health");
    QTest::addColumn<int>("diagnosis"); // -1 none
    QTest::addColumn<bool>("clockWrong");
    QTest::addColumn<QString>("text");
    QTest::addColumn<CapsuleTone>("tone");
    QTest::addColumn<bool>("spinner");
    QTest::addColumn<bool>("tappable");
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<bool>("verified");
    const auto C = ConnectionState::Connected;
    // The fake engine words its texts as engine: and the number of the health, so a row shows
    // whether the capsule took the engine's text or one of its own.
    const QString problem = "engine: " + QString::number(int(H::Problem));
    // With the policy off the engine's verdict is ignored: the health is a problem, but the
    // capsule stays green and cannot be tapped.
    QTest::newRow("engine off") << C << false << H::Problem << -1 << false << "Подключено" << CapsuleTone::Green
                                << false << false << true << false;
    QTest::newRow("checking") << C << true << H::Checking << -1 << false << "engine: 1" << CapsuleTone::Grey << true
                              << false << false << false;
    // A connection that has not been checked counts as healthy, though not as verified; checking
    // counts as neither, and refreshing keeps both.
    QTest::newRow("not yet checked") << C << true << H::None << -1 << false << "engine: 0" << CapsuleTone::Green
                                     << false << false << true << false;
    QTest::newRow("protected") << C << true << H::Protected << -1 << false << "engine: 5" << CapsuleTone::Green << false
                               << false << true << true;
    QTest::newRow("refreshing") << C << true << H::Refreshing << -1 << false << "engine: 4" << CapsuleTone::Green
                                << true << false << true << true;
    QTest::newRow("problem") << C << true << H::Problem << int(D::OurSide) << false << problem << CapsuleTone::Orange
                             << false << true << false << false;
    QTest::newRow("problem, wrong clock")
        << C << true << H::Problem << int(D::Whitelist) << true << "Неверные дата и время" << CapsuleTone::Orange
        << false << true << false << false;
    QTest::newRow("problem without diagnosis, wrong clock")
        << C << true << H::Problem << -1 << true << "Неверные дата и время" << CapsuleTone::Orange << false << true
        << false << false;
    // A wrong clock takes over the text of a problem, with one exception: without internet the
    // engine's own text stands.
    QTest::newRow("no internet, wrong clock") << C << true << H::Problem << int(D::NoInternet) << true << problem
                                              << CapsuleTone::Orange << false << true << false << false;
    // Outside the connected state the tunnel decides and the engine's health is left aside.
    QTest::newRow("connecting") << ConnectionState::Connecting << true << H::Protected << -1 << false
                                << "Подключение VPN…" << CapsuleTone::Grey << true << false << false << false;
    QTest::newRow("disconnected") << ConnectionState::Disconnected << true << H::Problem << int(D::OurSide) << false
                                  << "Не подключено" << CapsuleTone::Grey << false << true << false << false;
}

void TestHomeController::capsuleFollowsTheEngine()
{
    QFETCH(ConnectionState, state);
    QFETCH(bool, policy);
    QFETCH(health::SmartStatusHealth, health);
    QFETCH(int, diagnosis);
    QFETCH(bool, clockWrong);
    QFETCH(QString, text);
    QFETCH(CapsuleTone, tone);
    QFETCH(bool, spinner);
    QFETCH(bool, tappable);
    QFETCH(bool, healthy);
    QFETCH(bool, verified);
    Home h;
    h.tunnel.install(kKeyA);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA))); }};
    auto &c = h.make({}, true);
    c.handleAppear();
    h.settle();
    h.tunnel.setState(state);
    h.api.clockWrong = clockWrong;
    // Clock, policy and gesture are set before the health, because set() is what makes the
    // controller announce a change and the texts are read after it.
    h.health.policy = policy;
    h.health.debugGesture = true;
    QSignalSpy spy(&c, &HomeController::stateChanged);
    h.health.set(health, diagnosis < 0
                             ? std::nullopt
                             : std::optional<health::SmartStatusDiagnosis>(health::SmartStatusDiagnosis(diagnosis)));
    QVERIFY(spy.count() > 0);
    QCOMPARE(c.capsuleText(), text);
    QCOMPARE(c.capsuleTone(), tone);
    QCOMPARE(c.capsuleSpinner(), spinner);
    QCOMPARE(c.capsuleTappable(), tappable);
    QCOMPARE(c.connectionHealthy(), healthy);
    QCOMPARE(c.connectionVerified(), verified);
    QCOMPARE(c.debugGestureEnabled(), policy);

    // A tap re-shows the problem's dialog, or is the switch while disconnected; other states ignore it.
    c.capsuleTapped();
    h.run(1200);
    // Tapping acts in two cases that exclude each other: a problem shown while connected, and a
    // disconnected tunnel.
    const bool problemShown =
        state == ConnectionState::Connected && policy && health == health::SmartStatusHealth::Problem;
    QCOMPARE(h.health.calls.contains("reshow"), problemShown);
    QCOMPARE(h.tunnel.calls.contains("connect"), state == ConnectionState::Disconnected);
    c.capsuleLongPressed();
    QCOMPARE(h.health.calls.contains("debug menu"), policy);
}

void TestHomeController::verifiedRefreshIsCelebrated()
{
    Home h;
    h.tunnel.install(kKeyA);
    h.tunnel.setState(ConnectionState::Connected);
    h.api.mainScript = {[] { return response(mainJson(keyField(kKeyA))); }};
    auto &c = h.make({}, true);
    h.health.policy = true;
    h.health.set(health::SmartStatusHealth::Protected);
    // Verifications are stamped in seconds of the continuous clock, so the ages below are made
    // from the same clock.
    const auto now = [&] { return std::chrono::duration<double>(h.clock.continuous()).count(); };

    h.health.verifyRefresh(now() - 1.0);
    QVERIFY(c.showRefreshOk());
    QCOMPARE(c.capsuleText(), QString("Проверили — всё работает"));
    // A second verification a second later keeps it on until 1.5 s after that one.
    h.run(1000);
    h.health.verifyRefresh(now());
    h.run(1000);
    // 2 s after the first verification, when its own 1.5 s would be over; the second, at 1 s,
    // holds the text until 2.5 s.
    QVERIFY(c.showRefreshOk());
    h.run(550);
    QVERIFY(!c.showRefreshOk());
    QCOMPARE(c.capsuleText(), QString("engine: 5"));

    // Stale news, no news, or a health that moved on: nothing to celebrate.
    h.health.verifyRefresh(now() - 3.5);
    // News of 1 s ago was shown above and news of 3.5 s ago is not; the time of 0 below stands for
    // no verification.
    QVERIFY(!c.showRefreshOk());
    h.health.verifyRefresh(0);
    QVERIFY(!c.showRefreshOk());
    h.health.set(health::SmartStatusHealth::Checking);
    h.health.verifyRefresh(now());
    QVERIFY(!c.showRefreshOk());
}

void TestHomeController::coachPulseOncePerRun_data()
{
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<QByteArray>("mainFields");
    QTest::addColumn<bool>("reduceMotion");
    QTest::addColumn<bool>("pulses");
    QTest::newRow("after the onboarding") << true << QByteArray("\"sub_active\":true") << false << true;
    QTest::newRow("no onboarding in this run") << false << QByteArray("\"sub_active\":true") << false << false;
    QTest::newRow("no active subscription") << true << QByteArray("\"sub_active\":false") << false << false;
    QTest::newRow("less motion asked") << true << QByteArray("\"sub_active\":true") << true << false;
}

void TestHomeController::coachPulseOncePerRun()
{
    QFETCH(bool, onboarded);
    QFETCH(QByteArray, mainFields);
    QFETCH(bool, reduceMotion);
    QFETCH(bool, pulses);
    // The mark outlives a Home and the rows share one process, so without the reset an earlier row
    // or case would have used up the pulse.
    HomeSwitch::resetCoachHintForTesting();
    Home h;
    h.onboardingEnded = onboarded;
    h.reduceMotion = reduceMotion;
    h.api.mainScript = {[=] { return response(mainJson(mainFields)); }};
    auto &c = h.make();
    QList<double> scales;
    connect(&c, &HomeController::coachPulseScaleChanged, &c, [&] { scales << c.coachPulseScale(); });
    c.handleAppear();
    // The pulse goes up to 1.08 between 1.4 and 1.6 s after the screen appears and is back at 1.0
    // within the next 0.2 s.
    h.run(1400);
    QVERIFY(scales.isEmpty());
    h.run(200);
    QCOMPARE(scales, pulses ? QList<double>{1.08} : QList<double>{});
    h.run(200);
    QCOMPARE(scales, pulses ? QList<double>({1.08, 1.0}) : QList<double>{});
    // Never again in this run, on this screen or a new one.
    scales.clear();
    c.handleAppear();
    h.run(2000);
    Home other;
    // This second screen does not ask for less motion. In the row where the first one does, it
    // stays still all the same: a pulse held back for that reason uses up the run's one chance.
    other.onboardingEnded = onboarded;
    other.api.mainScript = h.api.mainScript;
    auto &second = other.make();
    connect(&second, &HomeController::coachPulseScaleChanged, &second, [&] { scales << second.coachPulseScale(); });
    second.handleAppear();
    other.run(2000);
    QCOMPARE(scales, QList<double>{});
}

void TestHomeController::webSheetOpensOnlyHttpsPages_data()
{
    // The link is raw JSON, quotes included, so that a row can also pass null.
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("sheet");
    QTest::newRow("https") << QByteArray(R"("https://example.com/a?b=1")") << "web";
    QTest::newRow("http") << QByteArray(R"("http://example.com/a")") << "";
    QTest::newRow("script") << QByteArray("\"javascript:alert(1)\"") << "";
    QTest::newRow("file") << QByteArray(R"("file:///etc/passwd")") << "";
    QTest::newRow("empty") << QByteArray(R"("")") << "";
    QTest::newRow("missing") << QByteArray("null") << "";
}

void TestHomeController::webSheetOpensOnlyHttpsPages()
{
    QFETCH(QByteArray, link);
    QFETCH(QString, sheet);
    Home h;
    auto &c = h.withAlert(R"("function":"web_modal","link":)" + link);
    QVERIFY(c.showAlert());
    c.alertTapped();
    h.settle();
    QCOMPARE(c.sheet(), sheet);
    // Page and sheet go together: a refused link leaves no address behind.
    QCOMPARE(c.webSheetAddress().isEmpty(), sheet.isEmpty());
    // Closing another sheet leaves the page; closing the page forgets it.
    c.sheetClosed("logs");
    QCOMPARE(c.sheet(), sheet);
    // The name has to match the open sheet, which keeps a late close of another one from taking
    // the page away.
    c.sheetClosed("web");
    QCOMPARE(c.sheet(), QString());
    QVERIFY(c.webSheetAddress().isEmpty());
}

void TestHomeController::unknownAlertRoutesAreLogged_data()
{
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QString>("line");
    // Names are matched with their case, so Redirect is as unknown as teleport, and an empty name
    // is reported as unknown as well. A screen that is not named ends the line with nothing after
    // the colon.
    QTest::newRow("unknown function") << QByteArray(R"("function":"teleport")")
                                      << "[Alert] Неизвестная функция: teleport, пробуем открыть link";
    QTest::newRow("empty function") << QByteArray(R"("function":"")")
                                    << "[Alert] Неизвестная функция: , пробуем открыть link";
    QTest::newRow("function in other case")
        << QByteArray(R"("function":"Redirect")") << "[Alert] Неизвестная функция: Redirect, пробуем открыть link";
    QTest::newRow("unknown screen") << QByteArray(R"("function":"screen","screen":"cosmos")")
                                    << "[Alert] Неизвестный screen: cosmos";
    QTest::newRow("screen in other case")
        << QByteArray(R"("function":"screen","screen":"Settings")") << "[Alert] Неизвестный screen: Settings";
    QTest::newRow("no screen named") << QByteArray(R"("function":"screen")") << "[Alert] Неизвестный screen: ";
    QTest::newRow("known function") << QByteArray(R"("function":"redirect")") << QString();
    QTest::newRow("known screen") << QByteArray(R"("function":"screen","screen":"settings")") << QString();
}

// An alert action the client does not know is written to the diagnostic log, for support to see
// what the service asked for; a known one writes nothing of the kind.
void TestHomeController::unknownAlertRoutesAreLogged()
{
    QFETCH(QByteArray, route);
    QFETCH(QString, line);
    Home h;
    // The link is there for the functions that need one; the route comes last because the helper
    // closes the object right after it.
    auto &c = h.withAlert(R"("link":"https://velmora.test/news",)" + route);
    QVERIFY(c.showAlert());
    // Lines from the start and the load must not count.
    h.log.clear();
    c.alertTapped();
    h.settle();
    // The tap may log other things, so the lines are filtered by their tag.
    const QStringList alertLines = h.log.filter(QStringLiteral("[Alert]"));
    QCOMPARE(alertLines, line.isEmpty() ? QStringList() : QStringList{line});
}

void TestHomeController::autoConnectIntentAge_data()
{
    QTest::addColumn<qint64>("ageSecs");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("just now") << qint64(0) << true;
    QTest::newRow("1800 s") << qint64(1800) << true;
    // The limit of 1800 s belongs to the fresh side. A negative age, from a clock set back, counts
    // as fresh too, since it is not above the limit.
    QTest::newRow("1801 s") << qint64(1801) << false;
    QTest::newRow("clock set back an hour") << qint64(-3600) << true;
}

void TestHomeController::autoConnectIntentAge()
{
    QFETCH(qint64, ageSecs);
    platform::ManualClock clock;
    const QDateTime start = clock.now();
    pay::recordAutoConnectIntent(clock);
    // Sets the wall time outright instead of advancing the clock, because a row may also move it
    // backwards.
    clock.setWallTime(start.addSecs(ageSecs));
    QTEST(pay::consumeAutoConnectIntent(clock), "fresh");
    // The first call takes the intent with it, so one recorded intent leads to at most one
    // automatic connect.
    QVERIFY(!pay::consumeAutoConnectIntent(clock));
}

// The analytics of the payment path: an armed snapshot that ends without a purchase names the source
// and the plan; the offer's button reports its tap before it acts.
void TestHomeController::paymentEvents()
{
    Home h;
    h.api.mainScript = {[] {
        return response(mainJson(R"("switch":"exp","btn_type":"exp","home_offer":{"enabled":true})",
                                 R"("sub_panel":{"state":"expired"})"));
    }};
    QStringList seen;
    // Events are written as their parameters in key=value form, so a tap without parameters shows
    // as the bare word event.
    QObject::connect(&h.analytics, &AnalyticsManager::tracked, &h.hub, [&](const AnalyticsManager::Parameters &p) {
        QStringList pairs;
        for (auto it = p.begin(); it != p.end(); ++it)
            pairs << it.key() + "=" + it.value();
        seen << "event " + pairs.join(',');
    });
    h.hub.observe(openPaywall, &h.hub, [&](const QVariantMap &) { seen << "paywall"; });
    auto &c = h.make();
    c.handleAppear();
    h.settle();

    seen.clear();
    c.offerTapped();
    // The order is the point: the tap, then the source, then the paywall, so the events are out
    // before the screen changes.
    QCOMPARE(seen, (QStringList{"event ", "event source=open_buy", "paywall"}));
    QCOMPARE(h.analytics.currentSubscriptionSource(), QString("open_buy"));

    // The plan named here and the source set by the tap are the two values the closing event
    // carries.
    pay::savePaySnapshot(h.defaults, h.clock, QString("expired"), std::nullopt, "year", 1990.0);
    h.defaults.setBool(pay::kArmed, true);
    h.run(1000);
    c.retry();
    h.settle();
    QVERIFY(pay::isPending(h.defaults));
    seen.clear();
    // A second had passed since the snapshot and this adds 1801, so its age is past half an hour;
    // the load that finds it so old drops it and reports how it ended.
    h.clock.setWallTime(h.clock.now().addSecs(1801));
    c.retry();
    h.settle();
    QVERIFY(!pay::isPending(h.defaults));
    QVERIFY2(seen.contains("event plan=year,source=open_buy"), qPrintable(seen.join('|')));
    // Clears an auto-connect intent that the case may have left, as it is kept outside the Home
    // and could reach later cases.
    pay::consumeAutoConnectIntent(h.clock);
}

void TestHomeController::cardSnapshotRules_data()
{
    // A copy counts up to and including 86400 s, and one from the future is used too. Without the
    // card's text nothing is restored; without a button label the texts come back and the button's
    // type, link and hidden flag do not.
    QTest::addColumn<qint64>("ageSecs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("fresh") << qint64(100) << "Подписка истекла"
                           << "Оформить" << true << "exp"
                           << "https://e.test" << true;
    QTest::newRow("exactly a day") << qint64(86400) << "Подписка истекла"
                                   << "Оформить" << true << "exp"
                                   << "https://e.test" << true;
    QTest::newRow("a day and a second") << qint64(86401) << "Подписка истекла"
                                        << "Оформить" << false << ""
                                        << "" << false;
    QTest::newRow("written ahead of the clock") << qint64(-3600) << "Подписка истекла"
                                                << "Оформить" << true << "exp"
                                                << "https://e.test" << true;
    QTest::newRow("empty text") << qint64(100) << ""
                                << "Оформить" << false << ""
                                << "" << false;
    QTest::newRow("no button label") << qint64(100) << "Подписка истекла"
                                     << "" << true << ""
                                     << "" << false;
}

// The main card's copy of the last answer, read when the screen is made.
void TestHomeController::cardSnapshotRules()
{
    QFETCH(qint64, ageSecs);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(bool, restored);
    Home h;
    // Must come before make(), as the copy is read while the controller is built. Its time is the
    // clock's less the row's age, so a negative age lies ahead of the clock.
    h.defaults.setValues({{"card_main_title", "Доступ закончился"},
                          {"card_sub_text", text},
                          {"card_btn_text", button},
                          {"card_btn_type", "exp"},
                          {"card_btn_link", "https://e.test"},
                          {"card_btn_hidden", true},
                          {"card_texts_ts", h.clock.nowSecsF() - double(ageSecs)}});
    auto &c = h.make();
    QCOMPARE(c.isCardLoading(), !restored);
    QCOMPARE(c.mainTitle(), restored ? QString("Доступ закончился") : QString());
    QCOMPARE(c.subscriptionText(), restored ? text : QString());
    QCOMPARE(c.buttonText(), restored ? button : QString());
    QTEST(c.buttonType(), "type");
    QTEST(c.buttonLink(), "link");
    QTEST(c.customButtonHidden(), "hidden");
}

void TestHomeController::failedLoadOpensTheCardWithoutStoring()
{
    Home h;
    // The subscription card, folded as the user left it.
    h.defaults.setBool("sub_card_last_active", true);
    h.defaults.setBool("sub_card_collapsed", true);
    h.api.mainScript = {offlineFailure};
    auto &c = h.make();
    HomeCards cards;
    cards.setController(&c);
    // No load has run yet; the remembered active flag is enough to choose this card.
    QCOMPARE(cards.topCard(), HomeCards::TopCard::Subscription);
    QVERIFY(cards.collapsed());

    // A failed load opens it, so that its text explains the failure; nothing is stored.
    c.handleAppear();
    h.settle();
    QVERIFY(c.hasAPIError());
    QCOMPARE(cards.topCard(), HomeCards::TopCard::Subscription);
    QVERIFY(!cards.collapsed());
    QVERIFY2(c.subscriptionText().startsWith("Нет доступа к интернету"), qPrintable(c.subscriptionText()));
    // Opening is a matter of display: the stored fold stays, and it is what brings the card back
    // folded below.
    QCOMPARE(h.defaults.boolValue("sub_card_collapsed"), std::optional<bool>(true));
    // Nothing under the card's prefix may have been added either, such as a first sight or an
    // expiry date taken from the failure.
    for (const QString &key : h.defaults.keys())
        QVERIFY2(!key.startsWith("sub_card_") || key == "sub_card_collapsed" || key == "sub_card_last_active",
                 qPrintable(key));

    // The next load that succeeds shows it as the user left it.
    h.api.mainScript = {[] { return response(mainJson("\"sub_active\":true,\"main_text\":\"Всё оплачено\"")); }};
    c.retry();
    h.settle();
    QVERIFY(!c.hasAPIError());
    QCOMPARE(cards.topCard(), HomeCards::TopCard::Subscription);
    QVERIFY(cards.collapsed());
}

QTEST_GUILESS_MAIN(TestHomeController)
#include "tst_homecontroller.moc"
