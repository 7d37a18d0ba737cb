#include "fakes.h"
#include "testing/manualclock.h"

#include "platform/clock/clock.h"
#include "update/appupdater.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <csignal>

using update::AppUpdater;
using update::AppUpdateState;
using update::UpdateChoice;
using update::UpdateError;
namespace Code = update::UpdateErrorCode;
// Lets AppUpdateState be a data column, whose values QTest stores and fetches by meta type. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AppUpdateState)

namespace {

// The updater is the last member, so it is destroyed first, and the lists and fakes its callbacks
// reach outlive it. The callbacks read vpnUp, domain, installResult and packageManaged when they
// are called, so a test may change these after construction.
struct Harness {
    FakeFramework framework;
    FakeTransport transport;
    platform::ManualClock clock;
    QTemporaryDir tmp;
    QString domain = "https://mirror.example/";
    bool vpnUp = false;
    QList<std::function<void()>> confirmations;
    QStringList toasts;
    QList<QUrl> opened;
    QStringList installedPaths;
    // Empty means that the install succeeded; a text is the reason it was refused and becomes the
    // failure shown to the user.
    std::optional<QString> installResult;
    // Set: the copy belongs to the package manager.
    std::optional<QString> packageManaged;
    int relaunches = 0;
    QList<UpdateChoice> replies;
    std::unique_ptr<AppUpdater> updater;

    Harness()
    {
        AppUpdater::Environment env;
        env.framework = &framework;
        env.builtInFeedUrl = "https://updates.example/linux/appcast.xml";
        env.mainDomain = [this] { return domain; };
        env.betaMarkerPath = tmp.filePath("beta-channel");
        env.vpnUp = [this] { return vpnUp; };
        // Stores the question unanswered, so a test can look at the state before the user confirms
        // and then run the closure itself.
        env.confirmInstall = [this](std::function<void()> onConfirm) { confirmations << onConfirm; };
        env.toast = [this](const QString &text, bool error) { toasts << (error ? "error: " : "ok: ") + text; };
        env.openUrl = [this](const QUrl &url) { opened << url; };
        env.transport = &transport;
        env.downloadFolder = tmp.filePath("downloads");
        env.installArchive = [this](const QString &path) {
            installedPaths << path;
            return installResult;
        };
        env.relaunch = [this] { ++relaunches; };
        env.packageManaged = [this] { return packageManaged; };
        // The manual clock is the updater's scheduler, so delayed work, even with a delay of zero,
        // waits until a test calls advance().
        env.scheduler = &clock;
        updater = std::make_unique<AppUpdater>(env);
    }

    // One list takes the answers to found updates and to ready ones alike, so the order of the
    // entries is what tells them apart.
    std::function<void(UpdateChoice)> reply()
    {
        return [this](UpdateChoice c) { replies << c; };
    }

