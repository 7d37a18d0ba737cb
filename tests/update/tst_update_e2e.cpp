// The update end to end against the service stand-in: the feed, the signed package and the
// direct download are served over https; the package is installed into a test install folder.

#include "support/servicestandin.h"
#include "support/trickleclock.h"
#include "platform/http/requestlimits.h"
#include "packagefixture.h"

#include "platform/http/networktransport.h"
#include "platform/queue/serialqueue.h"
#include "update/appupdater.h"
#include "update/feedupdater.h"

#include <QTest>

#include <cerrno>

using update::AppUpdater;
using update::AppUpdateState;
Q_DECLARE_METATYPE(AppUpdateState)

namespace {

// Builds a feed of three items around the one under test. The values go in through one arg() call,
// so a percent sign inside one of them is not taken as a placeholder again. With version 3.2.0 the
// middle item points to /linux/Velmora-3.2.0.update, which is the path a test has to serve. The
// 2.9.0 item is older than the installed 3.0.0, and the beta item carries the highest number, so
// an updater that ignored channels would offer 9.0.0.
QByteArray feed(const QString &origin, const QString &version, const QString &extra = {})
{
    // Single quotes stand for double quotes.
    return QString::fromUtf8(
               "<?xml version='1.0' encoding='utf-8'?>\n"
               "<rss version='2.0' xmlns:velmora='https://velmora.com/xml/update'>\n"
               "<channel><title>Velmora</title>\n"
               "<item><title>Old</title><velmora:version>2.9.0</velmora:version>\n"
               "<enclosure url='%1/linux/old.update' length='10'/></item>\n"
               "<item><title>New</title><velmora:version>%2</velmora:version>"
               "<velmora:displayVersion>%2</velmora:displayVersion>%3\n"
               "<description><![CDATA[<ul><li>Быстрее</li></ul>]]></description>\n"
               "<enclosure url='%1/linux/Velmora-%2.update' length='100' type='application/octet-stream'/></item>\n"
               "<item><title>Beta</title><velmora:version>9.0.0</velmora:version><velmora:channel>beta</"
               "velmora:channel>\n"
               "<enclosure url='%1/linux/beta.update' length='10'/></item>\n"
               "</channel></rss>")
        .arg(origin, version, extra)
        .toUtf8();
}

struct Setup {
    ServiceStandin standin;
    InstallFolder folder;
    SigningKey key = SigningKey::make();
    std::unique_ptr<platform::http::NetworkTransport> transport;
    std::unique_ptr<platform::ThreadQueue> worker;
    std::unique_ptr<update::FeedUpdater> framework;
    std::unique_ptr<AppUpdater> updater;
    QStringList toasts;
    int relaunches = 0;
    std::function<bool(const QString &, const QString &)> exchange;
    // Stands in for the installer's writes while it unpacks (write(2) when empty).
    update::WriteStep write;
    // The transfers' wait limits run on this clock and scheduler when set.
    platform::ManualClock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;

