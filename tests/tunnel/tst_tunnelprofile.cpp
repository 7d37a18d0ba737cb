// The profile handle and the provider-message sender against the fake VPN preferences, with the
// counter poll and the ping's time-out on a manual clock.
#include "testing/fakenetworkextension.h"
#include "testing/manualclock.h"
#include "tunnel/providermessage.h"
#include "tunnel/vpnviewmodel.h"

#include <QtTest>

using namespace platform::netext;
using tunnel::VPNViewModel;

// Registers the type carried in the reply column of counterReplies_data and fetched back by
// counterReplies. The macro specialises a template in the global namespace, so it has to stay
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Builds a profile as the fake store keeps it, with defaults that turnOn() can start without
// saving. An empty config leaves the wgQuickConfig key out altogether instead of storing an empty
// text; the soft-delete case in startErrors relies on that.
StoredProfile profile(const QString &name, bool enabled = true, bool onDemand = false,
                      const QString &config = QStringLiteral("[Interface]"))
{
    StoredProfile p;
    p.localizedDescription = name;
    p.isEnabled = enabled;
    p.isOnDemandEnabled = onDemand;
    TunnelProviderProtocol proto;
    proto.providerBundleIdentifier = QString::fromLatin1(kProviderBundleIdentifier);
    if (!config.isEmpty()) proto.providerConfiguration.insert(QStringLiteral("wgQuickConfig"), config);
    p.protocolConfiguration = proto;
    return p;
}

// Makes a manager with nothing but a description, bound to no stored profile and no session. That
// is enough for matching by name; healthPing has to bind it before it can reach a session.
ManagerPtr manager(const std::optional<QString> &name)
{
    auto m = std::make_shared<TunnelProviderManager>();
    m->localizedDescription = name;
    return m;
}

// One view model over a fake, with the clock, defaults and log lines it uses.
struct Rig {
    FakeNetworkExtension ne;
    platform::KeyValueStore defaults;
    platform::ManualClock clock;
    QStringList logLines;
    bool softDelete = false;
    QMap<QString, QString> extras;
    // Declared last on purpose: it holds pointers to the fake, the defaults and the clock, so they
    // must be built before it and destroyed after it.
    VPNViewModel vm;

    // The hooks capture this and read extras and softDelete when called, so a test may change
    // either after construction. For the same reason a Rig must stay where it was built.
    explicit Rig(FakeNetworkExtension::Delivery delivery = FakeNetworkExtension::Delivery::Queued)
        : ne(delivery),
          vm(tunnel::VPNEnvironment{&ne, &defaults, &clock, &clock, [this] { return extras; },
                                    [this] { return softDelete; }, [this](const QString &l) { logLines << l; }})
    {
    }

    // Starts the tunnel and runs the event loop until the callback arrives. The outer optional
    // says whether it came at all, the inner one holds the error, so a returned nullopt means the
    // start succeeded.
    std::optional<VPNError> turnOn()
    {
        std::optional<std::optional<VPNError>> result;
        vm.turnOnTunnel(0, std::nullopt, [&](std::optional<VPNError> e) { result = e; });
        // QTRY_VERIFY leaves the enclosing function with a bare return when it times out, which
        // would not compile in a function that returns a value. The void lambda takes that return,
        // so execution goes on to the next line even after a time-out.
        [&] { QTRY_VERIFY(result.has_value()); }();
        // A callback that never came must not look like success, which is nullopt here, so it
        // becomes an error of its own.
        return result.value_or(VPNError{QStringLiteral("test"), -1, QStringLiteral("no result")});
    }

    // Gives false both for a reported failure and for a callback that never came; in the second
    // case QTRY_VERIFY has already failed the test.
    bool save(const QString &config)
    {
        std::optional<bool> ok;
        vm.saveConfiguration(config, [&](bool r) { ok = r; });
        [&] { QTRY_VERIFY(ok.has_value()); }();
        return ok.value_or(false);
    }

