/*
 * Runs the separate parts of the home screen one at a time, without a window: the migration
 * prompt, the alert card, the server change chip, the status capsule and the payment navigation. A
 * test builds a fresh Ports, puts its fakes into the wanted state, makes the part over the shared
 * services and then calls it directly. Time passes only through run(), which moves the manual
 * clock and lets queued events through, so delays of minutes take no real time. What a part did is
 * read from its own getters and from what it left in the fakes: stored values, log entries, toasts
 * and presented alerts.
 */
#include "diagnostics/analyticsmanager.h"
#include "home/alertcard.h"
#include "home/alertmanager.h"
#include "home/homeservices.h"
#include "home/homesignals.h"
#include "home/migrationprompt.h"
#include "home/paymentnavigation.h"
#include "home/paysnapshot.h"
#include "home/serverchangechip.h"
#include "home/statuscapsule.h"
#include "homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/manualclock.h"
#include "testing/waitfor.h"

#include <QCoreApplication>
#include <QTest>

using namespace home;
using namespace homefakes;
using namespace std::chrono_literals;

namespace {

// Both arguments are bare JSON members without braces. `rest` lands beside "main", not inside it,
// and brings its comma only when it is not empty: the field "ccept":false alone gives
// {"main":{"ccept":false}}.
QByteArray mainJson(const QByteArray &mainFields, const QByteArray &rest = {})
{
    return "{\"main\":{" + mainFields + "}" + (rest.isEmpty() ? QByteArray() : "," + rest) + "}";
}

// The ports one part of the home screen works with, over fakes on a manual clock.
struct Ports : HomePorts {
    // The base class is complete before this initializer runs, so partEnvironment() can already
    // use it. A member declared in Ports below this one would not exist yet at that point.
    HomeServices services{partEnvironment()};

    HomeEnvironment partEnvironment()
    {
        HomeEnvironment env = environment();
        env.smartStatus = &health;
        return env;
    }
    // Queued events are handled before the clock first moves, then after each step of 50 ms, so
    // work started by one timer can arm the next within the same call. A span that is no multiple
    // of 50 is rounded up: 1310 ms makes 27 steps, 1350 ms.
    void run(qint64 ms)
    {
        QCoreApplication::processEvents();
        for (qint64 t = 0; t < ms; t += 50) {
            clock.advance(50ms);
            QCoreApplication::processEvents();
        }
    }
};

} // namespace

class TestHomeParts : public QObject {
    Q_OBJECT
private slots:
    void appMigrationShowLimit_data();
    void appMigrationShowLimit();
    void migrationCodeComesFromAFreshLoad();
    void cachedAlertAge_data();
    void cachedAlertAge();
    void chipHoldsTheLastSuccess();
    void capsuleTakesTheScreensDisconnectedLook_data();
    void capsuleTakesTheScreensDisconnectedLook();
    void purchaseConnectsOnlyWhileStillOff_data();
    void purchaseConnectsOnlyWhileStillOff();
};

// Each load takes 1.3 s plus a minute on the clock, so the loads start 61.3 s apart and a cooldown
// of one minute is over at each of them.
void TestHomeParts::appMigrationShowLimit_data()
{
    QTest::addColumn<QByteArray>("mode"); // JSON value of "mode"; empty: absent
    QTest::addColumn<int>("maxShows");    // -1: absent
    QTest::addColumn<int>("intervalMin");
    QTest::addColumn<int>("shows"); // of four loads a minute apart
    QTest::newRow("soft stops at the limit") << QByteArray("\"soft\"") << 2 << 1 << 2;
    QTest::newRow("no mode counts as soft") << QByteArray() << 1 << 1 << 1;
    // The mode is compared with its case: "Hard" stops at its 3 shows, where "hard" would show on
    // all four loads.
    QTest::newRow("any other mode counts as soft") << QByteArray("\"Hard\"") << 3 << 1 << 3;
    QTest::newRow("hard ignores the limit") << QByteArray("\"hard\"") << 1 << 1 << 4;
    // With two minutes of cooldown the second load comes too early, the third, 122.6 s after the
    // first, shows again, and the fourth is too early once more: 2 shows.
    QTest::newRow("hard keeps the cooldown") << QByteArray("\"hard\"") << 1 << 2 << 2;
    QTest::newRow("a limit of 0 is no limit") << QByteArray("\"soft\"") << 0 << 1 << 4;
    QTest::newRow("no limit") << QByteArray("\"soft\"") << -1 << 1 << 4;
}

