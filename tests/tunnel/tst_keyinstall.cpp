// Key installation and removal with the soft delete that keeps a keyless marker profile.
#include "tunnel/keysoftdelete.h"
#include "vpnmanagerharness.h"

using platform::netext::VPNError;
using tunnel::VPNManager;
namespace ksd = tunnel::keysoftdelete;

namespace {

const QString kConfig = QStringLiteral("[Interface]\nAddress = 10.8.0.2/32\n\n[Peer]\nEndpoint = 203.0.113.9:443");

// isSoftDeleted() takes a manager object, so the stored protocol is wrapped in a temporary one.
// The two switches are read from the stored profile itself, as they aren't copied: a marker that
// is enabled or on demand doesn't count as one.
bool isMarker(const platform::netext::StoredProfile &p)
{
    auto m = std::make_shared<platform::netext::TunnelProviderManager>();
    m->protocolConfiguration = p.protocolConfiguration;
    return ksd::isSoftDeleted(m) && !p.isEnabled && !p.isOnDemandEnabled;
}

} // namespace

// The tests drive the real VPNManager against the harness's fake network extension and judge it by
// three things: the profiles left behind, the armed flag with its failure counter in the standard
// store, and the key_delete lines in the log.
class TestKeyInstall : public QObject {
    Q_OBJECT

    static QStringList keyLines(const Harness &h)
    {
        QStringList out;
        // The prefix "key_delete " is 11 characters long, so "key_delete soft by=settings" is
        // returned as "soft by=settings". Other log lines are left out, which lets the tests
        // compare the whole list.
        for (const QString &line : h.logLines)
            if (line.startsWith(QLatin1String("key_delete "))) out << line.mid(11);
        return out;
    }

    // Puts the store in the state that a soft delete leaves, with a chosen number of failed
    // installations already counted, so that a test can begin just below the threshold.
    static void arm(Harness &h, qint64 fails = 0)
    {
        h.standard.setBool(ksd::kArmedKey, true);
        h.standard.setInt(ksd::kFailsKey, fails);
    }

    // Places a marker directly in the fake extension. No removal runs, so nothing is logged or
    // armed by this.
    static QString addMarker(Harness &h)
    {
        platform::netext::StoredProfile p;
        p.localizedDescription = QStringLiteral("Velmora");
        p.protocolConfiguration = ksd::makeSoftDeletedProtocol();
        return h.ne.addProfile(p);
    }

private slots:
    // The manager has process-wide state, which would otherwise carry over from one test to the
    // next.
    void init() { VPNManager::resetProcessWideForTesting(); }

    void flags_data()
    {
        QTest::addColumn<bool>("everReceived");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("threshold");
        // The stored level 3 has no effect while the flags were never received: the feature is
        // off, and the threshold is 2 instead of 3.
        QTest::newRow("never received") << false << qint64(3) << false << qint64(2);
        QTest::newRow("L 1") << true << qint64(1) << true << qint64(2);
        QTest::newRow("L 5") << true << qint64(5) << true << qint64(5);
        // The level serves as the threshold but is kept within 2 to 9: 1 gives 2, 5 stays 5 and 20
        // gives 9. A negative level switches the feature off.
        QTest::newRow("L 20") << true << qint64(20) << true << qint64(9);
        QTest::newRow("L -4") << true << qint64(-4) << false << qint64(2);
    }

    void flags()
    {
        QFETCH(bool, everReceived);
        QFETCH(qint64, stored);
        QFETCH(bool, enabled);
        QFETCH(qint64, threshold);
        platform::KeyValueStore group;
        group.setBool("iosFixes.everReceived", everReceived);
        group.setBool("iosFixes.iosFixedEnable", true);
        group.setInt("iosFixes.keySoftDelete", stored);
        group.setInt("iosFixes.keySoftDeleteDebug", 2);
        QCOMPARE(ksd::isEnabled(group), enabled);
        QCOMPARE(ksd::failureThreshold(group), threshold);
        // The debug mode is tied to the feature: the stored 2 reads as 0 in the rows where soft
        // delete is off.
        QCOMPARE(ksd::debugMode(group), enabled ? 2 : 0);
    }