    bool start()
    {
        if (!standin.start()) return false;
        platform::http::NetworkTransport::Options t;
        t.extraCaFile = standin.caPath();
        t.scheduler = scheduler;
        t.clock = clock;
        transport = std::make_unique<platform::http::NetworkTransport>(t);
        worker = std::make_unique<platform::ThreadQueue>(QStringLiteral("update-install"));
        update::FeedUpdater::Options f;
        f.transport = transport.get();
        f.currentVersion = QStringLiteral("3.0.0");
        f.downloadFolder = folder.tmp.filePath("downloads");
        // Only this setup's public key is handed over, so a package signed with a second
        // SigningKey::make() key counts as foreign.
        f.installer = folder.options({key.publicKey});
        // The wrapper reads the member at the moment of the swap, so a test can make swaps fail
        // after start(). With no replacement set, the real folder exchange runs.
        f.installer.exchange = [this](const QString &a, const QString &b) {
            return exchange ? exchange(a, b) : update::ArchiveInstaller::exchangeFolders(a, b);
        };
        f.installer.write = write;
        // The direct route gets the same queue below as its installQueue, so installs from either
        // route go through one worker.
        f.worker = worker.get();
        f.automaticChecks = false;
        // Counting in place of a real restart keeps the test process alive and lets a test see how
        // often the restart was asked for.
        f.relaunch = [this] { ++relaunches; };
        framework = std::make_unique<update::FeedUpdater>(f);
        AppUpdater::Environment env;
        env.framework = framework.get();
        env.builtInFeedUrl = standin.url("/linux/appcast.xml");
        env.toast = [this](const QString &text, bool error) { toasts << (error ? "error: " : "ok: ") + text; };
        env.transport = transport.get();
        env.downloadFolder = f.downloadFolder;
        env.installQueue = worker.get();
        // The direct route installs with a copy of the same options, so the same key, folder and
        // swap wrapper apply to it. A new installer is made for each package.
        env.installArchive = [installer = f.installer](const QString &path) {
            return update::ArchiveInstaller(installer).install(path);
        };
        env.relaunch = [this] { ++relaunches; };
        updater = std::make_unique<AppUpdater>(env);
        updater->start();
        return true;
    }
    // Ends the users before what they use: the app updater points to the other three objects, the
    // feed updater to the worker and the transport. The pointers are declared in a fitting order,
    // but toasts, relaunches and exchange are declared after them and would, without these resets,
    // be destroyed while callbacks could still reach them.
    ~Setup()
    {
        updater.reset();
        framework.reset();
        worker.reset();
    }

    // `paced`: the body goes a byte at each beat of the TrickleClock that paces the stand-in.
    void serve(const QString &path, const QByteArray &body, int status = 200, bool paced = false)
    {
        // Package bytes are not text, so the body travels as base64 inside the command's string
        // value.
        standin.command({{"cmd", "script"},
                         {"path", path},
                         {"status", status},
                         {"body_base64", QString::fromLatin1(body.toBase64())},
                         {"paced", paced},
                         {"times", -1}});
    }
};

} // namespace

class TestUpdateE2E : public QObject {
    Q_OBJECT
private slots:
    void feedDownloadVerifyExtractInstall()
    {
        Setup s;
        QVERIFY(s.start());
        s.serve("/linux/appcast.xml", feed(s.standin.origin(), "3.2.0"));
        s.serve("/linux/Velmora-3.2.0.update", signedPackage(releaseTar("new"), s.key));
        // The check is asked for only once the updater accepts one. The same wait after a failure
        // or a postponement shows that the cycle has ended.
        QTRY_VERIFY(s.updater->canCheck());
        // Keeps a kind only when it differs from the last one. Progress may change the state many
        // times within one kind, but Downloading, Downloading, Extracting is stored as
        // Downloading, Extracting, so the order can be compared exactly.
        QList<AppUpdateState::Kind> seen;
        connect(s.updater.get(), &AppUpdater::stateChanged, this, [&] {
            if (seen.isEmpty() || seen.last() != s.updater->state().kind) seen << s.updater->state().kind;
        });
        s.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(s.updater->state(), AppUpdateState::readyToInstall("3.2.0"), 15000);
        using K = AppUpdateState::Kind;
        QCOMPARE(seen, (QList<K>{K::Checking, K::Downloading, K::Extracting, K::ReadyToInstall}));
        QCOMPARE(s.updater->releaseNotes(), std::optional<QString>("\u2022 Быстрее"));
        QCOMPARE(s.folder.programBytes(), QByteArray("old")); // nothing replaced before the go-ahead
        s.updater->installAvailableUpdate();
        // Compared without waiting: the state has to be Installing by the time the call returns,
        // while the swap itself is awaited through the relaunch count.
        QCOMPARE(s.updater->state(), AppUpdateState::installing());
        QTRY_COMPARE(s.relaunches, 1);
        QCOMPARE(s.folder.programBytes(), QByteArray("new"));
        QCOMPARE(QDir(s.folder.tmp.filePath("downloads")).entryList(QDir::Files), QStringList());
    }

