/*
 * Tests how the app and its widget talk through files in a private folder. WidgetCommandCenter
 * publishes a state record built from the tunnel, the health view and the device clock check, and
 * picks up command files that it turns into tunnel calls, window shows or notifications. Links
 * reach the same center directly or through UrlActions. A test usually changes a fake, publishes
 * or signals, advances the manual clock and reads the file back. Publishes, reload requests and
 * heartbeats wait on that clock, so nothing timed happens until advance(), while calls posted to
 * the Qt event loop need spin().
 */
#include "faketunnel.h"
#include "testing/fakedarwinnotifycenter.h"
#include "testing/manualclock.h"

#include "app/urlactions.h"
#include "app/widgetbridge.h"
#include "app/widgetcommandcenter.h"
#include "home/homesignals.h"
#include "platform/clock/clock.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/notify/notificationhub.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace app;
using platform::netext::VPNStatus;

namespace {

// Gives the event loop several passes, because a posted call may post another one. Tests call it
// before they look at what the fakes recorded.
void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Reads ISO text; the trailing Z in the callers' strings makes the result UTC, so comparisons do
// not depend on the machine's time zone. Text that does not parse gives an invalid date, not an
// error.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// One widget bridge in a private folder, with a manual clock and recording fakes.
struct Rig {
    QTemporaryDir dir;
    platform::ManualClock clock{at("2026-03-01T08:30:00Z")};
    platform::FakeDarwinNotifyCenter darwin;
    platform::NotificationHub hub;
    FakeTunnel tunnel;
    FakeWindow window;
    QStringList confirmations;
    bool userAgrees = true;
    int changeServerPosts = 0;
    // Declared last so that it is destroyed first, while the clock, hub, tunnel and window it was
    // given pointers to still exist. Keep new members that the center uses above it.
    std::unique_ptr<WidgetCommandCenter> center;

    // Narrows the folder to 0700 first, since the bridge refuses a folder that others can read.
    // The center is built but not started: tests that need the heartbeat or the command
    // notification call start() themselves, and the others drive publishState() or
    // processPendingCommand() by hand.
    Rig()
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        WidgetCenterEnvironment env;
        env.tunnel = &tunnel;
        env.window = &window;
        env.containerFolder = dir.path();
        // One manual clock is both the time source and the scheduler, so advance() moves the time
        // and the due timers together and the two cannot drift apart.
        env.clock = &clock;
        env.scheduler = &clock;
        env.darwin = &darwin;
        env.notifications = &hub;
        // Records the question before looking at the answer, so a refused action is listed too.
        // Agreement runs the action at once, inside the call.
        env.confirm = [this](QString action, std::function<void()> onConfirmed) {
            confirmations << action;
            if (userAgrees) onConfirmed();
        };
        center = std::make_unique<WidgetCommandCenter>(env);
        hub.observe(home::changeServerRequested, nullptr, [this](const QVariantMap &) { ++changeServerPosts; });
    }

    // Builds a new bridge on the same folder at each call, so state() and token() see what is in
    // the files and not something the center keeps in memory.
    WidgetBridge bridge() const { return WidgetBridge(dir.path()); }
    std::optional<WidgetVPNState> state() const { return bridge().readState(); }
    // Dereferences without a check: a missing token is undefined behaviour here, not a test
    // failure.
    QString token() const { return *bridge().token(); }

    // Leaves a command file as the widget would. Without a token the center has to ask the user
    // first. A failed QVERIFY returns only from this helper, and the calling test runs on.
    void writeCommand(WidgetCommand::Kind kind, QDateTime issued, QString id, bool withToken = true)
    {
        WidgetCommand c{kind, issued, id, withToken ? std::optional<QString>(token()) : std::nullopt};
        QVERIFY(bridge().writeCommand(c));
    }
};

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name without the suffix. A new row must give a value for every column, in the order
// of the addColumn calls. Tests build their own folder and fakes, so files do not carry over from
// one to the next.
class TestWidget : public QObject {
    Q_OBJECT
private slots:
    void stateRecordWithOnlyRequiredKeys()
    {
        WidgetVPNState s;
        s.statusText = QStringLiteral("Не подключено");
        s.canToggle = true;
        s.updatedAt = at("2026-03-01T08:30:00Z");
        const QByteArray json = s.toJson();
        // Compares bytes, so the key order and the date format are fixed too. Optional fields that
        // are not set are left out, not written as null; phase and canChangeServer show their
        // defaults, disconnected and false.
        QCOMPARE(json,
                 QByteArray("{\"phase\":\"disconnected\",\"statusText\":\"Не подключено\","
                            "\"canChangeServer\":false,\"canToggle\":true,\"updatedAt\":\"2026-03-01T08:30:00Z\"}"));
        QCOMPARE(WidgetVPNState::fromJson(json), std::optional<WidgetVPNState>(s));
    }

    void stateRecordRoundTripsEveryField()
    {
        WidgetVPNState s;
        s.phase = WidgetVPNState::Phase::Connected;
        s.connectedSince = at("2026-03-01T08:00:00Z");
        s.statusText = QStringLiteral("Подключено");
        s.canChangeServer = true;
        s.canToggle = true;
        s.updatedAt = at("2026-03-01T08:30:00Z");
        // Health is stored as text in healthRaw and read back as an enum through health(). This is
        // what lets a record with an unknown health word still decode.
        s.setHealth(WidgetVPNState::Health::Busy);
        s.appRunning = false;
        s.trafficDown = QStringLiteral("1.5 MB");
        s.trafficUp = QStringLiteral("12 KB");
        s.tunnelAddress = QStringLiteral("10.8.0.2");
        QCOMPARE(WidgetVPNState::fromJson(s.toJson()), std::optional<WidgetVPNState>(s));
        // Fractions of a second do not survive the file.
        WidgetVPNState fractional = s;
        fractional.updatedAt = s.updatedAt.addMSecs(250);
        QCOMPARE(WidgetVPNState::fromJson(fractional.toJson())->updatedAt, s.updatedAt);
    }

