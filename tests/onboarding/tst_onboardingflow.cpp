/*
 * Runs the onboarding flow against a key-value store and a manual clock owned by a fixture that is
 * rebuilt for each test run, so settings and timers do not carry over. A typical case writes the
 * keys that describe an installation's past, then constructs a flow, since the constructor settles
 * eligibility from the store. The static calls (eligibility, reports, the home hint) need no flow
 * object and work on the standard store, which is the fixture's. Fades are stepped through by
 * advancing the clock, so their limits are checked to a single tick.
 */
#include "onboardingfixture.h"
#include "testing/manualclock.h"
#include "testing/refusingdisk.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using onboarding::OnboardingFlow;

namespace {
using Event = ReportSpy::Event;
// The store is addressed with QString while the flow publishes its keys as Latin-1 constants.
// Converting those constants here keeps the tests on the very keys the flow uses.
const QString kEligible = QString::fromLatin1(OnboardingFlow::kEligibleKey);
const QString kShownAt = QString::fromLatin1(OnboardingFlow::kShownAtKey);
const QString kConnectedOnce = QString::fromLatin1(OnboardingFlow::kConnectedOnceKey);
} // namespace

class TestOnboardingFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<OnboardingFixture> m_fixture;
    // Points into m_fixture, so it is valid only between init() and cleanup().
    platform::ManualClock *m_clock = nullptr;

    platform::KeyValueStore &store() { return m_fixture->store; }
    double nowMs() const { return m_fixture->nowMs(); }