    // Plays a script of steps parted by semicolons, each a word with at most one argument, and
    // turns each into the call the framework would make. For example, "length 100; data 40" calls
    // setExpectedLength(100) and then addReceivedBytes(40). The steps run at once and in order;
    // the clock does not move.
    void run(const QString &script)
    {
        AppUpdater &u = *updater;
        for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
            const QStringList w = step.trimmed().split(' ');
            const QString arg = w.value(1);
            update::FeedItem item;
            item.displayVersion = arg;
            if (w[0] == "check") {
                u.beginUserInitiatedCheck([] {});
            } else if (w[0] == "found" || w[0] == "foundInfo" || w[0] == "foundInstalling") {
                item.informationOnly = w[0] == "foundInfo";
                u.presentFoundUpdate(item,
                                     w[0] == "foundInstalling" ? update::UpdateStage::Installing
                                                               : update::UpdateStage::NotDownloaded,
                                     reply());
            } else if (w[0] == "download") {
                u.beginDownload([] {});
            } else if (w[0] == "length") {
                u.setExpectedLength(arg.toULongLong());
            } else if (w[0] == "data") {
                u.addReceivedBytes(arg.toULongLong());
            } else if (w[0] == "extract") {
                u.beginExtraction();
            } else if (w[0] == "progress") {
                u.setExtractionProgress(arg.toDouble());
            } else if (w[0] == "ready") {
                u.readyToInstall(reply());
            } else if (w[0] == "installing") {
                u.beginInstalling(true, {});
            } else if (w[0] == "none") {
                u.handleNoUpdateFound(UpdateError::make(Code::NoUpdate), [] {});
            } else if (w[0] == "error") {
                u.handleUpdaterError(UpdateError::make(arg.toInt()), [] {});
            } else if (w[0] == "dismiss") {
                u.dismissInstallation();
            } else if (w[0] == "end") {
                // Ends the user's check without an error, after which a failure is shown as a
                // state and not as a toast.
                u.handleUpdateCycleFinished(update::CheckKind::UserInitiated, std::nullopt);
            } else {
                // Stops the whole run at a mistyped step, which would otherwise pass as a step
                // without effect.
                qFatal("unknown step");
            }
        }
    }
};

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT
private slots:
    void reportsMoveTheState_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<AppUpdateState>("state");
        QTest::addColumn<QStringList>("toasts");
        const QStringList none;
        QTest::newRow("user check") << "check" << AppUpdateState::checking() << none;
        QTest::newRow("nothing newer") << "check; none" << AppUpdateState::upToDate()
                                       << QStringList{"ok: У вас последняя версия"};
        QTest::newRow("found: no change until the download") << "found 2.5" << AppUpdateState::idle() << none;
        // The received bytes add up, 40 + 2 = 42, against the announced 100.
        QTest::newRow("download with size") << "found 2.5; download; length 100; data 40; data 2"
                                            << AppUpdateState::downloading("2.5", 42, 100) << none;
        QTest::newRow("data before the size")
            << "found 2.5; download; data 7" << AppUpdateState::downloading("2.5", 7, 0) << none;
        // A late byte report must not turn the state back from Extracting to Downloading.
        QTest::newRow("data while unpacking is ignored")
            << "found 2.5; download; extract; data 10" << AppUpdateState::extracting("2.5", 0) << none;
        QTest::newRow("size while idle is ignored") << "length 10" << AppUpdateState::idle() << none;
        QTest::newRow("unpacking progress")
            << "found 2.5; download; extract; progress 0.5" << AppUpdateState::extracting("2.5", 0.5) << none;
        QTest::newRow("ready") << "found 2.5; download; extract; ready" << AppUpdateState::readyToInstall("2.5")
                               << none;
        QTest::newRow("found at its installing stage")
            << "foundInstalling 2.6" << AppUpdateState::readyToInstall("2.6") << none;
        QTest::newRow("information only")
            << "foundInfo 3.0" << AppUpdateState::failed("Обновление доступно на сайте") << none;
        QTest::newRow("error in a user check becomes a toast")
            << "check; error 1002" << AppUpdateState::idle() << QStringList{"error: Нет связи с сервером обновлений"};
        // The check is still the user's, as in the row before, but once the download has begun the
        // failure becomes a state that stays, in place of a toast.
        QTest::newRow("error while downloading in a user check")
            << "check; found 2; download; error 2001" << AppUpdateState::failed("Нет связи с сервером обновлений")
            << none;
        QTest::newRow("background error")
            << "found 2; error 3002" << AppUpdateState::failed("Файл обновления повреждён") << none;
        QTest::newRow("after the check ended, errors are states")
            << "check; end; error 4007" << AppUpdateState::failed("Установка отменена") << none;
        // Dismissal clears a ready update, as the next row shows, but leaves a failure standing;
        // otherwise the closing call of a failed update would wipe the text before the user reads
        // it.
        QTest::newRow("dismissal keeps a failure")
            << "foundInfo 3; dismiss" << AppUpdateState::failed("Обновление доступно на сайте") << none;
        QTest::newRow("dismissal ends a ready update")
            << "foundInstalling 2; dismiss" << AppUpdateState::idle() << none;
        QTest::newRow("installing") << "foundInstalling 2; installing" << AppUpdateState::installing() << none;
    }
    void reportsMoveTheState()
    {
        QFETCH(QString, script);
        QFETCH(AppUpdateState, state);
        QFETCH(QStringList, toasts);
        Harness h;
        h.run(script);
        QCOMPARE(h.updater->state(), state);
        QCOMPARE(h.toasts, toasts);
    }

    void foundUpdateReplies()
    {
        Harness h;
        h.run("found 2; foundInfo 3; foundInstalling 4");
        // Downloads start at once, information-only updates are dismissed, a staged one waits.
        QCOMPARE(h.replies, (QList<UpdateChoice>{UpdateChoice::Install, UpdateChoice::Dismiss}));
        QVERIFY(h.updater->hasInstallReply());
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("connectivity");
        const QString own = update::kUpdateErrorDomain;
        // Code 4 shares the connection text but is not a connectivity error, so it brings no
        // mirror retry; noMirrorRetry() relies on that.
        QTest::newRow("4") << own << 4 << "Нет связи с сервером обновлений" << false;
        QTest::newRow("1002") << own << 1002 << "Нет связи с сервером обновлений" << true;
        QTest::newRow("2001") << own << 2001 << "Нет связи с сервером обновлений" << true;
        QTest::newRow("1003") << own << 1003 << "Эту копию Velmora нельзя обновить на месте — установите новую версию"
                              << false;
        QTest::newRow("1005") << own << 1005 << "Эту копию Velmora нельзя обновить на месте — установите новую версию"
                              << false;
        QTest::newRow("3001") << own << 3001 << "Файл обновления повреждён" << false;
        QTest::newRow("3002") << own << 3002 << "Файл обновления повреждён" << false;
        QTest::newRow("4007") << own << 4007 << "Установка отменена" << false;
        QTest::newRow("4008") << own << 4008 << "Установка отменена" << false;
        QTest::newRow("other code") << own << 4005 << "Не удалось обновить" << false;
        // The domain is looked at as well as the code: 1002 means a connection failure in the
        // updater's own domain, but not in this one.
        QTest::newRow("other domain") << QString("NSURLErrorDomain") << 1002 << "Не удалось обновить" << false;
    }
    void errorTexts()
    {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, connectivity);
        const UpdateError e{domain, code, {}};
        QCOMPARE(AppUpdater::userMessage(e), text);
        QCOMPARE(AppUpdater::isConnectivityError(e), connectivity);
    }
    // A refused program folder is reported with the component's own reason.
    void folderRefusalKeepsItsReason()
    {
        const QString why = update::UpdateText::kForeignFiles;
        QCOMPARE(AppUpdater::userMessage(UpdateError::make(1003, why)), why);
        QCOMPARE(AppUpdater::userMessage(UpdateError::make(1005, why)), why);
        // A damaged file keeps its usual text even when a reason comes with the error.
        QCOMPARE(AppUpdater::userMessage(UpdateError::make(3001, why)), QString("Файл обновления повреждён"));
    }

    void mirrorFeed_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("mirror");
        QTest::newRow("trailing slash") << "https://a.example/"
                                        << "https://a.example/linux/appcast.xml";
        QTest::newRow("no slash") << "https://a.example"
                                  << "https://a.example/linux/appcast.xml";
        QTest::newRow("blanks") << "  https://a.example\n"
                                << "https://a.example/linux/appcast.xml";
        // The mirror has to be https; a plain-http domain gives no mirror at all, which is written
        // here as an empty string.
        QTest::newRow("plain http") << "http://a.example"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank") << "  \t"
                               << "";
    }
    void mirrorFeed()
    {
        QFETCH(QString, domain);
        QFETCH(QString, mirror);
        Harness h;
        h.domain = domain;
        QCOMPARE(h.updater->mirrorFeedURL().value_or(QString()), mirror);
    }

    void failedBackgroundCheckIsRetriedOnceThroughTheMirror()
    {
        Harness h;
        const auto bg = update::CheckKind::Background;
        h.updater->handleUpdateCycleFinished(bg, UpdateError::make(Code::DownloadFailed));
        QCOMPARE(h.framework.backgroundChecks, 0); // on the next turn
        h.clock.advance(platform::Duration(0));
        QCOMPARE(h.framework.feedRequests, QStringList{"https://mirror.example/linux/appcast.xml"});
        // The mirror address holds for the one retry; afterwards the updater names the built-in
        // feed again.
        QCOMPARE(h.updater->feedURLString(), QString("https://updates.example/linux/appcast.xml"));
        // The retry fails too: no third check.
        h.updater->handleUpdateCycleFinished(bg, UpdateError::make(Code::DownloadFailed));
        h.clock.advance(platform::Duration(10));
        // The failure of the retry itself uses up the attempt and also makes room for a later one:
        // the first failure gives check 1, the second none, and the third gives check 2.
        QCOMPARE(h.framework.backgroundChecks, 1);
        // A later cycle may retry again.
        h.updater->handleUpdateCycleFinished(bg, UpdateError::make(Code::FeedFailed));
        h.clock.advance(platform::Duration(10));
        QCOMPARE(h.framework.backgroundChecks, 2);
    }

    void noMirrorRetry()
    {
        Harness h;
        // Three refusals in a row, each for its own reason: the check was the user's, code 4 is
        // not a connectivity error, and a plain-http domain offers no mirror. The one advance at
        // the end would run any retry that had been scheduled by mistake.
        h.updater->handleUpdateCycleFinished(update::CheckKind::UserInitiated, UpdateError::make(Code::FeedFailed));
        h.updater->handleUpdateCycleFinished(update::CheckKind::Background, UpdateError::make(4));
        h.domain = "http://plain.example";
        h.updater->handleUpdateCycleFinished(update::CheckKind::Background, UpdateError::make(Code::FeedFailed));
        h.clock.advance(platform::Duration(10));
        QCOMPARE(h.framework.backgroundChecks, 0);
    }

    void betaChannel()
    {
        Harness h;
        QVERIFY(h.updater->allowedChannels().isEmpty());
        QVERIFY(QDir().mkpath(h.tmp.filePath("beta-channel"))); // a folder counts too
        QCOMPARE(h.updater->allowedChannels(), QSet<QString>{"beta"});
    }

    void releaseNotes()
    {
        // The br becomes a line break, the li becomes a bullet and a blank even with an attribute
        // in the tag, and the entity is decoded, which leaves A&B on one line and C, a bullet and
        // D on the next.
        QCOMPARE(AppUpdater::plainTextReleaseNotes("A&amp;B<br/>C<li class=\"x\">D</li>"), QString("A&B\nC\u2022 D"));
        // An escaped ampersand followed by lt; is decoded in two steps, first to the entity and
        // then to the sign itself. The h2 tags are dropped, and the no-break space comes out as a
        // blank.
        QCOMPARE(AppUpdater::plainTextReleaseNotes("&amp;lt;b&gt; &quot;q&quot;&nbsp;<h2>T</h2>"),
                 QString("<b> \"q\" T"));
        Harness h;
        h.updater->applyReleaseNotes("<p>ok</p>");
        // The two bytes are not valid UTF-8, so this call is ignored and the earlier notes stay.
        h.updater->applyReleaseNotes(QByteArray("\xff\xfe", 2));
        QCOMPARE(h.updater->releaseNotes(), std::optional<QString>("ok"));
    }

    void installWhileConnectedAsksFirst()
    {
        Harness h;
        h.vpnUp = true;
        h.run("foundInstalling 2");
        h.updater->installAvailableUpdate();
        h.updater->installAvailableUpdate();
        QCOMPARE(h.updater->state(), AppUpdateState::readyToInstall("2"));
        QCOMPARE(h.confirmations.size(), 2); // the overlay centre drops the second of the same id
        // Both questions are answered, but the reply can be used once: the first closure sends
        // Install and moves the state, the second finds no reply left.
        h.confirmations[0]();
        h.confirmations[1]();
        QCOMPARE(h.updater->state(), AppUpdateState::installing());
        QCOMPARE(h.replies, QList<UpdateChoice>{UpdateChoice::Install});
    }

    void installWhileDisconnected()
    {
        Harness h;
        h.updater->installAvailableUpdate(); // not ready: nothing
        QCOMPARE(h.updater->state(), AppUpdateState::idle());
        h.run("foundInstalling 2");
        h.updater->installAvailableUpdate();
        QVERIFY(h.confirmations.isEmpty());
        QCOMPARE(h.updater->state(), AppUpdateState::installing());
        QCOMPARE(h.replies, QList<UpdateChoice>{UpdateChoice::Install});
    }

    void postpone()
    {
        Harness h;
        h.run("found 2.5; download; extract; ready");
        // Postponing answers the held reply with Dismiss and drops it, so the later installNow()
        // has nothing to call. The list then reads Install, from the find, and Dismiss.
        h.updater->postponeUpdate();
        QCOMPARE(h.updater->state(), AppUpdateState::idle());
        QCOMPARE(h.updater->postponedVersion(), std::optional<QString>("2.5"));
        QCOMPARE(h.replies.last(), UpdateChoice::Dismiss);
        h.updater->installNow(); // the reply is gone
        QCOMPARE(h.updater->state(), AppUpdateState::idle());
        h.run("ready");
        QCOMPARE(h.updater->postponedVersion(), std::nullopt);
    }

    void checksAndMandatoryUpdates()
    {
        Harness h;
        h.framework.canCheck = false;
        h.run("foundInfo 3");
        // While the framework cannot check, an ordinary request leaves the failure on show,
        // whereas the mandatory one clears it to idle; neither reaches the framework.
        h.updater->checkForUpdates();
        QCOMPARE(h.updater->state().kind, AppUpdateState::Kind::Failed);
        h.updater->installMandatoryUpdate();
        QCOMPARE(h.updater->state(), AppUpdateState::idle());
        QCOMPARE(h.framework.userChecks, 0);

        h.framework.canCheck = true;
        h.updater->installMandatoryUpdate();
        QCOMPARE(h.framework.userChecks, 1);
        QVERIFY(h.updater->autoInstallWhenReady());
        h.vpnUp = true; // a mandatory update does not ask
        h.run("check; found 4; download; extract; ready");
        QCOMPARE(h.updater->state(), AppUpdateState::readyToInstall("4"));
        // The automatic install is scheduled, not run inside the ready report, so the state is
        // still ReadyToInstall until this advance carries it out.
        h.clock.advance(platform::Duration(0));
        QCOMPARE(h.updater->state(), AppUpdateState::installing());
        QVERIFY(h.confirmations.isEmpty());
        // The wish to install unasked ends with the dismissal, so it cannot carry over to a later
        // ordinary update.
        h.run("dismiss");
        QVERIFY(!h.updater->autoInstallWhenReady());
    }

    void retryTerminatingAfterTwoSeconds()
    {
        Harness h;
        int retries = 0;
        // False with a retry callback makes the updater try again later. Looking at 1999 ms and
        // again at 2000 ms pins the delay to the millisecond.
        h.updater->beginInstalling(false, [&retries] { ++retries; });
        h.clock.advance(platform::Duration(1999));
        QCOMPARE(retries, 0);
        h.clock.advance(platform::Duration(1));
        QCOMPARE(retries, 1);
    }

    void offers()
    {
        Harness h;
        int dismissed = 0;
        h.updater->configureMsiUpdate("", "T", "M", "B", true, "  https://cdn.example/v.update \n", "",
                                      [&] { ++dismissed; });
        QCOMPARE(h.updater->state(), AppUpdateState::available("", "T", "M", "B", true));
        QCOMPARE(h.updater->msiURL(), std::optional<QUrl>(QUrl("https://cdn.example/v.update")));
        h.updater->dismissAvailableUpdate();
        // The second dismissal must not call back again. The offer itself outlives both, so the
        // update can still be started.
        h.updater->dismissAvailableUpdate();
        QCOMPARE(dismissed, 1);
        QVERIFY(h.updater->isMsiUpdateAvailable());

        // Neither address can be used: the first has no scheme, the second is ftp. The offer still
        // counts as available, but starting it opens nothing.
        h.updater->configureMsiUpdate("", "T", "M", "B", false, "cdn.example/v.update", "ftp://x.example/", {});
        QCOMPARE(h.updater->msiURL(), std::nullopt);
        QVERIFY(h.updater->isMsiUpdateAvailable());
        h.updater->startMsiUpdate(); // ftp is no web page
        QVERIFY(h.opened.isEmpty());
        h.updater->configureMsiUpdate("", "T", "M", "B", false, "", " https://site.example/get ", {});
        h.updater->startMsiUpdate();
        QCOMPARE(h.opened, QList<QUrl>{QUrl("https://site.example/get")});
        QCOMPARE(h.updater->state().kind, AppUpdateState::Kind::Available);
        h.updater->clearMsiUpdate();
        QVERIFY(!h.updater->isMsiUpdateAvailable());
        QCOMPARE(h.updater->state(), AppUpdateState::idle());

        // A plain-http package is no package (it is code to install); its page, plain http or not,
        // opens instead.
        h.opened.clear();
        h.updater->configureMsiUpdate("", "T", "M", "B", false, "http://cdn.example/v.update",
                                      "http://site.example/get", {});
        QCOMPARE(h.updater->msiURL(), std::nullopt);
        h.updater->startMsiUpdate();
        QCOMPARE(h.opened, QList<QUrl>{QUrl("http://site.example/get")});
        // Nor does the download itself ask for one.
        h.updater->clearMsiUpdate();
        // Goes past the offer's own check of the address, to show that the download refuses plain
        // http too. The failure arrives without a single request.
        h.updater->startMsiDownload(QUrl("http://cdn.example/v.update"));
        QTRY_COMPARE(h.updater->state(), AppUpdateState::failed("Не удалось скачать обновление"));
        QVERIFY(h.transport.requests.isEmpty());
    }

    void directUpdateInstallsAndRestarts()
    {
        Harness h;
        h.transport.answer = platform::http::Response{QUrl(), 200, {}, QByteArray(3000, 'p')};
        // The declared length is what makes the total known: the fake's progress then gives 1500
        // of 3000 bytes, which is looked for below.
        h.transport.declaredLength = 3000;
        QList<AppUpdateState> seen;
        connect(h.updater.get(), &AppUpdater::stateChanged, this, [&] { seen << h.updater->state(); });
        h.updater->configureMsiUpdate("3.2", "T", "M", "B", false, "https://cdn.example/v.update", "", {});
        h.updater->startMsiUpdate();
        // The Downloading state is set before the call returns, so the second start below is
        // already met by a running download.
        QCOMPARE(h.updater->state(), AppUpdateState::downloading("3.2", 0, 0));
        // A second start while it runs is refused, and so is a new offer.
        h.updater->startMsiDownload(QUrl("https://cdn.example/other"));
        h.updater->configureMsiUpdate("9", "", "", "", true, "https://x.example/", "", {});
        h.updater->checkForUpdates();
        QCOMPARE(h.framework.userChecks, 0);
        QTRY_COMPARE(h.relaunches, 1);
        QCOMPARE(h.transport.requests, QList<QUrl>{QUrl("https://cdn.example/v.update")});
        QCOMPARE(h.updater->state(), AppUpdateState::installing());
        QVERIFY(seen.contains(AppUpdateState::downloading("3.2", 1500, 3000)));
        QVERIFY(seen.contains(AppUpdateState::extracting("3.2", 0)));
        QCOMPARE(h.installedPaths.size(), 1);
        QVERIFY(QFileInfo(h.installedPaths[0]).fileName().startsWith("Velmora-update-"));
        QVERIFY(!QFile::exists(h.installedPaths[0])); // removed after the attempt
    }

    // A copy the package manager owns looks for nothing and downloads nothing; every way to ask
    // for the update says to use the package manager.
    void packageManagedCopyPointsToThePackageManager()
    {
        const QString text = update::UpdateText::kPackageManaged;
        Harness h;
        h.packageManaged = text;
        // Set so that the refusal has to come from the package manager's claim and not from a
        // framework that is unable to check.
        h.framework.canCheck = true;
        h.updater->checkForUpdates();
        QCOMPARE(h.toasts, QStringList{"error: " + text});
        QCOMPARE(h.framework.userChecks, 0);
        h.updater->installMandatoryUpdate();
        QCOMPARE(h.updater->state(), AppUpdateState::failed(text));
        QCOMPARE(h.framework.userChecks, 0);
        // Leaves the failed state, so that the one compared below has to come from the direct
        // route and not from the mandatory update.
        h.updater->dismissFailure();
        h.updater->configureMsiUpdate("3.2", "", "", "", false, "https://cdn.example/v.update", "", {});
        h.updater->startMsiUpdate();
        QCOMPARE(h.updater->state(), AppUpdateState::failed(text));
        QCOMPARE(h.transport.requests, QList<QUrl>{});
        QCOMPARE(h.installedPaths, QStringList{});
    }

    void directUpdateFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("status");      // 0: transport failure
        QTest::addColumn<QString>("install"); // the installer's answer
        QTest::addColumn<QString>("text");
        const QString https = QStringLiteral("https://cdn.example/v.update");
        QTest::newRow("no network") << https << 0 << ""
                                    << "Не удалось скачать обновление";
        // The answer carries a body that could be saved, so the status, not an empty download, has
        // to end the update.
        QTest::newRow("404 with a body") << https << 404 << ""
                                         << "Сервер обновлений недоступен";
        QTest::newRow("installer refuses") << https << 200 << "Загруженный файл повреждён (подпись)"
                                           << "Загруженный файл повреждён (подпись)";
    }
    void directUpdateFailures()
    {
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(QString, install);
        QFETCH(QString, text);
        Harness h;
        h.transport.answer = status ? platform::http::Result(platform::http::Response{QUrl(), status, {}, "body"})
                                    : platform::http::Result(platform::http::Error::url(-1009));
        if (!install.isEmpty()) h.installResult = install;
        h.updater->configureMsiUpdate("3.2", "", "", "", false, url, "", {});
        h.updater->startMsiUpdate();
        QTRY_COMPARE(h.updater->state(), AppUpdateState::failed(text));
        QCOMPARE(h.relaunches, 0);
        QCOMPARE(QDir(h.tmp.filePath("downloads")).entryList(QDir::Files), QStringList());
        QCOMPARE(h.transport.requests, url.startsWith("https:") ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
        // A retry starts the download again at once (and a plain-http one fails again).
        h.transport.answer = platform::http::Error::url(-1009);
        // The transport now fails whatever it did before, so the text at the end shows that a new
        // attempt was made. In the first row both texts are the same, and there the Downloading
        // state tells the attempts apart.
        h.updater->retryUpdate();
        if (url.startsWith("https:")) QCOMPARE(h.updater->state(), AppUpdateState::downloading("3.2", 0, 0));
        QTRY_COMPARE(h.updater->state(), AppUpdateState::failed("Не удалось скачать обновление"));
    }

    // A file system that takes the writes and reports no room when the file is closed (the bytes
    // held back until then are lost): the package is cut short and never installed.
    void packageCutAtItsCloseIsNotInstalled()
    {
        Harness h;
        h.transport.answer = platform::http::Response{QUrl(), 200, {}, QByteArray(3000, 'p')};
        h.transport.declaredLength = 3000;
        // Files of this process may not grow past 1000 bytes (writes past it fail, no signal).
        struct FileSizeLimit {
            rlimit before{};
            void (*handler)(int) = nullptr;
            // Only the soft limit is lowered; the hard one stays, so the destructor may raise it
            // again without special rights. SIGXFSZ would end the process by default, so it is
            // ignored, and an oversized write fails with an error instead.
            FileSizeLimit()
            {
                getrlimit(RLIMIT_FSIZE, &before);
                handler = std::signal(SIGXFSZ, SIG_IGN);
                rlimit low = before;
                low.rlim_cur = 1000;
                setrlimit(RLIMIT_FSIZE, &low);
            }
            // Runs also when a failed check returns from the test early, so the limit does not
            // leak into the tests that follow.
            ~FileSizeLimit()
            {
                setrlimit(RLIMIT_FSIZE, &before);
                std::signal(SIGXFSZ, handler);
            }
        };
        {
            // The block ends the limit before the comparisons, so that it covers the update alone.
            // The 3000-byte package is three times what a file may hold.
            FileSizeLimit limit;
            h.updater->configureMsiUpdate("3.2", "", "", "", false, "https://cdn.example/v.update", "", {});
            h.updater->startMsiUpdate();
            // Waits for either end. Were the package installed after all, the wait would stop at
            // once and the comparisons below would report it, not a timeout.
            QTRY_VERIFY(!h.installedPaths.isEmpty() || h.updater->state() == AppUpdateState::failed(QString::fromUtf8(
                                                                                 update::UpdateText::kSaveFailed)));
        }
        QCOMPARE(h.updater->state(), AppUpdateState::failed(QString::fromUtf8(update::UpdateText::kSaveFailed)));
        QCOMPARE(h.installedPaths, QStringList{});
        QCOMPARE(h.relaunches, 0);
        QCOMPARE(QDir(h.tmp.filePath("downloads")).entryList(QDir::Files), QStringList());
    }
};

// The main() made here has an event loop, which the tests awaited with QTRY need, but opens no
// display.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