    void postponedUpdateIsInstalledFromItsStagedCopy()
    {
        Setup s;
        QVERIFY(s.start());
        s.serve("/linux/appcast.xml", feed(s.standin.origin(), "3.2.0"));
        s.serve("/linux/Velmora-3.2.0.update", signedPackage(releaseTar("new"), s.key));
        QTRY_VERIFY(s.updater->canCheck());
        s.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(s.updater->state().kind, AppUpdateState::Kind::ReadyToInstall, 15000);
        s.updater->postponeUpdate();
        QTRY_VERIFY(s.updater->canCheck());
        // Clears the counts of the first round, so that the zero hits below speak of the second
        // check alone.
        s.standin.command({{"cmd", "reset_hits"}});
        s.updater->checkForUpdates();
        QTRY_COMPARE(s.updater->state(), AppUpdateState::readyToInstall("3.2.0"));
        QCOMPARE(s.standin.hits("/linux/Velmora-3.2.0.update"), 0); // not downloaded again
        s.updater->installAvailableUpdate();
        QTRY_COMPARE(s.relaunches, 1);
        QCOMPARE(s.folder.programBytes(), QByteArray("new"));
    }

    // Each failure of the update component reaches the user as its text, and the old program stays.
    void failuresReachTheUser_data()
    {
        // The scenario is a key that the test compares literally in several places; a key it does
        // not know would run as a plain good update to 3.2.0.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("state"); // the failure text, or "toast: ..." for a user check
        QTest::newRow("feed fails (1002)") << "feed 500"
                                           << "toast: Нет связи с сервером обновлений";
        QTest::newRow("not a feed (1002)") << "feed garbage"
                                           << "toast: Нет связи с сервером обновлений";
        QTest::newRow("nothing newer (1001)") << "old feed"
                                              << "ok: У вас последняя версия";
        QTest::newRow("package missing (2001)") << "package 404"
                                                << "Нет связи с сервером обновлений";
        QTest::newRow("foreign signature (3002)") << "foreign key"
                                                  << "Файл обновления повреждён";
        QTest::newRow("damaged archive (3001)") << "damaged"
                                                << "Файл обновления повреждён";
        QTest::newRow("folder cannot be replaced (1003)")
            << "no marker"
            << "Эту копию Velmora нельзя обновить на месте — установите новую версию";
        QTest::newRow("disk full while unpacking (1003)") << "disk full"
                                                          << "Не удалось установить обновление (нет места на диске)";
        QTest::newRow("swap fails (4005)") << "swap fails"
                                           << "Не удалось обновить";
        QTest::newRow("information only") << "info"
                                          << "Обновление доступно на сайте";
    }
    void failuresReachTheUser()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, state);
        Setup s;
        // Has to come before start(), which copies the step. Each write returns the error code for
        // a full disk and stores nothing, so unpacking cannot get past its first write.
        if (scenario == "disk full") s.write = [](int, QByteArrayView) { return ENOSPC; };
        QVERIFY(s.start());
        const QString origin = s.standin.origin();
        s.serve("/linux/appcast.xml",
                scenario == "feed garbage" ? QByteArray("<html>")
                : scenario == "old feed"   ? feed(origin, "2.0.0")
                : scenario == "info"       ? feed(origin, "3.2.0", "<velmora:informationOnly/>")
                                           : feed(origin, "3.2.0"),
                scenario == "feed 500" ? 500 : 200);
        const SigningKey other = SigningKey::make();
        // The damaged package is 4096 letters x under the right signature, so it gets past the key
        // check and fails as an archive. The foreign one is the reverse, a good archive under a
        // key the updater was not given.
        const QByteArray package = scenario == "foreign key" ? signedPackage(releaseTar("new"), other)
                                   : scenario == "damaged"   ? signedPackage(QByteArray(4096, 'x'), s.key)
                                                             : signedPackage(releaseTar("new"), s.key);
        s.serve("/linux/Velmora-3.2.0.update", package, scenario == "package 404" ? 404 : 200);
        QTRY_VERIFY(s.updater->canCheck());
        // Without its marker file the folder is one that the installer will not replace. The
        // package itself is good, so the refusal comes from the folder alone.
        if (scenario == "no marker") QFile::remove(s.folder.program + "/" + update::ArchiveInstaller::kMarker);
        if (scenario == "swap fails") s.exchange = [](const QString &, const QString &) { return false; };

        s.updater->checkForUpdates();
        if (state.startsWith("toast: ") || state.startsWith("ok: ")) {
            // These outcomes of a user check are told by a toast, not by a state. The prefix
            // "toast: " is 7 characters long and is swapped for the "error: " that the recorder
            // writes, while an "ok: " text is already in its final form.
            const QString toast = state.startsWith("ok: ") ? state : "error: " + state.mid(7);
            QTRY_COMPARE_WITH_TIMEOUT(s.toasts, QStringList{toast}, 15000);
        } else {
            // The swap runs only at the go-ahead, so this scenario first has to reach
            // ReadyToInstall; the others fail before that point.
            if (scenario == "swap fails") {
                QTRY_COMPARE_WITH_TIMEOUT(s.updater->state().kind, AppUpdateState::Kind::ReadyToInstall, 15000);
                s.updater->installAvailableUpdate();
            }
            QTRY_COMPARE_WITH_TIMEOUT(s.updater->state(), AppUpdateState::failed(state), 15000);
        }
        QTRY_VERIFY(s.updater->canCheck()); // the cycle ended
        QCOMPARE(s.relaunches, 0);
        QCOMPARE(s.folder.programBytes(), QByteArray("old"));
    }

    void directPackageUpdate_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedByUs");
        QTest::addColumn<QString>("failure");
        QTest::newRow("installed") << 200 << true << "";
        QTest::newRow("server error") << 503 << true << "Сервер обновлений недоступен";
        QTest::newRow("foreign signer") << 200 << false << "Файл подписан не нами — установка отменена";
    }
    void directPackageUpdate()
    {
        QFETCH(int, status);
        QFETCH(bool, signedByUs);
        QFETCH(QString, failure);
        Setup s;
        QVERIFY(s.start());
        const SigningKey other = SigningKey::make();
        s.serve("/linux/direct.update", signedPackage(releaseTar("direct"), signedByUs ? s.key : other), status);
        // This route takes its address from the offer and needs no feed, so none is served and no
        // check is awaited.
        s.updater->configureMsiUpdate("3.3", "Вышла новая версия", "", "Обновить", false,
                                      s.standin.url("/linux/direct.update"), "", {});
        s.updater->startMsiUpdate();
        if (failure.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(s.relaunches, 1, 15000);
            QCOMPARE(s.updater->state(), AppUpdateState::installing());
            QCOMPARE(s.folder.programBytes(), QByteArray("direct"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(s.updater->state(), AppUpdateState::failed(failure), 15000);
            QCOMPARE(s.folder.programBytes(), QByteArray("old"));
        }
        QCOMPARE(QDir(s.folder.tmp.filePath("downloads")).entryList(QDir::Files), QStringList());
    }

    // A server that sends a byte every 5 s: the feed ends within its limit, a package download
    // (by the update component or directly) once it has moved too little in 30 s, not after the
    // 18 hours its size once allowed, nor after a whole-transfer limit of a few minutes.
    void trickledTransfersEndInTime_data()
    {
        QTest::addColumn<QString>("trickled"); // "feed", "package" or "direct"
        QTest::addColumn<QString>("failure");  // "toast: ..." for the user's check, or the failed state
        QTest::addColumn<qint64>("withinMs");
        const qint64 feedLimit = platform::http::limits::kUpdateFeed.total.count();
        // The slow-progress window, and room for the feed and the connection before it.
        const qint64 packageLimit = 5 * 60 * 1000;
        QTest::newRow("feed") << "feed"
                              << "toast: Нет связи с сервером обновлений" << feedLimit;
        QTest::newRow("package") << "package"
                                 << "Нет связи с сервером обновлений" << packageLimit;
        QTest::newRow("direct package") << "direct" << QString::fromUtf8(update::UpdateText::kDownloadFailed)
                                        << packageLimit;
    }
    void trickledTransfersEndInTime()
    {
        QFETCH(QString, trickled);
        QFETCH(QString, failure);
        QFETCH(qint64, withinMs);
        // Declared before the setup so that it is destroyed after it: the transport is given
        // pointers to this clock and scheduler.
        TrickleClock time(std::chrono::seconds(5));
        Setup s;
        s.clock = &time.clock();
        s.scheduler = &time.transfers();
        time.pace(s.standin);
        QVERIFY(s.start());
        // Only the transfer under test is slow. In the package rows the feed is not paced, so the
        // time measured belongs to the package.
        const bool feedTrickles = trickled == "feed";
        s.serve("/linux/appcast.xml", feed(s.standin.origin(), "3.2.0"), 200, feedTrickles);
        const QByteArray package = signedPackage(releaseTar("new"), s.key);
        s.serve("/linux/Velmora-3.2.0.update", package, 200, !feedTrickles);
        s.serve("/linux/direct.update", package, 200, !feedTrickles);
        QTRY_VERIFY(s.updater->canCheck());

        std::optional<std::chrono::nanoseconds> endedAt;
        std::optional<std::chrono::nanoseconds> bytesAt; // the package's first bytes were told
        // Stores the first moment of each event, in the time of the trickle clock; later calls
        // leave a set value alone. Bytes count only when received is above zero, since Downloading
        // may be entered before any arrive.
        auto note = [&] {
            const AppUpdateState &state = s.updater->state();
            if (!bytesAt && state.kind == AppUpdateState::Kind::Downloading && state.received > 0)
                bytesAt = time.clock().continuous();
            if (!endedAt && (s.toasts.size() > 0 || state.kind == AppUpdateState::Kind::Failed))
                endedAt = time.clock().continuous();
        };
        connect(s.updater.get(), &AppUpdater::stateChanged, this, note);
        const auto from = time.clock().continuous();
        if (trickled == "direct") {
            s.updater->configureMsiUpdate("3.3", "Вышла новая версия", "", "Обновить", false,
                                          s.standin.url("/linux/direct.update"), "", {});
            s.updater->startMsiUpdate();
        } else {
            s.updater->checkForUpdates();
        }
        // The comma expression takes a note at each poll as well, because a toast need not come
        // with a state change. The 30 seconds are real time, whereas the measured moments are on
        // the trickle clock, which can cover minutes in that span.
        QTRY_VERIFY_WITH_TIMEOUT((note(), endedAt.has_value()), 30'000);
        if (failure.startsWith("toast: "))
            QCOMPARE(s.toasts, QStringList{"error: " + failure.mid(7)});
        else
            QVERIFY2(s.updater->state() == AppUpdateState::failed(failure),
                     qPrintable(QStringLiteral("state %1: \"%2\"; toasts: %3")
                                    .arg(int(s.updater->state().kind))
                                    .arg(s.updater->state().message, s.toasts.join(QStringLiteral(" | ")))));
        const auto took = std::chrono::duration_cast<platform::Duration>(*endedAt - from);
        // The slack of four beats is 20 s of clock time, so a package row passes up to 300 s + 20
        // s.
        QVERIFY2(took.count() <= withinMs + 4 * time.step().count(),
                 qPrintable(QStringLiteral("%1 s").arg(took.count() / 1000)));
        if (trickled != "feed") {
            // Counted from the package's first bytes, so the feed and the connection's set-up are
            // left out: the slow-progress window and the few turns of the event loop that bring
            // the end here. A whole-transfer limit alone (the
            // transport's two minutes) ends it well after that.
            QVERIFY2(bytesAt, "no bytes of the package were told");
            const auto moving = std::chrono::duration_cast<platform::Duration>(*endedAt - *bytesAt);
            // With the 30 s window and 5 s beats, the end has to come within 50 s of the first
            // bytes.
            QVERIFY2(moving <= platform::http::Request::kSlowProgressWindow + 4 * time.step(),
                     qPrintable(QStringLiteral("%1 s after its first bytes").arg(moving.count() / 1000)));
        }
        QCOMPARE(s.folder.programBytes(), QByteArray("old"));
        QCOMPARE(QDir(s.folder.tmp.filePath("downloads")).entryList(QDir::Files), QStringList());
    }
};

// Runs the tests with an event loop but no display. The moc file is included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestUpdateE2E)
#include "tst_update_e2e.moc"