private slots:
    // Qt Test calls this before each data row, not just once per function, so a row never sees
    // what the row before it stored.
    void init()
    {
        m_fixture = std::make_unique<OnboardingFixture>();
        m_clock = &m_fixture->clock;
    }
    // The flows are locals of the tests and are gone by now, so nothing still uses the store or
    // the clock.
    void cleanup() { m_fixture.reset(); }

    // Any trace of earlier use, whatever it holds, makes the installation not fresh; the
    // decision is stored once and never revisited.
    void eligibility_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("eligible");
        // The empty key tells eligibility() to write nothing at all.
        QTest::newRow("empty store") << QString() << QVariant() << true;
        const char *keys[] = {"cachedAPIResponse", "has_active_sub",        "uuid",     "uuid_keychain_mirror",
                              "pushToken",         "hasSeenMigrationPromo", "appTheme", "faq_items_storage"};
        // The value is false on purpose: a has_active_sub of false still proves that the client
        // ran before, because presence counts and not content.
        for (const char *key : keys)
            QTest::newRow(key) << QString::fromLatin1(key) << QVariant(false) << false;
        QTest::newRow("empty string") << QStringLiteral("appTheme") << QVariant(QString()) << false;
        QTest::newRow("zero") << QStringLiteral("uuid") << QVariant(qint64(0)) << false;
        QTest::newRow("cleanup prefix") << QStringLiteral("vpnProfileCleaned_3.0.11") << QVariant(true) << false;
        QTest::newRow("payment snapshot prefix") << QStringLiteral("pay_snap_taken") << QVariant(true) << false;
        // This row and the next bound the rule: unknown names do not count, and a known prefix
        // counts only at the start of the key.
        QTest::newRow("unrelated key") << QStringLiteral("someOtherKey") << QVariant(true) << true;
        QTest::newRow("prefix not at start") << QStringLiteral("x_pay_snap_") << QVariant(true) << true;
    }
    void eligibility()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, eligible);
        if (!key.isEmpty()) store().setValues({{key, value}});
        OnboardingFlow flow;
        // Comparing with an optional tells a stored false from a decision that was never written.
        QCOMPARE(store().boolValue(kEligible), std::optional<bool>(eligible));
        QCOMPARE(flow.isActive(), eligible);
        QCOMPARE(flow.isLayerVisible(), eligible);
        // Opacity and scale are at full value even when the flow is inactive; visibility alone
        // hides the layer then.
        QCOMPARE(flow.layerOpacity(), 1.0);
        QCOMPARE(flow.layerScale(), 1.0);
    }

    void decisionIsNeverRevisited()
    {
        store().setString(QStringLiteral("uuid"), QStringLiteral("abc"));
        OnboardingFlow::resolveEligibility();
        // Without uuid the store looks fresh again, so a second call that looked at the keys anew
        // would turn the stored false into true.
        store().remove(QStringLiteral("uuid"));
        OnboardingFlow::resolveEligibility();
        QCOMPARE(store().boolValue(kEligible), std::optional<bool>(false));
        QVERIFY(!OnboardingFlow(OnboardingFlow::Environment{}).isActive());

        // And the other way: a fresh installation stays eligible once keys appear.
        store().remove(kEligible);
        // Flag and uuid are both gone, so this call decides on an empty store and writes true. The
        // uuid set next must not change that.
        OnboardingFlow::resolveEligibility();
        store().setString(QStringLiteral("uuid"), QStringLiteral("abc"));
        OnboardingFlow::resolveEligibility();
        QCOMPARE(store().boolValue(kEligible), std::optional<bool>(true));
    }

    // A settings file the client could not read as it started is no fresh installation: the
    // onboarding does not show, and nothing is decided over what the file holds once it reads.
    void unreadableSettingsAreNoFreshInstall()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs/standard.defaults"));
        {
            // The inner scope ends this store before the permissions change, so only one store
            // works on the file afterwards. The prefs directory does not exist yet; the successful
            // flush shows that the store creates it.
            platform::KeyValueStore earlier(path);
            earlier.setString(QStringLiteral("uuid"), QStringLiteral("abc"));
            // Kept as false so that an overwrite would show: a flow that took the unreadable file
            // for an empty one would store true.
            earlier.setBool(kEligible, false);
            QVERIFY(earlier.flush());
        }
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        const platform::testing::NoReadOverride notRoot;
        // Permission bits do not stop a superuser, so the test tries the open itself. Skipping at
        // this point is still before the standard store is switched, so nothing has to be put
        // back.
        if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
        // Must be constructed while the file is unreadable, since the case is about a failed read
        // at start.
        platform::KeyValueStore settings(path);
        platform::KeyValueStore::setStandard(&settings);
        {
            OnboardingFlow flow;
            QVERIFY(!flow.isActive());
            QVERIFY(!flow.isLayerVisible());
        }
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        // With access restored, the flush must keep what is on disk: false and abc below were
        // written by the earlier store, not by this one.
        QVERIFY(settings.flush());
        QCOMPARE(settings.boolValue(kEligible), std::optional<bool>(false));
        QCOMPARE(settings.stringValue(QStringLiteral("uuid")), std::optional<QString>(QStringLiteral("abc")));
        QVERIFY(!OnboardingFlow().isActive());
        // The local store is about to go out of scope, so the standard pointer has to return to
        // the fixture's store first.
        platform::KeyValueStore::setStandard(&store());
    }

    // Shown once per installation: a later launch after any showing starts not shown.
    void shownOnceThenNever()
    {
        ReportSpy spy;
        {
            OnboardingFlow first;
            QVERIFY(first.isActive());
            first.shown();
            // The manual clock stands still between calls, so this equals the time shown() has
            // just stored, to the millisecond.
            const double at = nowMs();
            // Moves the clock so that a second write would be visible: it would store a time 5000
            // ms later.
            m_clock->advance(std::chrono::seconds(5));
            first.shown();
            QCOMPARE(store().doubleValue(kShownAt), std::optional<double>(at));
            QCOMPARE(spy.events(), QList<Event>{Event{}});
        }
        OnboardingFlow second;
        QVERIFY(!second.isActive());
        QVERIFY(!second.isLayerVisible());
    }

    void dismissFadesThenRemoves()
    {
        // The second member answers whether motion is reduced; false selects the timed fade.
        OnboardingFlow flow({m_clock, [] { return false; }});
        QSignalSpy active(&flow, &OnboardingFlow::activeChanged);
        flow.dismiss();
        QVERIFY(!flow.isActive());
        QVERIFY(flow.isLayerVisible());
        QCOMPARE(flow.layerOpacity(), 1.0);
        // The values jump to their end in one step when the delay is over; the flow does not
        // report anything in between.
        m_clock->advance(OnboardingFlow::kFadeDelay);
        QCOMPARE(flow.layerOpacity(), 0.0);
        QCOMPARE(flow.layerScale(), OnboardingFlow::kFadedScale);
        QVERIFY(flow.isLayerVisible());
        // kRemoveAfter counts from dismiss(), not from the start of the fade. With kFadeDelay
        // already spent, this stops one tick short of it.
        m_clock->advance(OnboardingFlow::kRemoveAfter - OnboardingFlow::kFadeDelay - platform::Duration(1));
        QVERIFY(flow.isLayerVisible());
        m_clock->advance(platform::Duration(1));
        QVERIFY(!flow.isLayerVisible());
        // A second call, during or after the fade, changes nothing.
        flow.dismiss();
        QCOMPARE(active.count(), 1);
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
    }

    void dismissWithReducedMotionIsImmediate()
    {
        OnboardingFlow flow({m_clock, [] { return true; }});
        flow.dismiss();
        QVERIFY(!flow.isActive());
        QVERIFY(!flow.isLayerVisible());
        // Without a fade the layer goes by visibility alone, so opacity and scale keep their full
        // values and no timer is started.
        QCOMPARE(flow.layerOpacity(), 1.0);
        QCOMPARE(flow.layerScale(), 1.0);
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
    }

    void dismissWhenNotShownDoesNothing()
    {
        // Written before the flow is constructed, so that it starts inactive.
        store().setBool(kEligible, false);
        OnboardingFlow flow({m_clock, [] { return false; }});
        QSignalSpy layer(&flow, &OnboardingFlow::layerVisibleChanged);
        flow.dismiss();
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
        QCOMPARE(layer.count(), 0);
    }

    void flowGoneBeforeTheFadeEnds()
    {
        {
            OnboardingFlow flow({m_clock, [] { return false; }});
            flow.dismiss();
        }
        // Destroying the flow has to cancel its fade timers, or they would fire into an object
        // that no longer exists.
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
    }

    void prewarmIsClaimedOnce()
    {
        OnboardingFlow flow;
        QVERIFY(flow.claimPrewarm());
        QVERIFY(!flow.claimPrewarm());
        store().setBool(kEligible, false);
        OnboardingFlow notShown;
        QVERIFY(!notShown.claimPrewarm());
    }

    void pageReportsSkipRepeats()
    {
        ReportSpy spy;
        // Only a repeat of the page reported last is dropped: 0, 0, 1, 1, 0 gives 0, 1, 0, so
        // coming back to a page counts again.
        for (int index : {0, 0, 1, 1, 0})
            OnboardingFlow::trackPage(index);
        QCOMPARE(spy.events(), (QList<Event>{{{"index", "0"}}, {{"index", "1"}}, {{"index", "0"}}}));
        // These reports have no such filter, so both calls come through. mid(3) below skips the
        // three page reports.
        OnboardingFlow::trackFrom(2);
        OnboardingFlow::trackFrom(2);
        QCOMPARE(spy.events().mid(3), (QList<Event>{{{"from", "2"}}, {{"from", "2"}}}));
    }

    void completionReports_data()
    {
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<QVariant>("shownAtOffsetMs"); // relative to now; invalid: never shown
        QTest::addColumn<QString>("duration");
        // The fraction is cut off, not rounded: 12345.6 ms gives 12345.
        QTest::newRow("finished after 12.3456 s") << false << QVariant(-12345.6) << "12345";
        QTest::newRow("skipped after 2 s") << true << QVariant(-2000.0) << "2000";
        // A shown time 5 s ahead of now would give -5000, which is raised to 0.
        QTest::newRow("clock set back") << false << QVariant(5000.0) << "0";
        QTest::newRow("never shown") << true << QVariant() << "0";
        QTest::newRow("shown at exactly now") << true << QVariant(0.0) << "0";
    }
    void completionReports()
    {
        QFETCH(bool, skipped);
        QFETCH(QVariant, shownAtOffsetMs);
        QFETCH(QString, duration);
        if (shownAtOffsetMs.isValid()) store().setDouble(kShownAt, nowMs() + shownAtOffsetMs.toDouble());
        ReportSpy spy;
        // The flag is static and the row before left it true, so this also relies on the fixture
        // resetting it between rows.
        QVERIFY(!OnboardingFlow::completedThisLaunch());
        if (skipped)
            OnboardingFlow::trackCompletionFrom(1);
        else
            OnboardingFlow::trackCompletionLastIndex(2);
        QVERIFY(OnboardingFlow::completedThisLaunch());
        const Event expected = skipped ? Event{{"from", "1"}, {"duration_ms", duration}}
                                       : Event{{"last_index", "2"}, {"duration_ms", duration}};
        QCOMPARE(spy.events(), QList<Event>{expected});
    }

    void homeHint_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("connectedOnce");
        QTest::addColumn<QVariant>("subActive");
        QTest::addColumn<bool>("disconnected");
        QTest::addColumn<bool>("hint");
        // The one row with a hint. Each row after it changes a single condition, so a failing row
        // names the condition that is not honoured.
        QTest::newRow("all conditions") << true << false << QVariant(true) << true << true;
        QTest::newRow("never shown") << false << false << QVariant(true) << true << false;
        QTest::newRow("connected once") << true << true << QVariant(true) << true << false;
        QTest::newRow("subscription inactive") << true << false << QVariant(false) << true << false;
        QTest::newRow("subscription unknown") << true << false << QVariant() << true << false;
        QTest::newRow("not disconnected") << true << false << QVariant(true) << false << false;
    }
    void homeHint()
    {
        QFETCH(bool, shown);
        QFETCH(bool, connectedOnce);
        QFETCH(QVariant, subActive);
        QFETCH(bool, disconnected);
        QFETCH(bool, hint);
        if (shown) store().setDouble(kShownAt, nowMs());
        if (connectedOnce) store().setBool(kConnectedOnce, true);
        // An invalid variant becomes an empty optional, the unknown state, which must give no
        // hint, just like false.
        const auto active = subActive.isValid() ? std::optional<bool>(subActive.toBool()) : std::nullopt;
        const auto text = OnboardingFlow::homeHintText(active, disconnected);
        QCOMPARE(text.has_value(), hint);
        // QCOMPARE above leaves the function on a mismatch, so the optional is known to hold a
        // text when it is read here.
        if (hint) QCOMPARE(*text, QStringLiteral("Нажмите, чтобы включить"));
    }
};

// The flow needs no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestOnboardingFlow)
#include "tst_onboardingflow.moc"