// The migration prompt, asked for after every load and shown once its cooldown is over, until it
// has been shown "max_shows" times; the count is kept in the store.
void TestHomeParts::appMigrationShowLimit()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, maxShows);
    QFETCH(int, intervalMin);
    QFETCH(int, shows);
    QByteArray json = R"({"enabled":true,"interval_min":)" + QByteArray::number(intervalMin);
    // An empty mode and a negative limit are left out of the text altogether, so the parser meets
    // a missing field and not a null or an empty value.
    if (!mode.isEmpty()) json += ",\"mode\":" + mode;
    if (maxShows >= 0) json += ",\"max_shows\":" + QByteArray::number(maxShows);
    json += "}";
    const auto config = api::MigrationConfig::fromJson(QJsonDocument::fromJson(json).object());
    QVERIFY(config);
    Ports p;
    MigrationPrompt prompt(p.services, {});
    int shown = 0;
    for (int load = 0; load < 4; ++load) {
        prompt.maybeShow(config, false);
        p.run(1'300);
        if (prompt.showAppMigration()) ++shown;
        // The stored count has to keep step with the shows after each load, also after a refused
        // one. Before the first show the key may be absent, which counts as 0.
        QCOMPARE(p.defaults.intValue("appMigrationShowCount").value_or(0), shown);
        // The prompt is put away before the next load; a flag left standing would be counted again
        // as that load's show.
        prompt.setShowAppMigration(false);
        p.run(60'000);
    }
    QCOMPARE(shown, shows);
    QCOMPARE(p.log.count("show src=auto"), shows);
    // An accepted configuration never asks.
    p.defaults.remove("appMigrationShowCount");
    // With the count and the time of the last show both gone, neither the limit nor the cooldown
    // can hold the prompt back, so the accepted flag is the only reason left.
    p.defaults.remove("appMigrationLastShown");
    prompt.maybeShow(config, true);
    p.run(1'300);
    QVERIFY(!prompt.showAppMigration());
}

// The code the migration sheet asks for is read from the answer of a load made for it.
void TestHomeParts::migrationCodeComesFromAFreshLoad()
{
    Ports p;
    // Stays empty until the reload hook has run, so a code can come out only if requestCode()
    // reloads first and asks for the loaded configuration afterwards.
    std::optional<api::MigrationConfig> shown;
    int loads = 0;
    MigrationPrompt::Hooks hooks;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's frame, so
    // the hook has to live until its task is done. The locals it refers to are declared before the
    // prompt and outlive it.
    hooks.reload = [&]() -> QCoro::Task<> {
        ++loads;
        shown = api::MigrationConfig::fromJson(QJsonDocument::fromJson(R"({"code":"K-7"})").object());
        co_return;
    };
    hooks.loaded = [&] { return shown; };
    MigrationPrompt prompt(p.services, std::move(hooks));
    QCOMPARE(platform::testing::waitFor(prompt.requestCode()), std::optional<QString>("K-7"));
    QCOMPARE(loads, 1);

    // An answer without a migration block has no code.
    MigrationPrompt without(
        p.services, {[]() -> QCoro::Task<> { co_return; }, [] { return std::optional<api::MigrationConfig>(); }});
    // The reload succeeds but leaves nothing to read; the request has to end without a code.
    QCOMPARE(platform::testing::waitFor(without.requestCode()), std::nullopt);
}

void TestHomeParts::cachedAlertAge_data()
{
    QTest::addColumn<qint64>("ageSecs"); // how long ago the stored configuration was written
    QTest::addColumn<bool>("stored");    // a storing time at all
    QTest::addColumn<QByteArray>("mainFields");
    QTest::addColumn<bool>("shown");
    QTest::newRow("just stored") << qint64(0) << true << QByteArray("\"ccept\":false") << true;
    // The limit belongs to the allowed span: 86400 s is 24 hours and still shows, one second more
    // does not.
    QTest::newRow("exactly a day") << qint64(86400) << true << QByteArray("\"ccept\":false") << true;
    QTest::newRow("a day and a second") << qint64(86401) << true << QByteArray("\"ccept\":false") << false;
    // A negative age puts the storing time a minute after the clock's present. Such a time is
    // refused, not taken for a very fresh one.
    QTest::newRow("stored ahead of the clock") << qint64(-60) << true << QByteArray("\"ccept\":false") << false;
    QTest::newRow("no storing time") << qint64(0) << false << QByteArray("\"ccept\":false") << false;
    QTest::newRow("accepted configuration") << qint64(0) << true << QByteArray("\"ccept\":true") << false;
}

// The alert of the configuration the client stored shows before the first load answers, as long as
// it was stored at most a day ago.
void TestHomeParts::cachedAlertAge()
{
    QFETCH(qint64, ageSecs);
    QFETCH(bool, stored);
    QFETCH(QByteArray, mainFields);
    QFETCH(bool, shown);
    Ports p;
    p.api.current = response(
        mainJson(mainFields, R"("info":{"id":"c1","type":"alert","title":"Плановые работы","duration_minutes":5})"));
    // The store keeps the time in seconds as a double. An age of 86401 is written as the present
    // minus 86401; without `stored` the key stays absent.
    if (stored) p.defaults.setDouble("cachedAPIResponseAt", p.clock.nowSecsF() - double(ageSecs));
    AlertCard card(p.services, {});
    card.loadCached();
    // The four answers must agree: a refused alert leaves no content behind, is not recorded as
    // presented and arms no timer.
    QCOMPARE(card.shown(), shown);
    QCOMPARE(card.info().has_value(), shown);
    QCOMPARE(p.alerts.presentedAlertIds.contains("c1"), shown);
    QCOMPARE(card.timerArmed(), shown);
}

void TestHomeParts::chipHoldsTheLastSuccess()
{
    Ports p;
    ServerChangeChip chip(p.services);
    chip.showBusy("Меняем сервер…");
    QVERIFY(chip.busy());
    chip.finish();
    QVERIFY(chip.idle());

    // A success stays 2.5 s after the last one; the end of its change does not clear it.
    chip.showSuccess(QString("198.51.100.2"));
    // finish() ends a busy step, as above, but leaves a success and its address standing.
    chip.finish();
    QCOMPARE(chip.newIP(), QString("198.51.100.2"));
    // On one time line: the second success comes 1.5 s after the first. At 3.5 s the first one's
    // 2.5 s are over but only 2 s of the second's; at 4.1 s the second has had 2.6 s and the chip
    // is idle.
    p.run(1'500);
    chip.showSuccess(std::nullopt);
    p.run(2'000);
    QVERIFY(chip.succeeded());
    // A success without an address also wipes the address of the one before.
    QCOMPARE(chip.newIP(), QString());
    p.run(600);
    QVERIFY(chip.idle());

    // A change that started meanwhile keeps its step when the earlier success runs out.
    chip.showSuccess(QString("198.51.100.3"));
    chip.showBusy("Отключаем VPN…");
    p.run(3'000);
    // The whole state is compared, caption included, since the expired success must neither clear
    // the step nor alter it.
    QCOMPARE(chip.state(), ServerChangeUI::busy("Отключаем VPN…"));
}

void TestHomeParts::capsuleTakesTheScreensDisconnectedLook_data()
{
    QTest::addColumn<ConnectionState>("state");
    QTest::addColumn<QString>("given"); // the screen's caption while disconnected; empty: none
    QTest::addColumn<bool>("tint");
    QTest::addColumn<bool>("busy"); // the screen's spinner while disconnected
    QTest::addColumn<bool>("chipBusy");
    QTest::addColumn<QString>("text");
    QTest::addColumn<CapsuleTone>("tone");
    QTest::addColumn<bool>("spinner");
    const auto D = ConnectionState::Disconnected;
    const auto C = ConnectionState::Connecting;
    QTest::newRow("default caption") << D << "" << false << false << false << "Не подключено" << CapsuleTone::Grey
                                     << false;
    QTest::newRow("the screen's caption, tinted")
        << D << "Нет интернета" << true << false << false << "Нет интернета" << CapsuleTone::Orange << false;
    QTest::newRow("loading while off") << D << "Загружаем данные…" << false << true << false << "Загружаем данные…"
                                       << CapsuleTone::Grey << true;
    // A busy chip takes the spinner away only while the tunnel is connecting; the spinner the
    // screen asks for while off stays.
    QTest::newRow("the chip does not hide the off spinner")
        << D << "" << false << true << true << "Не подключено" << CapsuleTone::Grey << true;
    // The caption and the tint given by the screen count only while disconnected, so both are
    // ignored here.
    QTest::newRow("connecting") << C << "Нет интернета" << true << false << false << "Подключение VPN…"
                                << CapsuleTone::Grey << true;
    QTest::newRow("connecting during a change")
        << C << "" << false << false << true << "Подключение VPN…" << CapsuleTone::Grey << false;
}

void TestHomeParts::capsuleTakesTheScreensDisconnectedLook()
{
    QFETCH(ConnectionState, state);
    QFETCH(QString, given);
    QFETCH(bool, tint);
    QFETCH(bool, busy);
    QFETCH(bool, chipBusy);
    Ports p;
    // The state is set before the capsule exists, so the capsule has to read it by itself and
    // cannot rely on hearing of a change.
    p.tunnel.setState(state);
    int taps = 0;
    StatusCapsule::Inputs inputs;
    // The row's empty text becomes "no caption", which lets the capsule fall back on its default
    // one.
    inputs.disconnectedText = [=] { return given.isEmpty() ? std::nullopt : std::optional<QString>(given); };
    inputs.disconnectedTint = [=] { return tint; };
    inputs.disconnectedSpinner = [=] { return busy; };
    inputs.suppressSpinner = [=] { return chipBusy; };
    inputs.onTapDisconnected = [&] { ++taps; };
    StatusCapsule capsule(p.services, std::move(inputs));
    QTEST(capsule.text(), "text");
    QTEST(capsule.tone(), "tone");
    QTEST(capsule.spinner(), "spinner");
    QCOMPARE(capsule.tappable(), state == ConnectionState::Disconnected);
    // Called in the connecting rows too: the capsule itself must drop a tap that it does not
    // offer.
    capsule.tapped();
    QCOMPARE(taps, state == ConnectionState::Disconnected ? 1 : 0);
}

void TestHomeParts::purchaseConnectsOnlyWhileStillOff_data()
{
    QTest::addColumn<bool>("offer");
    QTest::addColumn<ConnectionState>("stateMeanwhile");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<bool>("switchedOn");
    QTest::newRow("from the offer, still off")
        << true << ConnectionState::Disconnected << "Подписка активирована — включаем VPN" << true;
    QTest::newRow("from the offer, connected meanwhile")
        << true << ConnectionState::Connected << "Подписка активирована — включаем VPN" << false;
    QTest::newRow("from elsewhere") << false << ConnectionState::Disconnected << "Подписка активирована" << false;
}

// One trip to the store at a time; a purchase from the offer ends the trip and switches the VPN on
// 1.5 s later, unless it is no longer off by then.
void TestHomeParts::purchaseConnectsOnlyWhileStillOff()
{
    QFETCH(bool, offer);
    QFETCH(ConnectionState, stateMeanwhile);
    QFETCH(QString, toast);
    QFETCH(bool, switchedOn);
    Ports p;
    QVariantList paywalls;
    p.hub.observe(openPaywall, &p.hub, [&](const QVariantMap &info) { paywalls << info; });
    int switchOns = 0;
    PaymentNavigation payment(p.services, {{}, [=] { return offer; }, [&] { ++switchOns; }});
    payment.openStore("open_buy");
    payment.openStore("switch_exp");
    // The second request names another source, yet it is dropped as long as the first trip lasts.
    QCOMPARE(paywalls.size(), 1);
    QVERIFY(payment.isNavigating());

    // Stands in for what a visit to the store leaves behind: the state before paying, "expired",
    // and the armed mark. The answer with "active_recurring" then differs from the saved state,
    // and handleOutcome() treats that as a purchase.
    pay::savePaySnapshot(p.defaults, p.clock, QString("expired"), std::nullopt, "year", 1990.0);
    p.defaults.setBool(pay::kArmed, true);
    payment.evaluate(response(mainJson(R"("switch":"")", R"("sub_panel":{"state":"active_recurring"})")));
    payment.handleOutcome();
    QVERIFY(!payment.isNavigating());
    QCOMPARE(p.toastText(), toast);
    // The tunnel changes after the toast and before the delay is over, so the state has to be
    // looked at when the delay ends, not when it is started.
    p.tunnel.setState(stateMeanwhile);
    // The two checks stand on either side of the 1.5 s: nothing at 1.4 s, the switch-on by 1.6 s.
    p.run(1'400);
    QCOMPARE(switchOns, 0);
    p.run(200);
    QCOMPARE(switchOns, switchedOn ? 1 : 0);
    // The outcome is read once.
    payment.handleOutcome();
    p.run(2'000);
    QCOMPARE(switchOns, switchedOn ? 1 : 0);
    // This call gets the clock but not the store of `p`, so what it consumes is kept outside this
    // row's objects and could reach the next row.
    pay::consumeAutoConnectIntent(p.clock);
}

QTEST_GUILESS_MAIN(TestHomeParts)
#include "tst_homeparts.moc"
