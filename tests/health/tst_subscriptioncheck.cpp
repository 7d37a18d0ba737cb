/*
 * Tests the subscription check on a manual clock, from the server clock offset and expiry time to
 * the verification that reloads the main config and reports in a dialog. Tests that need a live
 * check build their own Fixture, which records its dialogs, log lines and notifications. A
 * verification runs from startSubVerify through a 700 ms pause to a posted reload. The test then
 * plays the loader: it sets the response and calls finishSubVerify. Timers fire only when a test
 * advances the clock, so limits are checked to the millisecond.
 */
#include "api/models/mainconfig.h"
#include "health/smartstatuspolicy.h"
#include "health/subscriptioncheck.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "testing/manualclock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace health;
using platform::ManualClock;

namespace {

// Expected values are computed from this constant while the check reads the clock, so the two must
// stay equal.
constexpr qint64 kNow = 1'700'000'000; // ManualClock's wall time

// Builds a response with just the given fields. An omitted argument leaves its field unset, which
// the tests treat as unknown and not as false.
api::APIResponse answer(std::optional<bool> subActive = std::nullopt, std::optional<QString> switchState = std::nullopt,
                        std::optional<QString> panelState = std::nullopt)
{
    api::APIResponse r;
    r.main.subActive = subActive;
    r.main.switchState = switchState;
    // The panel exists only when a state is given, so a test that writes through subPanel has to
    // pass one, as expiryTime does.
    if (panelState) {
        api::SubPanel panel;
        panel.state = *panelState;
        r.subPanel = panel;
    }
    return r;
}

// `check` is declared last, so it is built after the objects it points to and destroyed before
// them. The lambdas capture `this`, so a Fixture must stay where it was built.
struct Fixture {
    platform::KeyValueStore defaults;
    ManualClock clock;
    platform::NotificationHub hub;
    std::optional<api::APIResponse> response;
    QList<ui::OverlayDialog> dialogs;
    QStringList log;
    QStringList posted;
    // The reference return type lets the check see what a test last put in `response`; without it
    // the lambda would return a copy. One manual clock fills both clock slots, so the time that is
    // read and the timers move together.
    SubscriptionCheck check{{&defaults, [this]() -> const std::optional<api::APIResponse> & { return response; }, &hub,
                             [this](ui::OverlayDialog d) { dialogs << d; }, &clock, &clock,
                             [this](SupportLog::Event e, const QString &m) {
                                 // On a mismatch QCOMPARE leaves only this lambda: the test is
                                 // marked failed, the line is not logged, and the calling code
                                 // runs on.
                                 QCOMPARE(e, SupportLog::Event::SubVerify);
                                 log << m;
                             }}};

    Fixture()
    {
        // `name` is captured by value because the loop variable is gone by the time an observer
        // runs.
        for (const char *name : {kSmartStatusReloadMain, kSmartStatusOpenSubscription, kSmartStatusToggleOn})
            hub.observe(QString::fromLatin1(name), nullptr, [this, name](const QVariantMap &) { posted << name; });
    }
    void settle() { QCoreApplication::processEvents(); }
    // Settling first lets queued work set its timers before time moves; otherwise they would count
    // from the later time. Settling again delivers what the fired timers queued.
    void advance(int ms)
    {
        settle();
        clock.advance(platform::Duration(ms));
        settle();
    }
};

SmartStatusPolicy policyWith(bool enabled, qint64 bufferHours)
{
    SmartStatusPolicy p = SmartStatusPolicy::defaults();
    p.subExpiryEnabled = enabled;
    p.subExpiryBufferHours = bufferHours;
    return p;
}

} // namespace