    // The shared base holds the required keys except phase, which each row adds in front. An empty
    // health column means that health() must come back empty, not that it goes unchecked.
    void stateDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("health");
        const QByteArray base =
            R"("statusText":"x","canChangeServer":false,"canToggle":true,"updatedAt":"2026-03-01T08:30:00Z")";
        // An unknown health word costs only the health: the record decodes and health() is empty.
        // An unknown phase, further down, rejects the whole record, because phase is required.
        QTest::newRow("unknown health") << R"({"phase":"connected",)" + base + R"(,"healthRaw":"weird"})" << true << "";
        QTest::newRow("known health") << R"({"phase":"connected",)" + base + R"(,"healthRaw":"problem"})" << true
                                      << "problem";
        QTest::newRow("null optional") << R"({"phase":"connected",)" + base + R"(,"trafficUp":null})" << true << "";
        // An offset is as good as Z: 11:30 at +03:00 is 08:30 UTC. The "no zone" row is refused
        // because without an offset the moment would be ambiguous.
        QTest::newRow("offset date")
            << QByteArray(
                   R"({"phase":"connected","statusText":"x","canChangeServer":false,"canToggle":true,"updatedAt":"2026-03-01T11:30:00+03:00"})")
            << true << "";
        QTest::newRow("unknown phase") << R"({"phase":"paused",)" + base + "}" << false << "";
        QTest::newRow("missing key")
            << QByteArray(
                   R"({"phase":"connected","statusText":"x","canToggle":true,"updatedAt":"2026-03-01T08:30:00Z"})")
            << false << "";
        // An optional key may be null or absent, but a value of the wrong type rejects the whole
        // record instead of being skipped.
        QTest::newRow("wrong type") << R"({"phase":"connected",)" + base + R"(,"appRunning":"yes"})" << false << "";
        QTest::newRow("no zone")
            << QByteArray(
                   R"({"phase":"connected","statusText":"x","canChangeServer":false,"canToggle":true,"updatedAt":"2026-03-01T08:30:00"})")
            << false << "";
        QTest::newRow("not json") << QByteArray("{phase") << false << "";
    }
    void stateDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, health);
        const auto s = WidgetVPNState::fromJson(json);
        QCOMPARE(s.has_value(), decodes);
        // The check on s comes first because the rows that must not decode leave it empty.
        if (s && !health.isEmpty()) QCOMPARE(healthRaw(*s->health()), health);
        if (s && health.isEmpty()) QVERIFY(!s->health());
    }

    // The token is optional at this stage: the first row has none and still decodes, and what a
    // missing token means is settled later, when the command is processed. The id is required, as
    // repeats are recognised by it.
    void commandDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("change server") << QByteArray(
                                              R"({"kind":"changeServer","issuedAt":"2026-03-01T08:30:00Z","id":"a"})")
                                       << true;
        QTest::newRow("toggle with token")
            << QByteArray(R"({"kind":"toggle","issuedAt":"2026-03-01T08:30:00Z","id":"a","token":"t"})") << true;
        // Commands take whole seconds only, so a writer that adds a fraction has its command
        // rejected.
        QTest::newRow("milliseconds")
            << QByteArray(R"({"kind":"changeServer","issuedAt":"2026-03-01T08:30:00.123Z","id":"a"})") << false;
        QTest::newRow("unknown kind") << QByteArray(R"({"kind":"reboot","issuedAt":"2026-03-01T08:30:00Z","id":"a"})")
                                      << false;
        QTest::newRow("no id") << QByteArray(R"({"kind":"toggle","issuedAt":"2026-03-01T08:30:00Z"})") << false;
    }
    void commandDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(WidgetCommand::fromJson(json).has_value(), decodes);
    }

    // Walks one folder through its states: missing, open to others, private, and reached by a
    // link. Only the private folder under its real path may be used.
    void filesNeedAPrivateFolderOfOurOwn()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/group");
        WidgetBridge missing(folder);
        // Writing fails and must not create the folder as a side effect; reading gives an empty
        // result, and deleting does nothing.
        QVERIFY(!missing.writeState(WidgetVPNState::placeholder()));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!missing.readState());
        missing.deleteCommand();

        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        // Mode 0755 lets group and others read the folder, which is enough to refuse it. The same
        // write passes as soon as the mode is 0700, so the mode alone decides.
        QVERIFY(!WidgetBridge(folder).writeState(WidgetVPNState::placeholder()));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QVERIFY(WidgetBridge(folder).writeState(WidgetVPNState::placeholder()));
        QCOMPARE(QFileInfo(folder + "/widget-state.json").permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());

        // A link to the folder is not the folder.
        const QString link = dir.path() + QStringLiteral("/link");
        QFile::link(folder, link);
        QVERIFY(!WidgetBridge(link).readState());

        // An oversized or linked file is not read.
        QFile big(folder + "/widget-command.json");
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(8192, ' '));
        big.close();
        QVERIFY(!WidgetBridge(folder).readCommand());
        // The name has to be free again, since QFile::link does not replace an existing file.
        QFile::remove(big.fileName());
        // The content is a valid command, so when the read below comes back empty the link is the
        // reason and not the text.
        WidgetCommand c{WidgetCommand::Kind::Toggle, at("2026-03-01T08:30:00Z"), QStringLiteral("x"), {}};
        QFile other(dir.path() + "/elsewhere.json");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(c.toJson());
        other.close();
        QFile::link(other.fileName(), big.fileName());
        QVERIFY(!WidgetBridge(folder).readCommand());
    }

    // The age is now minus the issue time in seconds and is not cut off at zero: a command issued
    // 2 s ahead of the clock gives -2.0. Without a command file there is no age at all.
    void commandAge()
    {
        Rig rig;
        QVERIFY(!rig.bridge().pendingCommandAge(rig.clock.now()));
        rig.writeCommand(WidgetCommand::Kind::Toggle, rig.clock.now().addSecs(2), QStringLiteral("f"));
        QCOMPARE(*rig.bridge().pendingCommandAge(rig.clock.now()), -2.0);
        rig.bridge().deleteCommand();
        // The second call finds no file and has to be harmless, as two pick-ups may follow each
        // other.
        rig.bridge().deleteCommand();
        QVERIFY(!rig.bridge().readCommand());
    }

    void formatBytes_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0 B";
        QTest::newRow("999") << quint64(999) << "999 B";
        // Units step by 1024, but the next one is taken as soon as the number would need four
        // digits: 1000 / 1024 is 0.98, shown as "1.0 KB".
        QTest::newRow("1000") << quint64(1000) << "1.0 KB";
        // 10189 / 1024 is 9.9502, which rounds to 10.0 at one decimal. From 10 on the decimal is
        // dropped, and the choice goes by the rounded value, so the text is "10 KB" and not "10.0
        // KB".
        QTest::newRow("10 KB") << quint64(10189) << "10 KB";
        // 1023487 / 1024 is 999.499 and rounds to 999. One byte more is exactly 999.5, which would
        // round to 1000, so the next row moves on to megabytes: 0.976 becomes "1.0 MB".
        QTest::newRow("just under 1000 KB") << quint64(1023487) << "999 KB";
        QTest::newRow("rounds up to MB") << quint64(1023488) << "1.0 MB";
        QTest::newRow("5 MB") << quint64(5 * 1024 * 1024) << "5.0 MB";
        // There is no unit above TB, so the number grows past three digits instead. The cast on
        // the first factor keeps the whole product in 64 bits.
        QTest::newRow("terabytes stop") << quint64(5000) * 1024 * 1024 * 1024 * 1024 << "5000 TB";
    }
    void formatBytes()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatBytesCompact(bytes), text);
    }

    // The rows fix which source wins. Without a policy the engine's problem and the clock check
    // are both ignored. With one, a wrong clock replaces the engine's caption, unless the
    // diagnosis is no internet, in which case the caption stays.
    void publishedRecordFollowsTheTunnel_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("policy");
        QTest::addColumn<bool>("problem");
        QTest::addColumn<bool>("noInternet");
        QTest::addColumn<bool>("clockWrong");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("health");
        QTest::addColumn<bool>("canToggle");
        using S = TunnelState;
        QTest::newRow("disconnected, not configured")
            << int(S::Disconnected) << false << false << false << false << false << "Не подключено"
            << "ok" << false;
        // Without a configuration the toggle is off while disconnected, but on here: a connection
        // already under way must remain stoppable.
        QTest::newRow("connecting, not configured")
            << int(S::Connecting) << false << false << false << false << false << "Подключение VPN…"
            << "ok" << true;
        QTest::newRow("disconnecting") << int(S::Disconnecting) << true << false << false << false << false
                                       << "Отключение…"
                                       << "ok" << true;
        QTest::newRow("connected, no policy")
            << int(S::Connected) << true << false << true << false << true << "Подключено"
            << "ok" << true;
        QTest::newRow("connected, clock wrong")
            << int(S::Connected) << true << true << true << false << true << "Неверные дата и время"
            << "problem" << true;
        QTest::newRow("connected, no internet")
            << int(S::Connected) << true << true << true << true << true << "engine caption"
            << "problem" << true;
        QTest::newRow("connected, problem, clock right")
            << int(S::Connected) << true << true << true << false << false << "engine caption"
            << "problem" << true;
    }
    // Sets only what publishing needs. Window, Darwin center, notification hub and confirm hook
    // stay unset, so publishState() must get along without them.
    void publishedRecordFollowsTheTunnel()
    {
        QFETCH(int, state);
        QFETCH(bool, configured);
        QFETCH(bool, policy);
        QFETCH(bool, problem);
        QFETCH(bool, noInternet);
        QFETCH(bool, clockWrong);
        QFETCH(QString, text);
        QFETCH(QString, health);
        QFETCH(bool, canToggle);
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        platform::ManualClock clock;
        FakeTunnel tunnel;
        tunnel.current = TunnelState(state);
        tunnel.configured = configured;
        // The same count is given in every state to show that traffic is reported only while
        // connected: 2048 / 1024 gives "2.0 KB" then, and "0 B" otherwise.
        tunnel.received = 2048;
        WidgetCenterEnvironment env;
        env.tunnel = &tunnel;
        env.containerFolder = dir.path();
        env.clock = &clock;
        env.scheduler = &clock;
        env.health = [&] {
            WidgetHealthView h;
            h.hasPolicy = policy;
            h.isProblem = problem;
            h.diagnosisIsNoInternet = noInternet;
            h.level = problem ? WidgetVPNState::Health::Problem : WidgetVPNState::Health::Ok;
            h.caption = QStringLiteral("engine caption");
            return h;
        };
        env.deviceClockWrong = [&] { return clockWrong; };
        WidgetCommandCenter center(env);
        // Writes the file before it returns, so the record can be read without advancing the
        // clock. The argument becomes appRunning in the record.
        center.publishState(true);
        const auto s = WidgetBridge(dir.path()).readState();
        QVERIFY(s);
        QCOMPARE(s->statusText, text);
        QCOMPARE(*s->healthRaw, health);
        QCOMPARE(s->canToggle, canToggle);
        QCOMPARE(s->canChangeServer, configured);
        QCOMPARE(*s->trafficDown,
                 TunnelState(state) == TunnelState::Connected ? QStringLiteral("2.0 KB") : QStringLiteral("0 B"));
        QCOMPARE(s->connectedSince.has_value(), TunnelState(state) == TunnelState::Connected);
    }

    // The engine's policy coming or going and the clock check turning reach the widget with the
    // next turn, not with the next heartbeat a minute later.
    void healthAndClockChangesRepublish_data()
    {
        QTest::addColumn<bool>("policyBefore");
        QTest::addColumn<bool>("clockBefore");
        QTest::addColumn<bool>("policyAfter");
        QTest::addColumn<bool>("clockAfter");
        QTest::addColumn<QString>("textBefore");
        QTest::addColumn<QString>("textAfter");
        // Each row changes one of the two inputs. The problem flag stays set throughout, so the
        // text depends only on whether there is a policy and, if there is, on the clock check.
        QTest::newRow("policy arrives") << false << false << true << false << "Подключено"
                                        << "engine caption";
        QTest::newRow("policy goes") << true << false << false << false << "engine caption"
                                     << "Подключено";
        QTest::newRow("clock goes wrong") << true << false << true << true << "engine caption"
                                          << "Неверные дата и время";
        QTest::newRow("clock right again") << true << true << true << false << "Неверные дата и время"
                                           << "engine caption";
    }
    void healthAndClockChangesRepublish()
    {
        QFETCH(bool, policyBefore);
        QFETCH(bool, clockBefore);
        QFETCH(bool, policyAfter);
        QFETCH(bool, clockAfter);
        QFETCH(QString, textBefore);
        QFETCH(QString, textAfter);
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        platform::ManualClock clock;
        FakeTunnel tunnel;
        tunnel.current = TunnelState::Connected;
        tunnel.date = clock.now();
        // The hooks below capture these locals by reference, so the test can change what the
        // center sees without touching the center. They must be declared before it in order to
        // outlive it.
        bool policy = policyBefore;
        bool clockWrong = clockBefore;
        std::function<void()> changed;
        WidgetCenterEnvironment env;
        env.tunnel = &tunnel;
        env.containerFolder = dir.path();
        env.clock = &clock;
        env.scheduler = &clock;
        env.health = [&] {
            WidgetHealthView h;
            h.hasPolicy = policy;
            h.isProblem = true;
            h.level = WidgetVPNState::Health::Problem;
            h.caption = QStringLiteral("engine caption");
            return h;
        };
        env.deviceClockWrong = [&] { return clockWrong; };
        // Keeps the callback the center hands over, so that calling changed() plays a notice from
        // the engine. start() is what registers it, hence the check right after.
        env.watchHealth = [&](QObject *, std::function<void()> onChange) { changed = std::move(onChange); };
        WidgetCommandCenter center(env);
        center.start();
        QVERIFY(changed);
        // Long enough for the first publish and for the reload request that follows it 500 ms
        // later, so the count taken below has settled.
        clock.advance(std::chrono::seconds(1));
        const auto before = WidgetBridge(dir.path()).readState();
        QCOMPARE(before->statusText, textBefore);
        const int reloads = center.reloadCount();

        // A notice that changes nothing the widget shows publishes nothing.
        clock.advance(std::chrono::seconds(1));
        // The clock was moved on first; otherwise a needless publish would carry the same
        // updatedAt and go unnoticed.
        changed();
        // Advancing by zero runs what is due now, which is the center's next turn, without making
        // anything older.
        clock.advance(std::chrono::milliseconds(0));
        QCOMPARE(WidgetBridge(dir.path()).readState()->updatedAt, before->updatedAt);

        policy = policyAfter;
        clockWrong = clockAfter;
        changed();
        changed(); // coalesced
        clock.advance(std::chrono::milliseconds(0));
        const auto s = WidgetBridge(dir.path()).readState();
        QCOMPARE(s->statusText, textAfter);
        QCOMPARE(s->updatedAt, clock.now());
        // The reload request trails the publish by 500 ms. Two notices in one turn add one to the
        // count, not two.
        clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(center.reloadCount(), reloads + 1);
    }

    void startIsOnceAndChangesCoalesce()
    {
        Rig rig;
        rig.center->start();
        rig.center->start();
        // start() only schedules a reload; the request comes after 500 ms. The second start() must
        // not add another.
        QCOMPARE(rig.center->reloadCount(), 0);
        rig.clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(rig.center->reloadCount(), 1);
        // Two changes in one turn: one publish, one reload request.
        rig.tunnel.configured = false;
        // Assigning the field tells nobody, so the signal is emitted by hand. Tests that only
        // assign to the tunnel call publishState() themselves afterwards.
        emit rig.tunnel.configuredChanged();
        rig.tunnel.setState(TunnelState::Connecting);
        rig.clock.advance(std::chrono::milliseconds(0));
        QCOMPARE(rig.state()->phase, WidgetVPNState::Phase::Connecting);
        // Stops one millisecond short of the delay to pin it from both sides: no request at 499
        // ms, one at 500 ms.
        rig.clock.advance(std::chrono::milliseconds(499));
        QCOMPARE(rig.center->reloadCount(), 1);
        rig.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(rig.center->reloadCount(), 2);
    }

    void heartbeatWritesButReloadsOnlyWhenDue()
    {
        Rig rig;
        rig.center->start();
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.center->reloadCount(), 1);
        const QDateTime first = rig.state()->updatedAt;
        rig.clock.advance(std::chrono::seconds(60));
        QVERIFY(rig.state()->updatedAt > first);
        rig.clock.advance(std::chrono::seconds(180));
        // 241 s have passed since the start, so the last reload is still less than 300 s old. The
        // heartbeats up to here rewrote the file but asked for nothing.
        QCOMPARE(rig.center->reloadCount(), 1);
        // The heartbeat that finds the last reload 300 s old asks for one.
        rig.clock.advance(std::chrono::seconds(61));
        // A due heartbeat does not reload on the spot either; this second covers the 500 ms delay.
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.center->reloadCount(), 2);
    }

    // An idle client (tunnel off, nothing changing) keeps one timer of the widget's: the heartbeat,
    // a minute apart; no retry, publish or reload waits meanwhile.
    void idleCenterKeepsOnlyTheHeartbeat()
    {
        Rig rig;
        rig.center->start();
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.center->reloadCount(), 1);
        QCOMPARE(rig.clock.pendingTimers(), std::size_t(1));
        const QDateTime first = rig.state()->updatedAt;
        // With the second above this makes 59.999 s since the start, one millisecond before the
        // heartbeat, so the file must be untouched.
        rig.clock.advance(std::chrono::milliseconds(58'999));
        QCOMPARE(rig.state()->updatedAt, first);
        rig.clock.advance(std::chrono::milliseconds(1));
        // Exactly 60 s after the first record. The heartbeat sets itself again, which is why one
        // timer is still pending afterwards.
        QCOMPARE(rig.state()->updatedAt, first.addSecs(60));
        QCOMPARE(rig.clock.pendingTimers(), std::size_t(1));
        rig.clock.advance(std::chrono::seconds(60));
        QCOMPARE(rig.state()->updatedAt, first.addSecs(120));
        QCOMPARE(rig.clock.pendingTimers(), std::size_t(1));
        QCOMPARE(rig.center->reloadCount(), 1);
    }

    // The state file, rewritten at every heartbeat, is replaced without waiting for the disk (a
    // wait the idle client paid four times a minute); a command still waits until it is there.
    // Told by the thread's voluntary context switches, where the file system waits for the disk.
    void stateWriteDoesNotWaitForTheDisk()
    {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        const WidgetBridge bridge(dir.path());
        WidgetVPNState state;
        state.statusText = QStringLiteral("Не подключено");
        state.updatedAt = at("2026-03-01T08:30:00Z");
        const WidgetCommand command{WidgetCommand::Kind::Toggle, at("2026-03-01T08:30:00Z"), QStringLiteral("c1"),
                                    std::nullopt};
        // Counts how often the calling thread gave up the processor of its own accord, as it does
        // when it blocks on the disk. RUSAGE_THREAD leaves other threads out, so it must be called
        // on the thread that does the writing.
        const auto switches = [] {
            struct rusage usage {};
            ::getrusage(RUSAGE_THREAD, &usage);
            return long(usage.ru_nvcsw);
        };
        long synced = 0;
        long unsynced = 0;
        // The two kinds of write take turns, so both meet the same load on the disk. Twenty rounds
        // smooth out a single odd wait.
        for (int i = 0; i < 20; ++i) {
            long before = switches();
            QVERIFY(bridge.writeCommand(command));
            synced += switches() - before;
            before = switches();
            QVERIFY(bridge.writeState(state));
            unsynced += switches() - before;
        }
        // Less than two waits per command means that this file system, for instance one held in
        // memory, does not block, and the comparison would say nothing.
        if (synced < 40) QSKIP("a write to this file system does not wait for the disk");
        // State writes may wait less than half as often as commands: with 40 waits for the
        // commands, 19 for the states pass and 20 fail. Some waits are allowed because other
        // causes can block a thread too.
        QVERIFY2(
            unsynced * 2 < synced,
            qPrintable(QStringLiteral("20 state writes waited %1 times, 20 commands %2").arg(unsynced).arg(synced)));
    }

    // A publish always writes the new figures, but a reload is requested only when traffic goes
    // from none to some or back. Each step advances 1 s so that the delayed request is counted
    // before the next change.
    void trafficReloadsOnlyWhenItStartsOrStops()
    {
        Rig rig;
        rig.tunnel.current = TunnelState::Connected;
        rig.tunnel.date = rig.clock.now();
        rig.center->publishState(true);
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.center->reloadCount(), 1);
        rig.tunnel.received = 1024;
        rig.center->publishState(true);
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.center->reloadCount(), 2);
        // From 1 KB to 5 MB traffic was already flowing, so the reload count stays at 2 while the
        // file gets the new figure.
        rig.tunnel.received = 5 * 1024 * 1024;
        rig.center->publishState(true);
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.center->reloadCount(), 2);
        QCOMPARE(*rig.state()->trafficDown, QStringLiteral("5.0 MB"));
    }

    void connectedSinceFallbackHoldsUntilDisconnect()
    {
        Rig rig;
        // Unlike the test above, this one gives the tunnel no connection date, so the center has
        // to supply the start time itself and keep it from one publish to the next.
        rig.tunnel.current = TunnelState::Connected;
        rig.center->publishState(true);
        const QDateTime since = *rig.state()->connectedSince;
        // The center was not started, yet the record gets newer within these 4 s: a publish while
        // connected is followed by further ones. They must not move connectedSince.
        rig.clock.advance(std::chrono::milliseconds(2000));
        rig.clock.advance(std::chrono::milliseconds(2000));
        QCOMPARE(*rig.state()->connectedSince, since);
        QVERIFY(rig.state()->updatedAt > since);
        rig.tunnel.current = TunnelState::Disconnected;
        rig.center->publishState(true);
        QVERIFY(!rig.state()->connectedSince);
        // The file keeps whole seconds, so the second connection has to start clearly later for
        // its time to compare as greater.
        rig.clock.advance(std::chrono::seconds(10));
        rig.tunnel.current = TunnelState::Connected;
        rig.center->publishState(true);
        QVERIFY(*rig.state()->connectedSince > since);
    }

    // A change restarts the 500 ms delay, so changes 400 ms apart would put the reload off for as
    // long as they last. The ceiling ends that 2 s after the first.
    void reloadDebounceHasACeiling()
    {
        Rig rig;
        // Six changes 0.4 s apart: the one at 2.0 s reloads at once, nothing follows it.
        for (int i = 0; i < 6; ++i) {
            // State and traffic flip on every pass, so each publish is a real change that asks for
            // a reload.
            rig.tunnel.received = quint64(i % 2) * 5000;
            rig.tunnel.current = i % 2 ? TunnelState::Connected : TunnelState::Disconnected;
            rig.center->publishState(true);
            // No step after the sixth publish: the clock stands at 5 * 400 ms = 2.0 s when the
            // count is read.
            if (i < 5) rig.clock.advance(std::chrono::milliseconds(400));
        }
        QCOMPARE(rig.center->reloadCount(), 1);
        rig.clock.advance(std::chrono::seconds(5));
        QCOMPARE(rig.center->reloadCount(), 1);
    }

    // The first publish leaves a delayed reload waiting. The one with false must ask at once,
    // since an app that is quitting will not be there for its timers, and must cancel the waiting
    // one: the count is still 1 five seconds later.
    void terminationReloadsAtOnce()
    {
        Rig rig;
        rig.center->publishState(true);
        rig.center->publishState(false);
        QCOMPARE(rig.center->reloadCount(), 1);
        QCOMPARE(rig.state()->appRunning, std::optional<bool>(false));
        rig.clock.advance(std::chrono::seconds(5));
        QCOMPARE(rig.center->reloadCount(), 1);
    }

    void commandsByAgeIdAndToken_data()
    {
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<bool>("userAgrees");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("confirmations");
        // The limit includes 3.0 s itself; the next row, a little older, is dropped without a
        // question to the user.
        QTest::newRow("3.0 s old, token") << 3000 << true << true << QStringList{"disconnect"} << QStringList{};
        QTest::newRow("3.1 s old") << 3100 << true << true << QStringList{} << QStringList{};
        // Only old commands are refused. One issued 5 s ahead has a negative age and passes the
        // limit.
        QTest::newRow("from the future") << -5000 << true << true << QStringList{"disconnect"} << QStringList{};
        QTest::newRow("no token, user agrees")
            << 0 << false << true << QStringList{"disconnect"} << QStringList{"disconnect"};
        QTest::newRow("no token, user refuses") << 0 << false << false << QStringList{} << QStringList{"disconnect"};
    }
    void commandsByAgeIdAndToken()
    {
        QFETCH(int, ageMs);
        QFETCH(bool, withToken);
        QFETCH(bool, userAgrees);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, confirmations);
        Rig rig;
        rig.userAgrees = userAgrees;
        rig.tunnel.current = TunnelState::Connected;
        rig.writeCommand(WidgetCommand::Kind::Toggle, rig.clock.now().addMSecs(-ageMs), QStringLiteral("c1"),
                         withToken);
        // Called directly, so neither start() nor the notification is needed.
        rig.center->processPendingCommand();
        spin();
        QCOMPARE(rig.tunnel.calls, calls);
        QCOMPARE(rig.confirmations, confirmations);
        // The file goes in every row, whether the command was carried out, too old or refused, so
        // it is not taken up again at the next look.
        QVERIFY(!rig.bridge().readCommand());
    }

    void sameIdTwiceActsOnceAndTheMemoryIsBounded()
    {
        Rig rig;
        rig.tunnel.current = TunnelState::Connecting; // toggles change nothing, only count
        // All 33 ids differ and the clock stands still, yet each one acts: change-server commands
        // are not held back by the pause that applies to toggles.
        for (int i = 0; i < 33; ++i) {
            rig.writeCommand(WidgetCommand::Kind::ChangeServer, rig.clock.now(), QStringLiteral("id%1").arg(i));
            rig.center->processPendingCommand();
        }
        QCOMPARE(rig.changeServerPosts, 33);
        // The 33rd insertion emptied the set: "id0" is new again.
        rig.writeCommand(WidgetCommand::Kind::ChangeServer, rig.clock.now(), QStringLiteral("id0"));
        rig.center->processPendingCommand();
        QCOMPARE(rig.changeServerPosts, 34);
        // Handling "id0" put it back into the emptied set, so this repeat is recognised and posts
        // nothing. Its file is still removed.
        rig.writeCommand(WidgetCommand::Kind::ChangeServer, rig.clock.now(), QStringLiteral("id0"));
        rig.center->processPendingCommand();
        QCOMPARE(rig.changeServerPosts, 34);
        QVERIFY(!rig.bridge().readCommand());
    }

    void unreadableCommandStays()
    {
        Rig rig;
        QFile f(rig.dir.path() + "/widget-command.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // JSON cut off in the middle does not decode. Unlike a command that is too old or a
        // repeat, it is left in place.
        f.write("{\"kind\":");
        f.close();
        rig.center->processPendingCommand();
        QVERIFY(QFileInfo::exists(f.fileName()));
    }

    // Toggles need 2 s between them, counted from the last one that acted. "a" acts at 0 s, "b" at
    // 1 s is ignored, and "c" at 2 s acts although "b" came only 1 s before it.
    void toggleGuardAndStates()
    {
        Rig rig;
        rig.tunnel.current = TunnelState::Connected;
        // Every call needs a new id; a repeated one would be dropped as a duplicate and hide what
        // the pause does.
        auto toggle = [&rig](const char *id) {
            rig.writeCommand(WidgetCommand::Kind::Toggle, rig.clock.now(), QString::fromLatin1(id));
            rig.center->processPendingCommand();
            spin();
        };
        toggle("a");
        rig.clock.advance(std::chrono::milliseconds(1000));
        toggle("b");
        QCOMPARE(rig.tunnel.calls, QStringList{"disconnect"});
        rig.tunnel.current = TunnelState::Disconnected;
        rig.clock.advance(std::chrono::milliseconds(1000));
        toggle("c");
        QCOMPARE(rig.tunnel.calls, (QStringList{"disconnect", "connect"}));

        // Not configured: the window opens instead.
        rig.tunnel.configured = false;
        // The window must be out of sight for a show to be counted. The step of 2 s after it takes
        // "d" past the pause, so the missing configuration is the only thing that stops the
        // toggle.
        rig.window.presence = ui::MainWindowState::Hidden;
        rig.clock.advance(std::chrono::milliseconds(2000));
        toggle("d");
        QCOMPARE(rig.tunnel.calls.size(), 2);
        QCOMPARE(rig.window.shows, 1);
    }

    void changeServerLeavesAnOpenWindowAlone()
    {
        Rig rig;
        rig.writeCommand(WidgetCommand::Kind::ChangeServer, rig.clock.now(), QStringLiteral("s"));
        rig.center->processPendingCommand();
        QCOMPARE(rig.window.shows, 0);
        QCOMPARE(rig.changeServerPosts, 1);
        // The mark is read through a static call and is not part of the Rig. It shows that a
        // change-server command leaves a trace for whoever asks within the next 10 s.
        QVERIFY(home::RecentOpenMark::consumeWithin10s(rig.clock.now()));
        // With no window at all the same command has to show one; in the first half the window was
        // already there and was left alone.
        rig.window.presence = ui::MainWindowState::None;
        rig.writeCommand(WidgetCommand::Kind::ChangeServer, rig.clock.now(), QStringLiteral("s2"));
        rig.center->processPendingCommand();
        QCOMPARE(rig.window.shows, 1);
    }

    void commandNotificationTriggersAPickUp()
    {
        Rig rig;
        rig.tunnel.current = TunnelState::Connected;
        rig.center->start();
        rig.writeCommand(WidgetCommand::Kind::Toggle, rig.clock.now(), QStringLiteral("n"));
        // The notification carries no command, only the hint to look, so the file has to be
        // written before it is posted.
        rig.darwin.post(QLatin1String(WidgetBridge::kCommandNotification));
        spin();
        QCOMPARE(rig.tunnel.calls, QStringList{"disconnect"});
        // A command file that appears without the notification is picked up all the same.
        rig.clock.advance(std::chrono::seconds(2));
        rig.writeCommand(WidgetCommand::Kind::Toggle, rig.clock.now(), QStringLiteral("p"));
        // Waits in real time with the event loop running: the manual clock stands still here, so
        // this pick-up does not depend on it.
        QTRY_COMPARE(rig.tunnel.calls.size(), 2);
    }

    void widgetLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("sinceStartS");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("shows");
        QTest::addColumn<int>("serverChanges");
        QTest::addColumn<QStringList>("confirmations");
        QTest::newRow("open") << "velmora://widget/open" << false << 0 << true << QStringList{} << 1 << 0
                              << QStringList{};
        // A path that is not known still counts as handled and opens the window. Another host, as
        // in the next row, is not handled at all and has no effect.
        QTest::newRow("unknown path") << "velmora://widget/what" << false << 0 << true << QStringList{} << 1 << 0
                                      << QStringList{};
        QTest::newRow("other host") << "velmora://widgetx/open" << false << 0 << false << QStringList{} << 0 << 0
                                    << QStringList{};
        QTest::newRow("connect, trusted")
            << "velmora://widget/connect" << true << 0 << true << QStringList{"connect"} << 0 << 0 << QStringList{};
        QTest::newRow("connect, asks") << "velmora://widget/connect" << false << 0 << true << QStringList{"connect"}
                                       << 0 << 0 << QStringList{"connect"};
        // The link is accepted but there is nothing to disconnect, so the tunnel gets no call.
        QTest::newRow("disconnect while off")
            << "velmora://widget/disconnect" << true << 0 << true << QStringList{} << 0 << 0 << QStringList{};
        // At 5 s after the start the link only shows the window; at 15 s, in the next row, it
        // posts the change request and leaves the window alone.
        QTest::newRow("change server early")
            << "velmora://widget/change-server" << true << 5 << true << QStringList{} << 1 << 0 << QStringList{};
        QTest::newRow("change server later")
            << "velmora://widget/change-server" << true << 15 << true << QStringList{} << 0 << 1 << QStringList{};
        QTest::newRow("change server, asks") << "velmora://widget/change-server" << false << 15 << true << QStringList{}
                                             << 0 << 1 << QStringList{"change-server"};
    }
    void widgetLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        QFETCH(int, sinceStartS);
        QFETCH(bool, handled);
        QFETCH(QStringList, calls);
        QFETCH(int, shows);
        QFETCH(int, serverChanges);
        QFETCH(QStringList, confirmations);
        Rig rig;
        rig.center->start();
        rig.clock.advance(std::chrono::seconds(sinceStartS));
        // The return value tells whether the link was meant for the widget, not whether anything
        // was done.
        QCOMPARE(rig.center->handleWidgetURL(QUrl(url), trusted), handled);
        spin();
        QCOMPARE(rig.tunnel.calls, calls);
        QCOMPARE(rig.window.shows, shows);
        QCOMPARE(rig.changeServerPosts, serverChanges);
        QCOMPARE(rig.confirmations, confirmations);
    }

    void connectLinkWaitsForTheProfile()
    {
        Rig rig;
        // The profile never becomes ready in the first half, so the connect that comes in the end
        // is the center giving up the wait, not the profile arriving.
        rig.tunnel.ready = false;
        rig.tunnel.status = VPNStatus::Invalid;
        rig.center->handleWidgetURL(QUrl("velmora://widget/connect"), true);
        spin();
        // 39 steps of 250 ms make 9.75 s without a call. The fortieth, further down, reaches 10 s
        // and the connect goes out. Small steps let a retry that sets itself again come due each
        // time.
        for (int i = 0; i < 39; ++i)
            rig.clock.advance(std::chrono::milliseconds(250));
        spin();
        QVERIFY(rig.tunnel.calls.isEmpty());
        rig.clock.advance(std::chrono::milliseconds(250));
        spin();
        QCOMPARE(rig.tunnel.calls, QStringList{"connect"});

        // The disconnect link acts on a reasserting tunnel.
        rig.tunnel.ready = true;
        // Reasserting is neither connected nor disconnected, but the tunnel still exists, so the
        // link has to end it.
        rig.tunnel.status = VPNStatus::Reasserting;
        rig.center->handleWidgetURL(QUrl("velmora://widget/disconnect"), true);
        spin();
        QCOMPARE(rig.tunnel.calls, (QStringList{"connect", "disconnect"}));
    }

    void urlActions_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QList<int>>("gapsMs");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("disconnects");
        QTest::addColumn<int>("confirmations");
        QTest::newRow("velmora disconnect") << QStringList{"velmora://disconnect"} << QList<int>{0} << true << 1 << 0;
        QTest::newRow("zelvane disconnect") << QStringList{"zelvane://disconnect"} << QList<int>{0} << true << 1 << 0;
        QTest::newRow("asks without token") << QStringList{"zelvane://disconnect"} << QList<int>{0} << false << 1 << 1;
        // The gap is the wait before the link at the same position. The same link 999 ms later is
        // dropped; at 1000 ms, in the next row, it acts again.
        QTest::newRow("repeat within 1 s")
            << QStringList{"velmora://disconnect", "velmora://disconnect"} << QList<int>{0, 999} << true << 1 << 0;
        QTest::newRow("repeat after 1 s")
            << QStringList{"velmora://disconnect", "velmora://disconnect"} << QList<int>{0, 1000} << true << 2 << 0;
        // Only the latest link is remembered. The one in between replaces it, so the second
        // disconnect acts only 200 ms after the first.
        QTest::newRow("other url resets the window")
            << QStringList{"velmora://disconnect", "velmora://nothing", "velmora://disconnect"}
            << QList<int>{0, 100, 100} << true << 2 << 0;
        // Without the two slashes "disconnect" is the path and the host is empty, so no action
        // matches.
        QTest::newRow("no host") << QStringList{"velmora:disconnect"} << QList<int>{0} << true << 0 << 0;
        QTest::newRow("zelvane connect") << QStringList{"zelvane://connect"} << QList<int>{0} << true << 0 << 0;
        QTest::newRow("zelvane widget") << QStringList{"zelvane://widget/disconnect"} << QList<int>{0} << true << 0
                                        << 0;
        QTest::newRow("other scheme") << QStringList{"https://disconnect"} << QList<int>{0} << true << 0 << 0;
    }
    // The fake tunnel is not connected, yet these links still reach it with a disconnect: this
    // path does not look at the state first, unlike the widget's own disconnect link.
    void urlActions()
    {
        QFETCH(QStringList, urls);
        QFETCH(QList<int>, gapsMs);
        QFETCH(bool, withToken);
        QFETCH(int, disconnects);
        QFETCH(int, confirmations);
        Rig rig;
        int asked = 0;
        int posted = 0;
        rig.hub.observe(home::vpnDisconnectedViaDynamicIsland, nullptr, [&posted](const QVariantMap &) { ++posted; });
        UrlActionsEnvironment env;
        env.tunnel = &rig.tunnel;
        env.widgets = rig.center.get();
        env.clock = &rig.clock;
        env.notifications = &rig.hub;
        env.confirm = [&asked](QString, std::function<void()> run) {
            ++asked;
            run();
        };
        UrlActions actions(env);
        for (int i = 0; i < urls.size(); ++i) {
            // Reads one gap per link, so both lists of a row must have the same length.
            rig.clock.advance(std::chrono::milliseconds(gapsMs[i]));
            QUrl url(urls[i]);
            if (withToken) url.setQuery(QStringLiteral("token=") + rig.token());
            actions.handleURL(url);
        }
        spin();
        QCOMPARE(rig.tunnel.calls.count(QStringLiteral("disconnect")), disconnects);
        // Each disconnect made on this path also posts the notification once.
        QCOMPARE(posted, disconnects);
        QCOMPARE(asked, confirmations);
    }

    void widgetLinkGoesToTheBridge()
    {
        Rig rig;
        int posted = 0;
        rig.hub.observe(home::vpnDisconnectedViaDynamicIsland, nullptr, [&posted](const QVariantMap &) { ++posted; });
        // The widget's disconnect link checks the status and would do nothing without this line.
        rig.tunnel.status = VPNStatus::Connected;
        // The empty last member is the confirm hook. With nobody to ask, a link without a valid
        // token must be refused and not carried out.
        UrlActions actions({&rig.tunnel, rig.center.get(), &rig.clock, &rig.hub, {}});
        // Twice in one list: acts once. A wrong token is no token: refused without a confirm hook.
        actions.handleURLs({QUrl("velmora://widget/disconnect?token=" + rig.token()),
                            QUrl("velmora://widget/disconnect?token=" + rig.token())});
        actions.handleURL(QUrl("velmora://disconnect?token=00"));
        spin();
        QCOMPARE(rig.tunnel.calls, QStringList{"disconnect"});
        // The one disconnect went through the command center, which does not post this
        // notification; a count of 1 would mean UrlActions had handled the link itself.
        QCOMPARE(posted, 0);
    }
};

QTEST_GUILESS_MAIN(TestWidget)
#include "tst_widget.moc"
