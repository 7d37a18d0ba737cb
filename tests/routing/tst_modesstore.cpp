// The routing mode store: the legacy migration at start, the server's rules over the request,
// how a change reaches the tunnel, and following the published routing block and the mode another
// process stores.
#include "routing/modesstore.h"
#include "routingfakes.h"
#include "testing/waitfor.h"

#include <QtTest>

using namespace routing;
using namespace routingtest;
using Mode = tunnel::VPNRoutingMode;

// Needed for the Mode columns of the data tables, whose values are kept in a QVariant.
Q_DECLARE_METATYPE(tunnel::VPNRoutingMode)

namespace {

// The keys are spelled out instead of taken from the store's constants, so a key changed there
// makes these tests fail rather than follow along.
const QString kUser = QStringLiteral("routing.userSelectedMode");
const QString kActive = QStringLiteral("routing.modeServicesActive");
const QString kBypass = QStringLiteral("ruBypassEnabled");

// Keeps a bool a bool and writes everything else as a 64-bit number, matching how the mode keys
// and the flags are typed in the tables.
void store(platform::KeyValueStore &suite, const QVariantMap &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value().typeId() == QMetaType::Bool)
            suite.setBool(it.key(), it.value().toBool());
        else
            suite.setInt(it.key(), it.value().toLongLong());
    }
}

// Absent keys are left out instead of getting a default, so comparing the maps also proves that a
// key was not written.
QVariantMap modeKeys(const platform::KeyValueStore &suite)
{
    QVariantMap out;
    for (const QString &key : {kUser, kActive, kBypass})
        if (suite.contains(key)) out.insert(key, suite.object(key));
    return out;
}

} // namespace

// Most tests fill the harness first, with stored keys, flags and a routing block, and then build a
// ModesStore, because its constructor already reads them and migrates. From there they change the
// mode, publish a block or write as another process, and compare the mode, the stored keys and the
// calls to the tunnel. Two numberings meet here: stored 1 is Sites and 2 is Full, while for the
// server 1 is Full and 2 is Sites.
class TestModesStore : public QObject {
    Q_OBJECT

private slots:
    void startUp_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QByteArray>("routing"); // empty: no routing block
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QVariantMap>("after");