class TestSubscriptionCheck : public QObject {
    Q_OBJECT
private slots:
    void serverClockOffset_data()
    {
        QTest::addColumn<qint64>("serverTime");
        QTest::addColumn<qint64>("receivedAgoSec");
        // Empty means nothing may be written to the store, and serverNowSec then equals the device
        // time.
        QTest::addColumn<std::optional<qint64>>("stored");
        using S = std::optional<qint64>;
        QTest::newRow("zero ignored") << qint64(0) << qint64(0) << S();
        QTest::newRow("ahead") << kNow + 120 << qint64(0) << S(120);
        // The limit of 3888000 s, 45 days, is exclusive: one second less is kept, the limit itself
        // is dropped, ahead or behind.
        QTest::newRow("largest kept") << kNow + 3887999 << qint64(0) << S(3887999);
        QTest::newRow("too large") << kNow + 3888000 << qint64(0) << S();
        QTest::newRow("too far behind") << kNow - 3888000 << qint64(0) << S();
        // An answer received an hour ago that said "now - 1 h" means the clocks agree.
        QTest::newRow("old answer") << kNow - 3600 << qint64(3600) << S(0);
    }
    void serverClockOffset()
    {
        QFETCH(qint64, serverTime);
        QFETCH(qint64, receivedAgoSec);
        QFETCH(std::optional<qint64>, stored);
        Fixture f;
        f.check.storeServerTimeOffset(serverTime, f.clock.now().addSecs(-receivedAgoSec));
        QCOMPARE(f.defaults.intValue(SubscriptionCheck::kServerTimeOffsetKey), stored);
        QCOMPARE(f.check.serverNowSec(), kNow + stored.value_or(0));
    }

    // Writing the key directly bypasses the limit in storeServerTimeOffset, so this shows that
    // reading applies the same limit again.
    void storedOffsetOutOfRangeReadsAsZero()
    {
        Fixture f;
        f.defaults.setInt(SubscriptionCheck::kServerTimeOffsetKey, -3888000);
        QCOMPARE(f.check.serverNowSec(), kNow);
        f.defaults.setInt(SubscriptionCheck::kServerTimeOffsetKey, -3887999);
        QCOMPARE(f.check.serverNowSec(), kNow - 3887999);
    }

    // The sources rank main config, then panel, then stored value, and a zero in the main config
    // or the store counts as unknown. The values 100, 200 and 300 show which source answered.
    void expiryTime()
    {
        Fixture f;
        QCOMPARE(f.check.subExpiryTs(), std::nullopt);
        f.defaults.setInt(SubscriptionCheck::kLastExpireKey, 0);
        QCOMPARE(f.check.subExpiryTs(), std::nullopt);
        f.defaults.setInt(SubscriptionCheck::kLastExpireKey, 300);
        QCOMPARE(f.check.subExpiryTs(), 300);
        f.response = answer(true, std::nullopt, "active_manual");
        f.response->subPanel->validUntil = 200;
        // A zero here must fall through to the panel's 200, which in turn beats the stored 300.
        f.response->main.subExpireTs = 0;
        QCOMPARE(f.check.subExpiryTs(), 200);
        f.response->main.subExpireTs = 100;
        QCOMPARE(f.check.subExpiryTs(), 100);
    }

    void cachedActivity()
    {
        Fixture f;
        f.response = answer(true);
        QCOMPARE(f.check.cachedSubActive(), std::nullopt); // nothing applied yet in this process
        f.check.markMainConfigApplied();
        QCOMPARE(f.check.cachedSubActive(), true);
        // With sub_active unset the panel state decides: active_recurring gives true, expired
        // gives false.
        f.response = answer(std::nullopt, std::nullopt, "active_recurring");
        QCOMPARE(f.check.cachedSubActive(), true);
        f.response = answer(std::nullopt, std::nullopt, "expired");
        QCOMPARE(f.check.cachedSubActive(), false);
        // Neither field is set, so the answer is unknown; reporting false would claim an inactive
        // subscription without evidence.
        f.response = answer();
        QCOMPARE(f.check.cachedSubActive(), std::nullopt);
        f.response.reset();
        QCOMPARE(f.check.cachedSubActive(), std::nullopt);
    }