    // Follows the same pattern as save(). True does not prove that a profile was deleted, since
    // removing with nothing loaded also succeeds.
    bool remove()
    {
        std::optional<bool> ok;
        vm.removeConfiguration([&](bool r) { ok = r; });
        [&] { QTRY_VERIFY(ok.has_value()); }();
        return ok.value_or(false);
    }
};

} // namespace

// The tests keep their fakes and clocks in local variables, so these carry nothing from one test
// to the next. The exception is the static stop time in VPNViewModel, which stop() resets before
// it checks it.
class TestTunnelProfile : public QObject {
    Q_OBJECT
private slots:
    // The found column is the index of the manager that should be picked, or -1 when there should
    // be none.
    void recognition_data()
    {
        QTest::addColumn<QList<std::optional<QString>>>("names");
        QTest::addColumn<int>("found");
        using Names = QList<std::optional<QString>>;
        // The current display name wins over the legacy one even when it comes later: index 1 is
        // expected, not the first entry that would match by itself.
        QTest::newRow("display name after legacy")
            << Names{QStringLiteral("Velmora Mac"), QStringLiteral("Velmora")} << 1;
        QTest::newRow("legacy only") << Names{QStringLiteral("Other"), QStringLiteral("Velmora Mac")} << 1;
        QTest::newRow("first of two") << Names{QStringLiteral("Velmora"), QStringLiteral("Velmora")} << 0;
        // Matching respects case, and a manager without a description is passed over instead of
        // being treated as a match.
        QTest::newRow("no description, other name") << Names{std::nullopt, QStringLiteral("velmora")} << -1;
        QTest::newRow("empty") << Names{} << -1;
    }

    void recognition()
    {
        QFETCH(QList<std::optional<QString>>, names);
        QFETCH(int, found);
        ManagerList list;
        for (const auto &n : names)
            list.append(manager(n));
        // Compares the pointers, so with two equal names the very first manager must come back,
        // not just one that looks the same.
        QCOMPARE(tunnel::findTunnelManager(list), found < 0 ? nullptr : list.at(found));
    }