    void errorClasses()
    {
        // The error domain becomes a short prefix and the code is kept as it is, negative ones
        // included. The removal rows below rely on this form in their err= part.
        QCOMPARE(ksd::classifyTunnelError(VPNError::vpn(VPNError::ConfigurationStale, "x")), QStringLiteral("nevpn:4"));
        QCOMPARE(ksd::classifyTunnelError(VPNError{"NSPOSIXErrorDomain", 13, "x"}), QStringLiteral("posix:13"));
        QCOMPARE(ksd::classifyTunnelError(VPNError{"NSCocoaErrorDomain", -1, "x"}), QStringLiteral("cocoa:-1"));
        QCOMPARE(ksd::classifyTunnelError(VPNError{"", 2, "x"}), QStringLiteral("other:2"));
    }

    // The setup column is a small list of words. The test body looks for "on" at the start and for
    // the other words anywhere in the text, so a new word must not contain an existing one.
    void removal_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("profileAfter"); // "none", "marker", "other", "kept"
        QTest::addColumn<bool>("armedAfter");
        QTest::newRow("soft delete off: full removal, no line")
            << "off"
            << "settings_delete" << true << QStringList{} << "none" << false;
        // With this reason the profile goes completely even though soft delete is on, and nothing
        // is armed.
        QTest::newRow("delkey always removes") << "on"
                                               << "delkey" << true << QStringList{"full by=delkey"} << "none" << false;
        QTest::newRow("settings: marker saved")
            << "on"
            << "settings_delete" << true << QStringList{"soft by=settings"} << "marker" << true;
        // The profile is already a marker, so the call succeeds without doing anything. It doesn't
        // arm either: the flag was not set before and stays unset.
        QTest::newRow("key_null on a marker: noop")
            << "on marker"
            << "key_null" << true << QStringList{"soft by=key_null noop"} << "marker" << false;
        // When the marker can't be saved the profile is removed in full, so the key doesn't stay
        // behind. The call still reports success, and the log line carries the cause.
        QTest::newRow("marker save fails (debug 1): fallback removal")
            << "on debug1"
            << "settings_delete" << true << QStringList{"fallback by=settings err=nevpn:1"} << "none" << false;
        // A foreign profile is left alone and the removal still counts as done. The line lacks the
        // "none" of the next row, where the list of profiles is empty.
        QTest::newRow("only foreign profiles")
            << "on foreign"
            << "settings_delete" << true << QStringList{"full by=settings"} << "other" << false;
        QTest::newRow("no profiles at all")
            << "on empty"
            << "settings_delete" << true << QStringList{"full by=settings none"} << "none" << false;
        // If the profiles can't be read, nothing is known to be removed: the result is false and
        // the profile stays.
        QTest::newRow("profiles cannot be read")
            << "on loadError"
            << "key_null" << false << QStringList{"full by=key_null err=nevpn:5 fail"} << "kept" << false;
    }

    void removal()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QFETCH(bool, result);
        QFETCH(QStringList, lines);
        QFETCH(QString, profileAfter);
        QFETCH(bool, armedAfter);

        Harness h;
        if (setup.startsWith("on"))
            h.softDelete(3, setup.contains("debug1") ? 1 : 0);
        else
            h.group.setInt("iosFixes.keySoftDelete", 3); // without the master flags: off
        if (setup.contains("marker"))
            addMarker(h);
        else if (setup.contains("foreign"))
            h.addProfile(QStringLiteral("Someone else's VPN"));
        else if (!setup.contains("empty"))
            h.addProfile();
        VPNManager &m = h.make();
        // The load error is set after the manager has been made, so it affects the removal under
        // test and not the construction.
        if (setup.contains("loadError"))
            h.ne.loadError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, "locked");

        QCOMPARE(h.run(m.removeVPNConfiguration(reason)), result);
        QCOMPARE(keyLines(h), lines);
        // The in-flight flag has to be down after each outcome, failures included, because a
        // raised flag makes the manager refuse the next soft removal.
        QVERIFY(!m.softRemoveInFlight());
        const auto profiles = h.ne.profiles();
        if (profileAfter == "none") {
            QVERIFY(profiles.isEmpty());
        } else if (profileAfter == "marker") {
            QCOMPARE(profiles.size(), 1);
            QVERIFY(isMarker(profiles.first()));
            QCOMPARE(profiles.first().localizedDescription, std::optional<QString>("Velmora"));
            QVERIFY(!m.isConfigured());
        } else {
            // "other" and "kept" share this branch: in both cases one profile is left that is not
            // a marker.
            QCOMPARE(profiles.size(), 1);
            QVERIFY(!isMarker(profiles.first()));
        }
        QCOMPARE(h.standard.boolValue(ksd::kArmedKey).value_or(false), armedAfter);
        // Arming starts the count of failed installations at zero.
        if (armedAfter) QCOMPARE(h.standard.intValue(ksd::kFailsKey), std::optional<qint64>(0));
    }

    void markerStopsARunningTunnelAndBlocksTheNextStart()
    {
        Harness h;
        h.healthAnswer = true;
        h.softDelete(1);
        const QString id = h.addProfile();
        VPNManager &m = h.make();
        h.run(m.connect(false));
        settle();
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        QVERIFY(h.run(m.removeVPNConfiguration("settings_delete")));
        settle();
        // Saving the marker is not enough while the tunnel runs: the session has to be stopped,
        // and exactly once.
        QCOMPARE(h.ne.session(id)->stops, 1);
        QCOMPARE(m.connectionState(), ConnectionState::Disconnected);

        h.run(m.connect(false));
        settle();
        // The one start is from the first connect. The second attempt is turned away before it
        // reaches the session, logged as blocked and reported as one failure.
        QCOMPARE(h.ne.session(id)->starts.size(), 1);
        QVERIFY(keyLines(h).contains("connect_blocked"));
        QCOMPARE(h.failures.size(), 1);
    }

    void secondSoftRemovalWhileOneRunsIsRefused()
    {
        Harness h;
        h.softDelete(1);
        h.addProfile();
        VPNManager &m = h.make();
        std::optional<bool> first;
        auto removing = [&]() -> QCoro::Task<> { first = co_await m.removeVPNConfiguration("settings_delete"); };
        auto t = removing();
        // The removal runs up to its first suspension when the coroutine is called, so the flag is
        // already up here without a turn of the event loop.
        QVERIFY(m.softRemoveInFlight());
        QCOMPARE(h.run(m.removeVPNConfiguration("key_null")), false);
        QTRY_VERIFY(first.has_value());
        QVERIFY(*first);
        // The refused call writes no line of its own, so the log shows the first removal alone.
        QCOMPARE(keyLines(h), QStringList{"soft by=settings"});
    }

    void installSucceedsAndDisarms()
    {
        Harness h;
        h.softDelete(3);
        addMarker(h);
        VPNManager &m = h.make();
        arm(h, 1);
        QVERIFY(h.run(m.installConfiguration(kConfig)));
        QVERIFY(m.isConfigured());
        // One earlier failure was armed, but the success line says n=0. Both keys are then removed
        // from the store and not just set to false and zero.
        QCOMPARE(keyLines(h), QStringList{"install ok n=0"});
        QVERIFY(!h.standard.contains(ksd::kArmedKey));
        QVERIFY(!h.standard.contains(ksd::kFailsKey));
        QCOMPARE(h.ne.profiles().size(), 1);
        QCOMPARE(h.ne.profiles().first().protocolConfiguration->serverAddress, std::optional<QString>("203.0.113.9"));
    }

    void failingInstallsEscalate_data()
    {
        QTest::addColumn<qint64>("level");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("T 3") << qint64(3)
                             << QStringList{"install fail n=1", "install fail n=2", "install fail n=3",
                                            "escalate n=3 ok"};
        // Level 1 is raised to the smallest threshold, 2, so the second failure already escalates.
        QTest::newRow("T 2") << qint64(1) << QStringList{"install fail n=1", "install fail n=2", "escalate n=2 ok"};
    }

    void failingInstallsEscalate()
    {
        QFETCH(qint64, level);
        QFETCH(QStringList, lines);
        // Debug mode 2 makes armed installations fail without saving; the rebuild saves for real.
        Harness h;
        h.softDelete(level, 2);
        addMarker(h);
        VPNManager &m = h.make();
        arm(h);
        const int threshold = int(ksd::failureThreshold(h.group));
        // With threshold 3 the first two calls return false and leave the counter at 1 and 2. The
        // third fails as well, but escalates within the same call, replaces the marker and returns
        // true.
        for (int i = 1; i < threshold; ++i) {
            QVERIFY(!h.run(m.installConfiguration(kConfig)));
            QCOMPARE(h.standard.intValue(ksd::kFailsKey), std::optional<qint64>(i));
        }
        // The failures forced by the debug mode come before the save, so the marker has not been
        // touched so far.
        QCOMPARE(h.ne.saves, 0);
        QVERIFY(h.run(m.installConfiguration(kConfig)));
        QCOMPARE(keyLines(h), lines);
        QVERIFY(m.isConfigured());
        QVERIFY(!h.standard.contains(ksd::kArmedKey));
        QVERIFY(!h.standard.contains(ksd::kFailsKey));
        QCOMPARE(h.ne.profiles().size(), 1);
        QVERIFY(!isMarker(h.ne.profiles().first()));
    }

    void escalationWithoutMarkerResets()
    {
        Harness h;
        h.softDelete(1);
        h.addProfile();
        VPNManager &m = h.make();
        // With level 1 the threshold is 2, so one counted failure makes the next one reach it.
        arm(h, 1);
        h.ne.saveError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, "disk full");
        QVERIFY(!h.run(m.installConfiguration(kConfig)));
        // The profile here is an ordinary one, so there is no marker to rebuild: the threshold is
        // reached, but the manager disarms instead of escalating. The save error stays available
        // to the user interface.
        QCOMPARE(keyLines(h), QStringList{"install fail n=2 no_marker"});
        QVERIFY(!h.standard.contains(ksd::kArmedKey));
        QCOMPARE(m.vpnViewModel()->lastInstallError(), h.ne.saveError);
    }

    void failedEscalationRemovalKeepsCounters()
    {
        Harness h;
        h.softDelete(1, 2);
        addMarker(h);
        VPNManager &m = h.make();
        arm(h, 1);
        h.ne.removeError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, "busy");
        QVERIFY(!h.run(m.installConfiguration(kConfig)));
        // The rebuild has to remove the marker first. If that fails the call returns false, the
        // count stays at 2 and the flag stays armed, so the state of the escalation isn't lost.
        QCOMPARE(keyLines(h), (QStringList{"install fail n=2", "escalate n=2 rm_fail"}));
        QCOMPARE(h.standard.intValue(ksd::kFailsKey), std::optional<qint64>(2));
        QVERIFY(h.standard.boolValue(ksd::kArmedKey).value_or(false));
    }

    void existenceCheck_data()
    {
        QTest::addColumn<bool>("softOn");
        QTest::addColumn<bool>("markerRemoved");
        QTest::addColumn<bool>("armedAfter");
        QTest::newRow("soft delete on: marker kept") << true << false << true;
        QTest::newRow("soft delete off: marker removed once") << false << true << false;
    }

    void existenceCheck()
    {
        QFETCH(bool, softOn);
        QFETCH(bool, markerRemoved);
        QFETCH(bool, armedAfter);
        Harness h;
        if (softOn) h.softDelete(2);
        addMarker(h);
        arm(h);
        // The manager is built directly and nothing is settled, so its own first check is still
        // open when the two below begin.
        h.manager = std::make_unique<VPNManager>(h.environment());
        VPNManager &m = *h.manager;
        // Two checks (and the manager's own first one) while the first removal is still under way start one removal.
        std::optional<bool> first, second;
        auto checkA = [&]() -> QCoro::Task<> { first = co_await m.checkConfigurationExists(); };
        auto checkB = [&]() -> QCoro::Task<> { second = co_await m.checkConfigurationExists(); };
        auto a = checkA();
        auto b = checkB();
        QTRY_VERIFY(first && second);
        // A marker doesn't count as a configuration, whether it is kept or removed, so both checks
        // answer false.
        QVERIFY(!*first && !*second);
        // The checks may answer before the removal is complete; settling first makes the count of
        // removals final.
        settle();
        QCOMPARE(h.ne.removes, markerRemoved ? 1 : 0);
        QCOMPARE(h.ne.profiles().isEmpty(), markerRemoved);
        QCOMPARE(h.standard.boolValue(ksd::kArmedKey).value_or(false), armedAfter);
        QVERIFY(!m.isConfigured());
    }

    void existenceCheckWithoutAnyProfileDisarms()
    {
        Harness h;
        h.softDelete(2);
        VPNManager &m = h.make();
        arm(h, 1);
        // Without a profile there is no marker to rebuild, so the check clears the armed flag as
        // well as answering false.
        QVERIFY(!h.run(m.checkConfigurationExists()));
        QVERIFY(!h.standard.contains(ksd::kArmedKey));
        // Adding an ordinary profile turns the answer to true on the same manager, so the earlier
        // false was not remembered.
        h.addProfile();
        QVERIFY(h.run(m.checkConfigurationExists()));
    }
};

QTEST_GUILESS_MAIN(TestKeyInstall)
#include "tst_keyinstall.moc"