    void looksExpired_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<std::optional<bool>>("active");
        QTest::addColumn<qint64>("bufferHours");
        // Counted on the server's clock; a negative value means that the expiry is still ahead.
        QTest::addColumn<qint64>("secondsPastExpiry");
        QTest::addColumn<bool>("expired");
        using A = std::optional<bool>;
        QTest::newRow("switched off") << false << A(false) << qint64(0) << qint64(10) << false;
        QTest::newRow("not yet") << true << A(false) << qint64(0) << qint64(-1) << false;
        // The buffer helps only a subscription known to be active. Here and in the next row 24
        // hours are allowed, yet the verdict falls at the very second of expiry.
        QTest::newRow("at expiry, inactive") << true << A(false) << qint64(24) << qint64(0) << true;
        QTest::newRow("unknown activity, no buffer") << true << A() << qint64(24) << qint64(0) << true;
        QTest::newRow("active, buffer 0") << true << A(true) << qint64(0) << qint64(0) << true;
        // One buffer hour is 3600 s: 3599 s past expiry is still inside it, and 3600 s already
        // counts as expired.
        QTest::newRow("active, inside 1 h") << true << A(true) << qint64(1) << qint64(3599) << false;
        QTest::newRow("active, after 1 h") << true << A(true) << qint64(1) << qint64(3600) << true;
    }
    void looksExpired()
    {
        QFETCH(bool, enabled);
        QFETCH(std::optional<bool>, active);
        QFETCH(qint64, bufferHours);
        QFETCH(qint64, secondsPastExpiry);
        QFETCH(bool, expired);
        Fixture f;
        f.defaults.setInt(SubscriptionCheck::kServerTimeOffsetKey, 50);
        f.response = answer(active);
        // The stored offset of 50 s is part of the expiry, so a check that used device time would
        // see the zero-second rows as 50 s early and fail them.
        f.response->main.subExpireTs = kNow + 50 - secondsPastExpiry;
        // Until this call cachedSubActive reports nothing, so the rows with an active subscription
        // would count as unknown and lose their buffer.
        f.check.markMainConfigApplied();
        QCOMPARE(f.check.subLooksExpired(policyWith(enabled, bufferHours)), expired);
    }

    // Read as a real timestamp, the stored 0 would lie far in the past. The rule is on and the
    // buffer is 0, so only the missing expiry can prevent the verdict.
    void noExpiryKnownIsNotExpired()
    {
        Fixture f;
        f.defaults.setInt(SubscriptionCheck::kLastExpireKey, 0);
        QVERIFY(!f.check.subLooksExpired(policyWith(true, 0)));
    }

    void verificationResults_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<std::optional<api::APIResponse>>("fresh");
        QTest::addColumn<QString>("dialogId");
        QTest::addColumn<QString>("logLine");
        using O = std::optional<api::APIResponse>;
        // A failed load gives an error even though the response at hand says active.
        QTest::newRow("load failed") << false << O(answer(true)) << "smart_status_sub_result_error"
                                     << "error";
        // A load that succeeds without an answer counts as active, as does an answer with no known
        // field: expiry is reported only on evidence.
        QTest::newRow("no answer") << true << O() << "smart_status_sub_result_active"
                                   << "ok";
        QTest::newRow("sub_active false wins over the panel")
            << true << O(answer(false, std::nullopt, "active_manual")) << "smart_status_sub_result_expired"
            << "expired";
        // Together with the row above this fixes the ranking: switch state "exp", then sub_active,
        // then the panel state.
        QTest::newRow("switch state exp wins over sub_active")
            << true << O(answer(true, "exp")) << "smart_status_sub_result_expired"
            << "expired";
        QTest::newRow("nothing known") << true << O(answer()) << "smart_status_sub_result_active"
                                       << "ok";
        QTest::newRow("panel expired") << true << O(answer(std::nullopt, std::nullopt, "expired"))
                                       << "smart_status_sub_result_expired"
                                       << "expired";
        QTest::newRow("panel active") << true << O(answer(std::nullopt, std::nullopt, "active_manual"))
                                      << "smart_status_sub_result_active"
                                      << "ok";
    }
    void verificationResults()
    {
        QFETCH(bool, loaded);
        QFETCH(std::optional<api::APIResponse>, fresh);
        QFETCH(QString, dialogId);
        QFETCH(QString, logLine);
        Fixture f;
        f.check.startSubVerify();
        QVERIFY(f.check.isPending());
        // At 699 ms nothing is posted yet; the next millisecond ends the pause and posts the
        // reload.
        f.advance(699);
        QVERIFY(f.posted.isEmpty());
        f.advance(1);
        QCOMPARE(f.posted, QStringList{kSmartStatusReloadMain});
        QVERIFY(f.check.isAwaitingMain());
        f.response = fresh;
        f.check.finishSubVerify(loaded);
        QCOMPARE(f.log, (QStringList{"start", logLine}));
        QCOMPARE(f.dialogs.size(), 1);
        QCOMPARE(f.dialogs[0].id, dialogId);
        QCOMPARE(f.dialogs[0].priority, qint64(10));
        QVERIFY(!f.check.isPending());
        // The time limit of the finished check does nothing.
        f.advance(30000);
        // The 30 s exceed the 25 s limit that stateMachine pins down, so a timer still alive would
        // have added a second dialog.
        QCOMPARE(f.dialogs.size(), 1);
    }

    // Walks one check through idle, pause, waiting and timeout, then a retry that succeeds. The
    // steps build on each other, so their order matters.
    void stateMachine()
    {
        Fixture f;
        f.check.finishSubVerify(true); // nothing pending
        QVERIFY(f.dialogs.isEmpty() && f.log.isEmpty());

        f.check.startSubVerify();
        f.check.startSubVerify(); // ignored, not logged
        f.check.retrySubVerify();
        QCOMPARE(f.log, QStringList{"start"});
        // A load that completes during the pause does not end the check.
        f.check.finishSubVerify(true);
        QVERIFY(f.dialogs.isEmpty());
        // The reload still comes after the full pause, which shows that the early finish neither
        // ended nor shortened it.
        f.advance(700);
        QCOMPARE(f.posted.size(), 1);
        // No outcome within 25 s.
        f.advance(24999);
        // The limit runs from the reload, not from the start: by now 700 + 24999 = 25699 ms have
        // passed since startSubVerify.
        QVERIFY(f.dialogs.isEmpty());
        f.advance(1);
        // The log tells a timeout from a failed load, which logs plain "error"; the dialog id is
        // the same for both.
        QCOMPARE(f.log, (QStringList{"start", "error timeout"}));
        QCOMPARE(f.dialogs.size(), 1);
        QCOMPARE(f.dialogs[0].id, QStringLiteral("smart_status_sub_result_error"));

        // "Повторить" posts the reload at once, without the pause.
        QCOMPARE(f.dialogs[0].buttons[0].title, QString::fromUtf8("Повторить"));
        f.dialogs[0].buttons[0].action();
        QCOMPARE(f.posted.size(), 2);
        QVERIFY(f.check.isAwaitingMain());
        f.response = answer(true);
        f.check.finishSubVerify(true);
        QCOMPARE(f.dialogs.last().id, QStringLiteral("smart_status_sub_result_active"));
        // After an active verdict the first button asks for the VPN to be switched on again
        // through the hub.
        f.dialogs.last().buttons[0].action();
        QCOMPARE(f.posted.last(), QString::fromLatin1(kSmartStatusToggleOn));
    }

    void resultDialogs()
    {
        int opened = 0;
        // The dialog builder is static and takes its callbacks as arguments, so no Fixture is
        // needed. The counter proves that the first button runs the first callback.
        const ui::OverlayDialog expired =
            SubscriptionCheck::subVerifyResultDialog(SubVerifyResult::Expired, [&] { ++opened; }, {}, {});
        QCOMPARE(expired.title, QString::fromUtf8("Подписка закончилась"));
        QCOMPARE(expired.icon->systemName, QStringLiteral("creditcard"));
        QVERIFY(!expired.icon->tint);
        QCOMPARE(expired.buttons.size(), 2);
        QCOMPARE(expired.buttons[0].title, QString::fromUtf8("Продлить"));
        QCOMPARE(expired.buttons[0].role, ui::OverlayDialogRole::Normal);
        QCOMPARE(expired.buttons[1].title, QString::fromUtf8("Позже"));
        QCOMPARE(expired.buttons[1].role, ui::OverlayDialogRole::Cancel);
        // The cancel button carries no action, so code that handles a button press has to test for
        // one.
        QVERIFY(!expired.buttons[1].action);
        QVERIFY(expired.dismissOnTapOutside && !expired.opaqueCard && !expired.link);
        expired.buttons[0].action();
        QCOMPARE(opened, 1);
        const ui::OverlayDialog error = SubscriptionCheck::subVerifyResultDialog(SubVerifyResult::Error, {}, {}, {});
        QCOMPARE(error.icon->systemName, QStringLiteral("exclamationmark.circle"));
        QCOMPARE(error.buttons[1].title, QString::fromUtf8("Закрыть"));
        QCOMPARE(SubscriptionCheck::subVerifyResultDialog(SubVerifyResult::Active, {}, {}, {}).message,
                 QString::fromUtf8("Дело не в подписке. Включите VPN ещё раз — мы перепроверим соединение, а если не "
                                   "поможет, попробуйте сменить сервер."));
    }
};

// Provides the QCoreApplication that settle() needs to process events, without a GUI. The moc
// include that follows is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSubscriptionCheck)
#include "tst_subscriptioncheck.moc"