        // Only the request is written; the effective mode and the bypass switch stay absent.
        QTest::newRow("fresh install") << QVariantMap{} << QByteArray() << Mode::Smart << QVariantMap{{kUser, 0}};
        // A bypass switched off meant Full, so both mode keys become 2. Switched on, as in the
        // next row, it gives Smart and only the request is added.
        QTest::newRow("legacy bypass off") << QVariantMap{{kBypass, false}} << QByteArray() << Mode::Full
                                           << QVariantMap{{kUser, 2}, {kActive, 2}, {kBypass, false}};
        QTest::newRow("legacy bypass on")
            << QVariantMap{{kBypass, true}} << QByteArray() << Mode::Smart << QVariantMap{{kUser, 0}, {kBypass, true}};
        // Without a block Sites is not allowed. Only the effective mode falls to 0; the request
        // stays 1, so it can take effect again once the server allows it.
        QTest::newRow("sites without a block falls to smart")
            << QVariantMap{{kUser, 1}, {kActive, 1}} << QByteArray() << Mode::Smart
            << QVariantMap{{kUser, 1}, {kActive, 0}, {kBypass, true}};
        // The two ones differ: the stored 1 asks for Sites, while default_mode 1 is Full in the
        // server's numbering. The effective mode is therefore stored as 2.
        QTest::newRow("sites not allowed, default full")
            << QVariantMap{{kUser, 1}} << QByteArray(R"({"default_mode":1})") << Mode::Full
            << QVariantMap{{kUser, 1}, {kActive, 2}, {kBypass, false}};
        // Request and effective mode already agree with the rules, so nothing is written, not even
        // the missing bypass key.
        QTest::newRow("sites allowed") << QVariantMap{{kUser, 1}, {kActive, 1}}
                                       << QByteArray(R"({"allowed_modes":[0,1,2]})") << Mode::Sites
                                       << QVariantMap{{kUser, 1}, {kActive, 1}};
        // An earlier run left an effective mode the rules no longer give: it is written again.
        QTest::newRow("stale effective mode rewritten")
            << QVariantMap{{kUser, 1}, {kActive, 2}, {kBypass, false}} << QByteArray(R"({"allowed_modes":[0,1,2]})")
            << Mode::Sites << QVariantMap{{kUser, 1}, {kActive, 1}, {kBypass, true}};
        // The 7 is read as Smart but left in place; reading a bad number does not repair it.
        QTest::newRow("out of range stored number reads smart")
            << QVariantMap{{kUser, 7}} << QByteArray() << Mode::Smart << QVariantMap{{kUser, 7}};
    }
    void startUp()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QByteArray, routing);
        QFETCH(Mode, mode);
        QFETCH(QVariantMap, after);
        Harness h;
        store(h.group, stored);
        // No block at all and an empty block are different inputs, so an empty column becomes
        // nullopt instead of being parsed.
        h.routing = routing.isEmpty() ? std::nullopt : routingFromJson(routing.constData());
        ModesStore modes(h.environment());
        // Checked without running any events, so the migration has to be complete when the
        // constructor returns.
        QCOMPARE(modes.currentMode(), mode);
        QCOMPARE(modeKeys(h.group), after);
    }

    // The stored-mode getters read whatever the suite holds (the tunnel writes it too) and write
    // nothing; only the start-up migration writes what the legacy switch alone said.
    void storedModeGettersOnlyRead()
    {
        Harness h;
        ModesStore modes(h.environment());
        // The keys are changed after construction, because the start-up migration would otherwise
        // write the two that are to be missing.
        h.group.setBool(kBypass, false);
        h.group.remove(kActive);
        h.group.remove(kUser);
        QSignalSpy writes(&h.group, &platform::KeyValueStore::changed);
        // With both mode keys gone the getters fall back to the legacy switch: bypass off reads as
        // 2, Full.
        QCOMPARE(modes.storedActiveModeNumber(), 2);
        QCOMPARE(modes.storedUserSelectedModeNumber(), 2);
        QCOMPARE(writes.size(), 0);
        QCOMPARE(modeKeys(h.group), (QVariantMap{{kBypass, false}}));
    }

    void effectiveMode_data()
    {
        QTest::addColumn<QByteArray>("routing");
        QTest::addColumn<Mode>("requested");
        QTest::addColumn<Mode>("effective");
        QTest::addColumn<QList<Mode>>("allowed");

        // The modes allowed when the server gives no usable list; Sites has to be allowed
        // explicitly.
        const QList<Mode> smartFull{Mode::Smart, Mode::Full};
        QTest::newRow("no rules") << QByteArray("{}") << Mode::Sites << Mode::Smart << smartFull;
        // The forced mode here is Full and is also what is requested, yet the kill switch gives
        // Smart. The allowed list itself is not narrowed by it.
        QTest::newRow("kill switch beats forced")
            << QByteArray(R"({"kill_switch":true,"forced_mode":1})") << Mode::Full << Mode::Smart << smartFull;
        QTest::newRow("kill switch even when smart not allowed")
            << QByteArray(R"({"kill_switch":true,"allowed_modes":[1]})") << Mode::Full << Mode::Smart
            << QList<Mode>{Mode::Full};
        // Server number 2 is Sites. A forced mode wins even though the list holds only Smart and
        // Full.
        QTest::newRow("forced outside allowed")
            << QByteArray(R"({"forced_mode":2,"allowed_modes":[0,1]})") << Mode::Smart << Mode::Sites << smartFull;
        // Dropping 7 and -1 leaves the list empty, which counts as no list, and the unknown forced
        // mode is passed over. The request for Full is then simply granted.
        QTest::newRow("unknown numbers ignored")
            << QByteArray(R"({"allowed_modes":[7,-1],"forced_mode":5})") << Mode::Full << Mode::Full << smartFull;
        // The server sends Sites before Full, but the result keeps the fixed order Smart, Full,
        // Sites. Smart is not allowed, so the default, Sites, is used.
        QTest::newRow("fixed order, default used")
            << QByteArray(R"({"allowed_modes":[2,1],"default_mode":2})") << Mode::Smart << Mode::Sites
            << QList<Mode>{Mode::Full, Mode::Sites};
        // The default is Smart, which is not allowed, so the first allowed mode is taken. "First"
        // refers to the fixed order: Full, not the Sites that leads the server's list.
        QTest::newRow("default not allowed, first allowed")
            << QByteArray(R"({"allowed_modes":[2,1],"default_mode":0})") << Mode::Smart << Mode::Full
            << QList<Mode>{Mode::Full, Mode::Sites};
        QTest::newRow("request allowed") << QByteArray(R"({"allowed_modes":[0,2]})") << Mode::Sites << Mode::Sites
                                         << QList<Mode>{Mode::Smart, Mode::Sites};
    }
    void effectiveMode()
    {
        QFETCH(QByteArray, routing);
        QFETCH(Mode, requested);
        QFETCH(Mode, effective);
        QFETCH(QList<Mode>, allowed);
        Harness h;
        h.routing = routingFromJson(routing.constData());
        ModesStore modes(h.environment());
        QCOMPARE(modes.effectiveMode(requested), effective);
        QCOMPARE(modes.allowedModes(), allowed);
    }

    void tunnelUpdate_data()
    {
        QTest::addColumn<QVariantMap>("flags");
        QTest::addColumn<Mode>("from");
        QTest::addColumn<Mode>("to");
        QTest::addColumn<bool>("reconnect");

        const QString light = QStringLiteral("routing.fullModeLightDatapath");
        const QString live = QStringLiteral("routing.liveSwitchEnabled");
        QTest::newRow("live by default") << QVariantMap{} << Mode::Smart << Mode::Full << false;
        // With the light datapath, going into or out of Full needs a reconnect; a change between
        // Smart and Sites is still made live.
        QTest::newRow("light datapath into full") << QVariantMap{{light, true}} << Mode::Smart << Mode::Full << true;
        QTest::newRow("light datapath out of full") << QVariantMap{{light, true}} << Mode::Full << Mode::Sites << true;
        QTest::newRow("light datapath, full untouched")
            << QVariantMap{{light, true}} << Mode::Smart << Mode::Sites << false;
        // With live switching off the push reconnects even from Smart to Smart, so the decision
        // does not depend on a change of mode.
        QTest::newRow("live switching off") << QVariantMap{{live, false}} << Mode::Smart << Mode::Smart << true;
        QTest::newRow("live switching on") << QVariantMap{{live, true}} << Mode::Smart << Mode::Sites << false;
    }
    void tunnelUpdate()
    {
        QFETCH(QVariantMap, flags);
        QFETCH(Mode, from);
        QFETCH(Mode, to);
        QFETCH(bool, reconnect);
        Harness h;
        h.routing = routingFromJson(R"({"allowed_modes":[0,1,2]})");
        store(h.group, flags);
        ModesStore modes(h.environment());
        settleEvents();
        // Removes what start-up itself may have pushed, so the checks below see only the switch
        // under test.
        h.extras.applied.clear();
        // The starting mode is set without a push, which leaves the second call as the only one
        // that may reach the tunnel.
        platform::testing::waitFor(modes.setMode(from, false));
        platform::testing::waitFor(modes.setMode(to, true));
        // The two ways exclude each other: either one reconnect and no live update, or one live
        // update naming "routing" and no reconnect.
        QCOMPARE(h.tunnel.reconnects, reconnect ? 1 : 0);
        QCOMPARE(h.extras.applied, reconnect ? QList<QStringList>{} : QList<QStringList>{{QStringLiteral("routing")}});
    }

    void setModeWithoutPush()
    {
        Harness h;
        h.routing = routingFromJson(R"({"allowed_modes":[0,1,2]})");
        ModesStore modes(h.environment());
        settleEvents();
        QSignalSpy changed(&modes, &ModesStore::currentModeChanged);
        // Start-up may already have scheduled something, so the count is compared with this value
        // and not with zero.
        const int scheduledBefore = h.extras.scheduled;
        platform::testing::waitFor(modes.setMode(Mode::Sites, false));
        settleEvents();
        QCOMPARE(modes.currentMode(), Mode::Sites);
        QCOMPARE(changed.count(), 1);
        // Leaving out the push holds back only the tunnel; the request, the effective mode and the
        // bypass switch are stored as usual.
        QCOMPARE(modeKeys(h.group), (QVariantMap{{kUser, 1}, {kActive, 1}, {kBypass, true}}));
        QCOMPARE(h.extras.scheduled, scheduledBefore + 1);
        QVERIFY(h.extras.applied.isEmpty());
        QCOMPARE(h.tunnel.reconnects, 0);
    }

    // A tap on a mode card writes the user's choice and the mode it gives in one replacement of
    // the suite's file.
    void setModeReplacesTheSuiteOnce_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QVariantMap>("after");
        QTest::newRow("sites") << Mode::Sites << QVariantMap{{kUser, 1}, {kActive, 1}, {kBypass, true}};
        QTest::newRow("full") << Mode::Full << QVariantMap{{kUser, 2}, {kActive, 2}, {kBypass, false}};
    }
    void setModeReplacesTheSuiteOnce()
    {
        QFETCH(Mode, mode);
        QFETCH(QVariantMap, after);
        Harness h;
        h.routing = routingFromJson(R"({"allowed_modes":[0,1,2]})");
        // Declared before the ModesStore because the environment holds only a pointer to it:
        // locals are destroyed in reverse order, so the suite outlives its user.
        platform::KeyValueStore suite(h.container.filePath(QStringLiteral("group.defaults")),
                                      platform::KeyValueStore::Sharing::Shared);
        routing::RoutingEnvironment env = h.environment();
        env.group = &suite;
        ModesStore modes(env);
        settleEvents();
        const quint64 before = suite.fileReplacements();
        platform::testing::waitFor(modes.setMode(mode, false));
        // One replacement covers all the keys. Written one by one, the file would for a moment
        // hold a request and an effective mode that disagree, and another process could read it
        // then.
        QCOMPARE(suite.fileReplacements(), before + 1);
        QCOMPARE(modeKeys(platform::KeyValueStore(suite.path(), platform::KeyValueStore::Sharing::Shared)), after);
    }

    // The user's request survives a time in which the server does not allow it.
    void followsPublishedRoutingBlock()
    {
        Harness h;
        // Stored 1 asks for Sites, which cannot take effect yet because there is no routing block.
        h.group.setInt(kUser, 1);
        ModesStore modes(h.environment());
        QCOMPARE(modes.currentMode(), Mode::Smart);
        modes.routingBlockPublished();
        settleEvents();
        // The pushes counted below start from zero here, after start-up and the first publishing
        // have settled.
        h.extras.applied.clear();

        // In server numbers this allows Smart and Full with Full as default. The request for Sites
        // is not allowed, so the default applies while the stored request stays 1.
        h.routing = routingFromJson(R"({"allowed_modes":[0,1],"default_mode":1})");
        modes.routingBlockPublished();
        settleEvents();
        QCOMPARE(modes.currentMode(), Mode::Full);
        QCOMPARE(h.group.intValue(kUser), std::optional<qint64>(1));
        QCOMPARE(h.extras.applied.size(), 1);

        // An equal block is no news: no change of the rules is told, nothing written or pushed.
        {
            QSignalSpy rules(&modes, &ModesStore::rulesChanged);
            QSignalSpy written(&h.group, &platform::KeyValueStore::changed);
            // This is a newly parsed block with the same content, so it has to be recognised as
            // equal by value.
            h.routing = routingFromJson(R"({"allowed_modes":[0,1],"default_mode":1})");
            modes.routingBlockPublished();
            settleEvents();
            QCOMPARE(rules.count(), 0);
            QCOMPARE(written.count(), 0);
            QCOMPARE(h.extras.applied.size(), 1);
        }

        // Number 2 brings Sites back, and the kept request takes effect without the user choosing
        // again.
        h.routing = routingFromJson(R"({"allowed_modes":[0,1,2]})");
        modes.routingBlockPublished();
        settleEvents();
        QCOMPARE(modes.currentMode(), Mode::Sites);
        QCOMPARE(h.group.intValue(kActive), std::optional<qint64>(1));
        QCOMPARE(h.extras.applied.size(), 2);
    }

    // Another process (a second client over the same file) stores a mode: this store takes it as
    // the request in force, tells its readers and brings the tunnel up to date, and writes over
    // none of it.
    void followsAnotherProcessMode_data()
    {
        QTest::addColumn<QVariantMap>("written"); // by the other process, in one write
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QVariantMap>("after"); // the mode keys of the file at the end
        // How often this store itself replaces the file. A complete set of keys needs no
        // correction; a request written alone leaves the other two keys of Sites behind, and both
        // are brought to Full in one replacement.
        QTest::addColumn<int>("ownWrites");

        const QVariantMap full{{kUser, 2}, {kActive, 2}, {kBypass, false}};
        const QVariantMap smart{{kUser, 0}, {kActive, 0}, {kBypass, true}};
        QTest::newRow("another client's full") << full << Mode::Full << full << 0;
        QTest::newRow("another client's smart") << smart << Mode::Smart << smart << 0;
        // The effective mode follows a request written alone.
        QTest::newRow("the request alone") << QVariantMap{{kUser, 2}} << Mode::Full << full << 1;
    }
    void followsAnotherProcessMode()
    {
        QFETCH(QVariantMap, written);
        QFETCH(Mode, mode);
        QFETCH(QVariantMap, after);
        QFETCH(int, ownWrites);
        Harness h;
        h.routing = routingFromJson(R"({"allowed_modes":[0,1,2]})");
        h.useSharedFile();
        ModesStore modes(h.environment());
        // Sites differs from the result of each row, so a change of mode has to happen in all of
        // them.
        platform::testing::waitFor(modes.setMode(Mode::Sites, false));
        settleEvents();
        h.extras.applied.clear();
        QSignalSpy changed(&modes, &ModesStore::currentModeChanged);
        const quint64 before = h.file->fileReplacements();

        h.writeAsAnotherProcess(written);

        // The other client's write is noticed some time later, so the mode is polled for; the
        // exact counts are read only after events have settled.
        QTRY_COMPARE(modes.currentMode(), mode);
        settleEvents();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(h.extras.applied.size(), 1);
        // The difference is unsigned 64-bit and the column is an int; QCOMPARE wants both sides of
        // one type, hence the cast.
        QCOMPARE(int(h.file->fileReplacements() - before), ownWrites);
        QCOMPARE(modeKeys(platform::KeyValueStore(h.suitePath(), platform::KeyValueStore::Sharing::Shared)), after);
    }

    void numberings()
    {
        for (Mode mode : {Mode::Smart, Mode::Sites, Mode::Full})
            QCOMPARE(modeFromStoredNumber(storedModeNumber(mode)), mode);
        // A bad stored number still yields a mode, Smart, whereas an unknown server number yields
        // nothing, so the rule that carries it can be skipped.
        QCOMPARE(modeFromStoredNumber(-1), Mode::Smart);
        // The server's 1 and 2 are swapped against the stored ones: here 1 is Full, in the suite
        // it is Sites. Passing one kind to the other function would exchange the two modes.
        QCOMPARE(modeFromServerNumber(1), std::optional<Mode>(Mode::Full));
        QCOMPARE(modeFromServerNumber(2), std::optional<Mode>(Mode::Sites));
        QCOMPARE(modeFromServerNumber(3), std::nullopt);
        QCOMPARE(modeWord(Mode::Sites), QStringLiteral("services"));
    }
};

// These tests draw nothing, so an application object without GUI support is enough; it still
// provides the event loop that the waiting helpers need.
QTEST_GUILESS_MAIN(TestModesStore)
#include "tst_modesstore.moc"