    // A counter reply is two little-endian 64-bit numbers, bytes received first and bytes sent
    // second. Cases whose reply must be ignored expect 7 and 9, the values left by the first poll
    // in counterReplies.
    void counterReplies_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("reply");
        QTest::addColumn<quint64>("received");
        QTest::addColumn<quint64>("sent");
        QTest::newRow("one and two") << std::optional<QByteArray>(
                                            QByteArray::fromHex("01000000000000000200000000000000"))
                                     << quint64(1) << quint64(2);
        // The bytes 00 01 followed by six zeros read as 256, and eight ff bytes as the largest
        // quint64. The last eight bytes, which would read as 9, must not matter.
        QTest::newRow("24 bytes, first 16 used")
            << std::optional<QByteArray>(QByteArray::fromHex("0001000000000000ffffffffffffffff0900000000000000"))
            << quint64(256) << std::numeric_limits<quint64>::max();
        // One byte short of the 16 needed, so neither counter may change, not even the first,
        // whose eight bytes are there.
        QTest::newRow("15 bytes ignored")
            << std::optional<QByteArray>(QByteArray(15, '\x01')) << quint64(7) << quint64(9);
        QTest::newRow("no data ignored") << std::optional<QByteArray>() << quint64(7) << quint64(9);
    }

    // Polls twice, a second apart on the manual clock. The first poll puts 7 and 9 in the
    // counters, so a second reply that is ignored can be told from one that resets them to zero.
    void counterReplies()
    {
        QFETCH(std::optional<QByteArray>, reply);
        QFETCH(quint64, received);
        QFETCH(quint64, sent);
        Rig rig(FakeNetworkExtension::Delivery::WorkerThread);
        rig.ne.addProfile(profile(QStringLiteral("Velmora")));
        auto session = rig.ne.onlySession();
        session->setStatus(VPNStatus::Connected);
        int polls = 0;
        session->responder = [&](const QByteArray &message) -> std::optional<std::optional<QByteArray>> {
            // The counter poll is a single zero byte. The empty outer optional leaves other
            // messages unanswered and out of the poll count.
            if (message != QByteArray(1, '\0')) return std::nullopt;
            // The first poll sets known values; the second answers with the case's reply.
            if (++polls == 1) return std::optional<QByteArray>(QByteArray::fromHex("07000000000000000900000000000000"));
            // The return wraps the reply in an outer optional, so an empty reply is still an
            // answer, one without data, and not silence.
            return reply;
        };
        rig.vm.loadManagers();
        QTRY_COMPARE(rig.vm.status(), VPNStatus::Connected);
        QVERIFY(rig.vm.isTrafficTimerRunning());
        rig.clock.advance(std::chrono::milliseconds(1000));
        QTRY_COMPARE(rig.vm.bytesReceived(), 7u);
        QCOMPARE(rig.vm.bytesSent(), 9u);
        rig.clock.advance(std::chrono::milliseconds(1000));
        // In the ignored cases the counters already hold the expected 7 and 9, so without this
        // wait the comparisons could pass before the second poll went out.
        QTRY_COMPARE(polls, 2);
        QTRY_COMPARE(rig.vm.bytesReceived(), received);
        QCOMPARE(rig.vm.bytesSent(), sent);
    }

    // The poll runs while the status is connected, and the counters go back to zero when it leaves
    // that state or is reported anew.
    void countersFollowTheStatus()
    {
        Rig rig;
        rig.ne.addProfile(profile(QStringLiteral("Velmora")));
        auto session = rig.ne.onlySession();
        session->responder = [](const QByteArray &) {
            return std::optional<std::optional<QByteArray>>(QByteArray::fromHex("05000000000000000600000000000000"));
        };
        QList<int> statuses;
        connect(&rig.vm, &VPNViewModel::statusChanged, this, [&] { statuses << int(rig.vm.status()); });
        rig.vm.loadManagers();
        // Loading alone reports a status: 1 is Disconnected, and 3 in the list at the end is
        // Connected.
        QTRY_COMPARE(statuses, QList<int>{1});
        session->setStatus(VPNStatus::Connected);
        QTRY_VERIFY(rig.vm.isTrafficTimerRunning());
        rig.clock.advance(std::chrono::milliseconds(1000));
        QTRY_COMPARE(rig.vm.bytesSent(), 6u);

        session->setStatus(VPNStatus::Disconnected);
        QTRY_VERIFY(!rig.vm.isTrafficTimerRunning());
        QTRY_COMPARE(rig.vm.bytesSent(), 0u);
        QCOMPARE(rig.vm.bytesReceived(), 0u);

        session->setStatus(VPNStatus::Connected);
        QTRY_VERIFY(rig.vm.isTrafficTimerRunning());
        rig.clock.advance(std::chrono::milliseconds(1000));
        QTRY_COMPARE(rig.vm.bytesReceived(), 5u);
        // A repeated connected report restarts the poll and resets the counters.
        emit session->statusDidChange();
        // The manual clock is not advanced after the report, so no new poll can fill the counters
        // again before the zero is seen.
        QTRY_COMPARE(rig.vm.bytesReceived(), 0u);
        // In order: the load, connected, disconnected, connected, and the repeated report. The
        // last 3 shows that statusChanged is emitted even when the value stays the same.
        QCOMPARE(statuses, (QList<int>{1, 3, 1, 3, 3}));
    }

    // The loads and saves are exact totals for one start. A profile that is enabled and has the
    // current name costs one load and no save; one that needs repair costs 9 loads and 8 saves, so
    // a change in how the start saves or reloads shows up here.
    void start_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("loads");
        QTest::addColumn<int>("saves");
        QTest::newRow("enabled and named") << QStringLiteral("Velmora") << true << 1 << 0;
        QTest::newRow("disabled") << QStringLiteral("Velmora") << false << 9 << 8;
        QTest::newRow("legacy name") << QStringLiteral("Velmora Mac") << true << 9 << 8;
    }

    void start()
    {
        QFETCH(QString, name);
        QFETCH(bool, enabled);
        QFETCH(int, loads);
        QFETCH(int, saves);
        Rig rig(FakeNetworkExtension::Delivery::WorkerThread);
        // Set beforehand so that the last check proves the start clears the flag, not merely that
        // it was never set.
        rig.defaults.setBool(QStringLiteral("routing.userInitiatedStop"), true);
        rig.ne.addProfile(profile(name, enabled));
        auto session = rig.ne.onlySession();
        session->setStatus(VPNStatus::Connected); // a running tunnel hears the preparation message
        session->autoConnect = false;

        QCOMPARE(rig.turnOn(), std::nullopt);
        QCOMPARE(rig.ne.loads, loads);
        QCOMPARE(rig.ne.saves, saves);
        // Exactly one start, with this single option and nothing else in the map.
        QCOMPARE(session->starts, (QList<QVariantMap>{{{QStringLiteral("vpnInAPP"), QStringLiteral("Yes")}}}));
        QCOMPARE(session->messages, QList<QByteArray>{QByteArray(1, '\x04')});
        // Reads the stored profile, not the manager in memory, so the renaming and the enabling
        // must have been saved.
        QCOMPARE(rig.ne.profiles().first().localizedDescription, QStringLiteral("Velmora"));
        QVERIFY(rig.ne.profiles().first().isEnabled);
        QCOMPARE(rig.defaults.boolValue(QStringLiteral("routing.userInitiatedStop")), false);
    }

    // An absent setting counts as off. A save is expected just where the profile differs from the
    // setting: absent with on-demand on gives one save, on with on-demand on gives none.
    void onDemandAtStart_data()
    {
        QTest::addColumn<std::optional<bool>>("setting");
        QTest::addColumn<bool>("wasOn");
        QTest::addColumn<bool>("isOn");
        QTest::addColumn<int>("saves");
        QTest::newRow("absent, was off") << std::optional<bool>() << false << false << 0;
        QTest::newRow("absent, was on") << std::optional<bool>() << true << false << 1;
        QTest::newRow("on, was off") << std::optional<bool>(true) << false << true << 1;
        QTest::newRow("on, was on") << std::optional<bool>(true) << true << true << 0;
    }

    void onDemandAtStart()
    {
        QFETCH(std::optional<bool>, setting);
        QFETCH(bool, wasOn);
        QFETCH(bool, isOn);
        QFETCH(int, saves);
        Rig rig;
        if (setting) rig.defaults.setBool(QStringLiteral("routing.onDemandEnabled"), *setting);
        rig.ne.addProfile(profile(QStringLiteral("Velmora"), true, wasOn));
        rig.ne.saveError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, QStringLiteral("disk full"));
        // A failed on-demand save does not stop the start.
        QCOMPARE(rig.turnOn(), std::nullopt);
        QCOMPARE(rig.ne.saves, saves);
        QCOMPARE(rig.ne.onlySession()->starts.size(), 1);
        rig.ne.saveError.reset();
        // The one save was refused, so this looks at the manager in memory, which takes the new
        // value all the same.
        QCOMPARE(rig.vm.tunnelManager()->isOnDemandEnabled, isOn);
        // An absent setting does not equal true, so this covers just the case that switches
        // on-demand on, which must leave one default rule. A profile that was already on is left
        // out because profile() sets no rules.
        if (setting == true && !wasOn) {
            QCOMPARE(rig.vm.tunnelManager()->onDemandRules, QList<OnDemandRule>{OnDemandRule{}});
        }
    }

    // Each block has a fresh Rig and breaks the start at a different point. Errors from loading
    // and from the session must reach the callback unchanged, while the other cases give the view
    // model's own start errors.
    void startErrors()
    {
        {
            Rig rig;
            rig.ne.loadError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, QStringLiteral("unreadable"));
            QCOMPARE(rig.turnOn(), rig.ne.loadError);
        }
        {
            Rig rig;
            QCOMPARE(rig.turnOn(), tunnel::startError::noTunnels());
            // Pins the exact Russian text, so rewording the message means changing this line too.
            QCOMPARE(tunnel::startError::noTunnels().description, QStringLiteral("Туннели не найдены"));
        }
        {
            Rig rig;
            // The profile is stored but has no session, which must be told apart from having no
            // profile.
            rig.ne.clearSessionOf(rig.ne.addProfile(profile(QStringLiteral("Velmora"))));
            QCOMPARE(rig.turnOn(), tunnel::startError::noProvider());
        }
        {
            // With soft delete on, a profile without configuration text is not started.
            Rig rig;
            rig.softDelete = true;
            rig.ne.addProfile(profile(QStringLiteral("Velmora"), true, false, QString()));
            QCOMPARE(rig.turnOn(), tunnel::startError::noTunnels());
            // The caller gets the same error as for a missing profile, so this log line is what
            // tells the two cases apart.
            QCOMPARE(rig.logLines, QStringList{QStringLiteral("connect_blocked")});
            QVERIFY(rig.ne.onlySession()->starts.isEmpty());
        }
        {
            Rig rig;
            rig.ne.addProfile(profile(QStringLiteral("Velmora")));
            rig.ne.onlySession()->startError = VPNError::vpn(VPNError::ConfigurationInvalid, QStringLiteral("bad"));
            QCOMPARE(rig.turnOn(), rig.ne.onlySession()->startError);
        }
    }

    void saveBuildsTheProfile()
    {
        Rig rig;
        rig.extras = {{QStringLiteral("routing.goMode"), QStringLiteral("1")}};
        // The input has no spaces around the equals signs and ends in a line break. The text
        // expected below has both normalised: spaces added, the final line break gone.
        QVERIFY(rig.save(QStringLiteral("[Interface]\nAddress=10.0.0.2/32\n[Peer]\nEndpoint=[2001:db8::1]:51820\n")));
        QCOMPARE(rig.ne.saves, 2); // a new profile is saved twice
        QCOMPARE(rig.ne.profiles().size(), 1);
        const StoredProfile p = rig.ne.profiles().first();
        QCOMPARE(p.localizedDescription, QStringLiteral("Velmora"));
        QVERIFY(p.isEnabled);
        QVERIFY(!p.isOnDemandEnabled);
        QCOMPARE(p.protocolConfiguration->providerBundleIdentifier, QStringLiteral("com.velmora.macos.tunnel"));
        // The address comes from the Endpoint line without its port and without the brackets:
        // [2001:db8::1]:51820 gives 2001:db8::1.
        QCOMPARE(p.protocolConfiguration->serverAddress, QStringLiteral("2001:db8::1"));
        // Compares the whole map, so a stray extra key fails the test as well as a missing one.
        QCOMPARE(p.protocolConfiguration->providerConfiguration,
                 (ProviderConfiguration{
                     {QStringLiteral("wgQuickConfig"),
                      QStringLiteral("[Interface]\nAddress = 10.0.0.2/32\n[Peer]\nEndpoint = [2001:db8::1]:51820")},
                     {QStringLiteral("routing.goMode"), QStringLiteral("1")}}));
        QVERIFY(rig.vm.tunnelManager());
        QTRY_COMPARE(rig.vm.status(), VPNStatus::Disconnected);

        // Rewriting the profile: no endpoint gives no server address; a snapshot key wins.
        rig.extras = {{QStringLiteral("wgQuickConfig"), QStringLiteral("replaced")}};
        QVERIFY(rig.save(QStringLiteral("[Interface]\nAddress = 10.0.0.3/32")));
        // The count runs on from the first save: two for the new profile and one for the rewrite.
        QCOMPARE(rig.ne.saves, 3);
        // The address from the first configuration must be cleared, not carried over.
        QCOMPARE(rig.ne.profiles().first().protocolConfiguration->serverAddress, std::nullopt);
        QCOMPARE(rig.ne.profiles().first().protocolConfiguration->providerConfiguration.value(
                     QStringLiteral("wgQuickConfig")),
                 QVariant(QStringLiteral("replaced")));
    }

    void rewriteWithOnDemandOn()
    {
        // The rewrite stops the tunnel, which first switches on-demand off in the stored profile;
        // the rewrite must still land on the profile.
        Rig rig;
        rig.ne.addProfile(profile(QStringLiteral("Velmora"), true, true));
        rig.vm.loadManagers();
        // The rewrite has to meet a manager that is already loaded; otherwise the stop and the
        // change to the stored profile would not be put to the test.
        QTRY_VERIFY(rig.vm.tunnelManager());
        rig.ne.onlySession()->setStatus(VPNStatus::Connected);
        QVERIFY(rig.save(QStringLiteral("[Interface]\nAddress = 10.0.0.4/32")));
        // A refused save is kept here, as saveFailures shows, so nullopt means the rewrite was not
        // turned down after on-demand had been switched off.
        QCOMPARE(rig.vm.lastInstallError(), std::nullopt);
        const StoredProfile p = rig.ne.profiles().first();
        QCOMPARE(p.protocolConfiguration->providerConfiguration.value(QStringLiteral("wgQuickConfig")),
                 QVariant(QStringLiteral("[Interface]\nAddress = 10.0.0.4/32")));
        QVERIFY(!p.isOnDemandEnabled);
        // Waits, because the stop may reach the session after the save has called back.
        QTRY_COMPARE(rig.ne.onlySession()->stops, 1);
    }

    void saveFailures()
    {
        Rig rig;
        const VPNError denied =
            VPNError::vpn(VPNError::ConfigurationReadWriteFailed, QStringLiteral("permission denied"));
        rig.ne.saveError = denied;
        QVERIFY(!rig.save(QStringLiteral("[Interface]")));
        QCOMPARE(rig.vm.lastInstallError(), denied);
        rig.ne.saveError.reset();
        QVERIFY(rig.save(QStringLiteral("[Interface]")));
        // A successful save clears the error kept from the failed one.
        QCOMPARE(rig.vm.lastInstallError(), std::nullopt);
        rig.ne.loadError = denied;
        // The save reports failure while lastInstallError stays empty, so callers cannot judge the
        // outcome by that value alone.
        QVERIFY(!rig.save(QStringLiteral("[Interface]")));
        QCOMPARE(rig.vm.lastInstallError(), std::nullopt); // load errors are not kept
    }

    void removal()
    {
        Rig rig;
        // With no profile loaded the removal succeeds without touching the store, hence zero
        // removes.
        QVERIFY(rig.remove()); // nothing to remove
        QCOMPARE(rig.ne.removes, 0);
        rig.ne.addProfile(profile(QStringLiteral("Velmora")));
        rig.vm.loadManagers();
        QTRY_VERIFY(rig.vm.tunnelManager());
        rig.ne.removeError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, QStringLiteral("denied"));
        QVERIFY(!rig.remove());
        rig.ne.removeError.reset();
        // The refused removal must leave things so that a second try works.
        QVERIFY(rig.remove());
        QVERIFY(!rig.vm.tunnelManager());
        // Needed besides the result of remove(), which is also true when there was nothing to
        // remove.
        QVERIFY(rig.ne.profiles().isEmpty());
    }

    void stop_data()
    {
        QTest::addColumn<VPNStatus>("status");
        QTest::addColumn<int>("stops");
        QTest::newRow("connecting") << VPNStatus::Connecting << 1;
        QTest::newRow("connected") << VPNStatus::Connected << 1;
        QTest::newRow("reasserting") << VPNStatus::Reasserting << 1;
        QTest::newRow("disconnecting") << VPNStatus::Disconnecting << 0;
        QTest::newRow("disconnected") << VPNStatus::Disconnected << 0;
    }

    // The profile has on-demand on in every case, so one save is expected even where the session
    // is already down and must not be stopped.
    void stop()
    {
        QFETCH(VPNStatus, status);
        QFETCH(int, stops);
        Rig rig;
        rig.ne.addProfile(profile(QStringLiteral("Velmora"), true, true));
        rig.vm.loadManagers();
        QTRY_VERIFY(rig.vm.tunnelManager());
        rig.ne.onlySession()->setStatus(status);
        // The stop time is static and outlives a view model; clearing it keeps a value from an
        // earlier case from passing the check below.
        VPNViewModel::setLastAppStopAt(std::nullopt);
        rig.vm.turnOffTunnel();
        // Checked before the event loop runs, so the time must be recorded inside turnOffTunnel
        // itself, ahead of the save and the stop, and taken from the injected clock.
        QCOMPARE(VPNViewModel::lastAppStopAt(), rig.clock.now());
        // An on-demand profile is switched off (saved) first, then stopped.
        QTRY_COMPARE(rig.ne.saves, 1);
        QVERIFY(!rig.ne.profiles().first().isOnDemandEnabled);
        QTRY_COMPARE(rig.ne.onlySession()->stops, stops);
    }

    // Connecting and connected let a message through. Reasserting does not, although stop_data
    // counts it as a state that can be stopped.
    void sender_data()
    {
        QTest::addColumn<VPNStatus>("status");
        QTest::addColumn<bool>("sent");
        QTest::newRow("connecting") << VPNStatus::Connecting << true;
        QTest::newRow("connected") << VPNStatus::Connected << true;
        QTest::newRow("reasserting") << VPNStatus::Reasserting << false;
        QTest::newRow("disconnecting") << VPNStatus::Disconnecting << false;
        QTest::newRow("disconnected") << VPNStatus::Disconnected << false;
    }

    void sender()
    {
        QFETCH(VPNStatus, status);
        QFETCH(bool, sent);
        FakeNetworkExtension ne(FakeNetworkExtension::Delivery::WorkerThread);
        // Stored first, so a sender that took the first profile instead of matching the name would
        // be caught by the last check.
        ne.addProfile(profile(QStringLiteral("Other")));
        ne.addProfile(profile(QStringLiteral("Velmora")));
        auto session = ne.session(ne.profiles().at(1).identifier);
        session->setStatus(status);
        std::optional<bool> result;
        // The coroutine reaches its captures through the lambda object, so the lambda needs a name
        // and has to live until the result is in; a temporary would be gone after the first
        // suspension.
        auto send = [&]() -> QCoro::Task<> {
            result = co_await tunnel::sendProviderMessage(ne, 11, QByteArray("{}"), QStringLiteral("routing"));
        };
        send();
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, sent);
        // The command number is the first byte and the body follows: 11 and {} give the three
        // bytes 0b 7b 7d.
        QCOMPARE(session->messages, sent ? QList<QByteArray>{QByteArray("\x0b{}")} : QList<QByteArray>{});
        QVERIFY(ne.session(ne.profiles().at(0).identifier)->messages.isEmpty());
    }

    // Goes through the ways a send can fail, with one success in between. All of them end in a
    // plain false, whether the profile is missing, the session refuses or the preferences cannot
    // be loaded.
    void senderFailures()
    {
        FakeNetworkExtension ne;
        std::optional<bool> result;
        auto send = [&]() -> QCoro::Task<> {
            result = co_await tunnel::sendProviderMessage(ne, 9, {}, QStringLiteral("geoip"));
        };
        send(); // no profile
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);

        ne.addProfile(profile(QStringLiteral("Velmora")));
        auto session = ne.onlySession();
        session->setStatus(VPNStatus::Connected);
        // Without the reset the next wait would be satisfied by the previous answer.
        result.reset();
        send(); // an empty body gives a one-byte message
        QTRY_VERIFY(result.has_value());
        QVERIFY(*result);
        QCOMPARE(session->messages, QList<QByteArray>{QByteArray(1, '\x09')});

        session->sendError = VPNError::vpn(VPNError::ConnectionFailed, QStringLiteral("refused"));
        result.reset();
        send();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);

        ne.loadError = VPNError::vpn(VPNError::ConfigurationReadWriteFailed, QStringLiteral("unreadable"));
        result.reset();
        send();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);
    }

    void healthPing()
    {
        FakeNetworkExtension ne;
        platform::ManualClock clock;
        ne.addProfile(profile(QStringLiteral("Velmora")));
        auto session = ne.onlySession();
        // The responder leaves messages unanswered, so the fake keeps their callbacks in
        // unanswered and the test decides when, or whether, to call them.
        session->responder = [](const QByteArray &) { return std::optional<std::optional<QByteArray>>(); };
        ManagerPtr m = manager(QStringLiteral("Velmora"));
        // No view model loads this manager, so it is tied to the stored profile's identifier and
        // session by hand.
        m->bind(ne.profiles().first().identifier, 1, session);

        std::optional<bool> healthy;
        auto check = [&]() -> QCoro::Task<> { healthy = co_await tunnel::checkExtensionHealth(m, clock); };

        // Not connected: false at once, nothing sent.
        session->setStatus(VPNStatus::Connecting);
        check();
        QTRY_VERIFY(healthy.has_value());
        QVERIFY(!*healthy);
        QVERIFY(session->messages.isEmpty());

        // An answer without data after a second counts.
        session->setStatus(VPNStatus::Connected);
        healthy.reset();
        check();
        // No event loop runs between the call and this check, so the ping, a single ff byte, must
        // go out before the coroutine first suspends.
        QCOMPARE(session->messages, QList<QByteArray>{QByteArray(1, '\xff')});
        clock.advance(std::chrono::milliseconds(1000));
        QVERIFY(!healthy.has_value());
        session->unanswered.takeFirst()(std::nullopt);
        QTRY_VERIFY(healthy.has_value());
        QVERIFY(*healthy);
        // The answer must also cancel the time-out timer, not leave it to fire later.
        QCOMPARE(clock.pendingTimers(), 0u);

        // Silence: false 5 s after the send, and a late answer changes nothing.
        healthy.reset();
        check();
        clock.advance(std::chrono::milliseconds(4999));
        // Gives a result that is already queued the chance to arrive; without it the next check
        // could pass just because the event loop had not run.
        QTest::qWait(5);
        QVERIFY(!healthy.has_value());
        // 4999 ms plus this one makes exactly 5000, which pins the time-out to the millisecond.
        clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(healthy.has_value());
        QVERIFY(!*healthy);
        // The callback kept by the fake is called after the wait has ended, so it must not touch
        // anything that ended with it, nor complete the check a second time.
        session->unanswered.takeFirst()(QByteArray("late"));
        QTest::qWait(5);
        QVERIFY(!*healthy);

        // A refused send: false at once, no timer.
        session->sendError = VPNError::vpn(VPNError::ConnectionFailed, QStringLiteral("refused"));
        healthy.reset();
        check();
        QTRY_VERIFY(healthy.has_value());
        QVERIFY(!*healthy);
        // A timer left behind here would mean that the time-out was started for a message that
        // never went out, or not cancelled.
        QCOMPARE(clock.pendingTimers(), 0u);
    }
};

// The tests need an event loop for queued callbacks and the QTRY macros but no window system, so
// the main function without a GUI is enough.
QTEST_GUILESS_MAIN(TestTunnelProfile)
#include "tst_tunnelprofile.moc"
