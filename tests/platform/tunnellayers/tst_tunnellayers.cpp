// Cross-process notifications on a real session bus, installing the tunnel extension (the Linux
// layer with a bundle in a temporary folder, the fake with its approval and reboot outcomes), and
// the VPN preferences file shared by several writers.
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/netext/linuxnetworkextension.h"
#include "platform/netext/profilestore.h"
#include "platform/paths/paths.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/sysext/systemextensions.h"
#include "testing/fakedarwinnotifycenter.h"
#include "testing/fakesystemextensions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

using namespace platform;
using namespace platform::sysext;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Writes each callback down as a short word in order of arrival, so a test compares the whole
// sequence at once and a missing, extra or misplaced callback fails it. The answer to a
// replacement question has to be set before the request is submitted.
struct Recorder : RequestDelegate {
    ReplacementAction answer = ReplacementAction::Replace;
    QStringList calls;
    // Each pair holds the installed extension first and the one offered in its place second.
    QList<std::pair<ExtensionProperties, ExtensionProperties>> asked;
    QList<ExtensionProperties> found;
    std::optional<SystemExtensionError> error;

    ReplacementAction actionForReplacing(const ExtensionProperties &e, const ExtensionProperties &r) override
    {
        asked.append({e, r});
        calls << QStringLiteral("replace?");
        return answer;
    }
    void requestNeedsUserApproval() override { calls << QStringLiteral("approval"); }
    void requestDidFinish(RequestResult r) override
    {
        calls << (r == RequestResult::Completed ? QStringLiteral("completed") : QStringLiteral("reboot"));
    }
    void requestDidFail(const SystemExtensionError &e) override
    {
        // Kept before the call is listed, so a test that has seen "failed" in calls can go on to
        // read the error.
        error = e;
        calls << QStringLiteral("failed %1").arg(e.code);
    }
    void requestFoundProperties(const QList<ExtensionProperties> &p) override
    {
        found = p;
        calls << QStringLiteral("properties");
    }
};

// Writes a small extension bundle under root. A second call on the same root truncates and
// rewrites both files, which is how a test changes the bundled version between two activations.
// With withVersion false the top-level version key is left out altogether, not written empty.
void writeBundle(const QString &root, const QString &version, const QString &shortVersion, bool withVersion = true)
{
    const QString dir = bundledExtensionDirectory(root);
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/Contents/MacOS")));
    QFile plist(infoPlistPath(dir));
    QVERIFY(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The nested dictionary carries a version key of its own, so a reader that took keys from any
    // depth would report "wrong". The version line is filled in before it is passed on, and the
    // outer arg replaces %1 and %2 in a single pass, so a percent sign in a value is not expanded
    // again.
    plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                               "<key>CFBundleIdentifier</key><string>com.velmora.macos.tunnel</string>\n"
                               "<key>Nested</key><dict><key>CFBundleVersion</key><string>wrong</string></dict>\n"
                               "%1<key>CFBundleShortVersionString</key><string>%2</string>\n</dict>\n</plist>\n")
                    .arg(withVersion ? QStringLiteral("<key>CFBundleVersion</key><string>%1</string>\n").arg(version)
                                     : QString(),
                         shortVersion)
                    .toUtf8());
    plist.close();
    QFile exe(executablePath(dir));
    QVERIFY(exe.open(QIODevice::WriteOnly | QIODevice::Truncate));
    exe.write("#!/bin/sh\nexit 0\n");
    exe.close();
    QVERIFY(exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Asks the layer for its properties and waits for the first callback. A failed request leaves
// found empty too, so an empty list means either that nothing is installed or that the query
// failed; a test that must tell them apart submits with its own Recorder.
QList<ExtensionProperties> queryProperties(SystemExtensions &layer)
{
    auto r = std::make_shared<Recorder>();
    layer.submitPropertiesRequest(QString::fromLatin1(kTunnelExtensionIdentifier), r);
    // On a timeout QTRY_VERIFY leaves with a plain return, which a function returning a list
    // cannot contain, hence the lambda around it.
    [&] { QTRY_VERIFY(!r->calls.isEmpty()); }();
    return r->found;
}

} // namespace

// The layers answer after the submitting call has returned, so the cases wait with the QTRY
// macros, which keep the event loop running, before they compare what was recorded.
class TestTunnelLayers : public QObject {
    Q_OBJECT
private slots:
    void profileStoreKeepsEveryWritersChanges()
    {
        // Two store objects on one file stand for two processes: each adds its own profiles and
        // none of them may be lost to the other's write.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("netext/profiles.json"));
        constexpr int kEach = 40;
        auto addProfiles = [&path](const QString &name) {
            // Made inside the lambda, so each thread has its own store and the two share nothing
            // but the file; keeping the writes apart has to work through that file.
            netext::ProfileStore store(path);
            for (int i = 0; i < kEach; ++i) {
                // A fresh profile for every save, with only its description set. Each must be
                // counted as a separate entry even though the names repeat: two writers with 40
                // each give the 80 expected below.
                netext::StoredProfile p;
                p.localizedDescription = name;
                store.save(p, nullptr);
            }
        };
        std::unique_ptr<QThread> other(QThread::create(addProfiles, QStringLiteral("other")));
        other->start();
        addProfiles(QStringLiteral("own"));
        QVERIFY(other->wait(60'000));

        const auto all = netext::ProfileStore(path).loadAll(nullptr);
        QVERIFY(all);
        QCOMPARE(all->size(), 2 * kEach);
        // Masks out all but the two read bits; an empty result means that neither the group nor
        // others can read the profiles.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void aStopsGraceKillSparesTheNextExtension()
    {
        // A reconnect stops the extension and starts a new one at once. The old one's grace
        // period must end only the old one, never the process started after it.
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("extension.sh"));
        QFile script(exe);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // exec puts sleep in the shell's place under the same process id, so a signal to the
        // started process reaches the sleep itself and leaves no child behind. Its 30 seconds
        // outlast the waits on purpose: the process ends early only if it is stopped.
        script.write("#!/bin/sh\nexec sleep 30\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        netext::LinuxNetworkExtension::Options options;
        options.storePath = dir.filePath(QStringLiteral("netext/profiles.json"));
        options.extensionExecutable = [exe] { return exe; };
        options.stopGraceMs = 300;
        netext::LinuxNetworkExtension layer(options);
        netext::StoredProfile profile;
        profile.isEnabled = true;
        profile.protocolConfiguration =
            netext::TunnelProviderProtocol{QStringLiteral("com.velmora.test.tunnel"), {}, {}};
        // Saved straight into the layer's own store before loading, so that the load finds exactly
        // one profile and hands back one manager.
        const auto stored = layer.store().save(profile, nullptr);
        QVERIFY(stored);
        netext::ManagerList managers;
        layer.loadAllFromPreferences([&](std::optional<netext::ManagerList> list, std::optional<netext::VPNError>) {
            // Moves the result to the test object's thread, whichever thread the callback came on.
            // The list is captured by value because the callback's argument may be gone when a
            // queued call runs. A failed load becomes an empty list, which then fails the wait for
            // one manager.
            QMetaObject::invokeMethod(this, [&managers, list] { managers = list.value_or(netext::ManagerList{}); });
        });
        QTRY_COMPARE(managers.size(), 1);
        const auto session = managers.first()->connection();

        // The second round starts right after the stop that closes the first, so a kill still
        // pending from that stop is put to the test as well.
        for (int round = 0; round < 2; ++round) {
            // startTunnel returns something only when the start is refused, so an empty result is
            // the good one.
            QVERIFY(!session->startTunnel());
            QTRY_COMPARE(session->status(), netext::VPNStatus::Connecting);
            session->stopTunnel();
            QTRY_COMPARE(session->status(), netext::VPNStatus::Disconnected);
            QVERIFY(!session->startTunnel());
            QTRY_COMPARE(session->status(), netext::VPNStatus::Connecting);
            // Waits 600 ms, twice the 300 ms grace, so the kill set up by the first stop has come
            // due by then. The script never reports a connection, so a start that was left alone
            // is still Connecting.
            QTest::qWait(2 * options.stopGraceMs);
            QCOMPARE(session->status(), netext::VPNStatus::Connecting);
            session->stopTunnel();
            QTRY_COMPARE(session->status(), netext::VPNStatus::Disconnected);
        }
    }

    void notificationsReachOnlyTheirObservers()
    {
        DBusDarwinNotifyCenter center;
        QStringList heard;
        // Two observers share one name and their tokens are kept, so that removing one can be
        // shown to leave the other in place.
        const auto a1 =
            center.addObserver(QStringLiteral("com.velmora.test.a"), [&] { heard << QStringLiteral("a1"); });
        const auto a2 = center.addObserver(QStringLiteral("com.velmora.test.a"), [&] {
            // Handlers must run on the application's thread. If this comparison fails it returns
            // before "a2" is added, so the wait for it fails too.
            QCOMPARE(QThread::currentThread(), qApp->thread());
            heard << QStringLiteral("a2");
        });
        center.addObserver(QStringLiteral("com.velmora.test.b"), [&] { heard << QStringLiteral("b"); });

        center.post(QStringLiteral("com.velmora.test.b"));
        QTRY_COMPARE(heard, QStringList{QStringLiteral("b")});

        heard.clear();
        center.removeObserver(a1);
        center.post(QStringLiteral("com.velmora.test.a"));
        QTRY_COMPARE(heard, QStringList{QStringLiteral("a2")});

        // From another process on the same bus, and a signal of the wrong shape is ignored.
        const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        if (dbusSend.isEmpty()) QSKIP("dbus-send is not installed");
        heard.clear();
        // Carries an integer where a name is expected. execute waits for the sender to exit, so
        // this signal goes out ahead of the valid one, and only the valid one may add to heard.
        QProcess::execute(dbusSend, {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                                     QStringLiteral("/com/velmora/DarwinNotify"),
                                     QStringLiteral("com.velmora.DarwinNotify.Posted"), QStringLiteral("int32:7")});
        QProcess::execute(dbusSend, {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                                     QStringLiteral("/com/velmora/DarwinNotify"),
                                     QStringLiteral("com.velmora.DarwinNotify.Posted"),
                                     QStringLiteral("string:com.velmora.test.a")});
        QTRY_COMPARE(heard, QStringList{QStringLiteral("a2")});
        center.removeObserver(a2);
        center.post(QStringLiteral("com.velmora.test.a"));
        // There is no event to wait for when nothing should arrive, so a fixed pause gives a wrong
        // delivery time to show up. The single "a2" in heard is the one from before the removal.
        QTest::qWait(50);
        QCOMPARE(heard, QStringList{QStringLiteral("a2")});
    }

    void fakeCenterDeliversLater()
    {
        FakeDarwinNotifyCenter center;
        int calls = 0;
        center.addObserver(QStringLiteral("n"), [&] { ++calls; });
        center.post(QStringLiteral("n"));
        // Posting only schedules the delivery. The count stays 0 until the next line lets the
        // event loop run, so code that relies on being called inside post fails with the fake as
        // well.
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
        QCOMPARE(center.posted(), QStringList{QStringLiteral("n")});
    }

    void linuxInstallAndReplace()
    {
        QTemporaryDir bundle;
        writeBundle(bundle.path(), QStringLiteral("7"), QStringLiteral("1.2.0"));
        LinuxSystemExtensions layer(bundle.path());
        // Clears what an earlier run may have left. Otherwise the first activation would find an
        // installed copy and ask about replacing it, and the expected record has no such question.
        QDir(installedExtensionsRoot()).removeRecursively();
        QVERIFY(queryProperties(layer).isEmpty());

        auto first = std::make_shared<Recorder>();
        layer.submitActivationRequest(QString::fromLatin1(kTunnelExtensionIdentifier), first);
        QVERIFY(first->calls.isEmpty()); // never inside the submit
        QTRY_COMPARE(first->calls, QStringList{QStringLiteral("completed")});
        const QList<ExtensionProperties> installed = queryProperties(layer);
        QCOMPARE(installed, (QList<ExtensionProperties>{{QStringLiteral("com.velmora.macos.tunnel"),
                                                         QStringLiteral("7"), QStringLiteral("1.2.0")}}));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(installedExtensionExecutable()).constData(), &st), 0);
        // The mask drops the file type bits: a regular file's 0100700 becomes 0700, and so does
        // the folder's 040700 below. Both must be open to the owner alone.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(installedExtensionsRoot()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        // A second activation asks whether to replace the installed copy.
        writeBundle(bundle.path(), QStringLiteral("6"), QStringLiteral("1.1.0"));
        auto cancel = std::make_shared<Recorder>();
        cancel->answer = ReplacementAction::Cancel;
        layer.submitActivationRequest(QString::fromLatin1(kTunnelExtensionIdentifier), cancel);
        // A refused replacement ends the request as a failure with code 11, not in silence, and
        // version 7 stays installed.
        QTRY_COMPARE(cancel->calls, (QStringList{QStringLiteral("replace?"), QStringLiteral("failed 11")}));
        QCOMPARE(cancel->asked.first().first.bundleVersion, QStringLiteral("7"));
        QCOMPARE(cancel->asked.first().second.bundleVersion, QStringLiteral("6"));
        QCOMPARE(queryProperties(layer).first().bundleVersion, QStringLiteral("7"));

        auto replace = std::make_shared<Recorder>();
        layer.submitActivationRequest(QString::fromLatin1(kTunnelExtensionIdentifier), replace);
        QTRY_COMPARE(replace->calls, (QStringList{QStringLiteral("replace?"), QStringLiteral("completed")}));
        QCOMPARE(queryProperties(layer).first().bundleVersion, QStringLiteral("6")); // a downgrade too
        // Hidden entries are listed too, so a temporary or backup folder left behind by the
        // replacement would show up here.
        QCOMPARE(QDir(installedExtensionsRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("com.velmora.macos.tunnel.systemextension")});
    }

    void linuxBundleProblems()
    {
        QTemporaryDir empty;
        LinuxSystemExtensions missing(empty.path());
        auto r = std::make_shared<Recorder>();
        // A folder without a bundle is reported through the delegate as code 4, like other
        // failures, and not by the submit call itself.
        missing.submitActivationRequest(QString::fromLatin1(kTunnelExtensionIdentifier), r);
        QTRY_COMPARE(r->calls, QStringList{QStringLiteral("failed 4")});
        // The tunnel shows the layer's text as it is: it is the user's language.
        QCOMPARE(r->error->description,
                 QStringLiteral("В папке программы нет расширения туннеля — переустановите Velmora"));

        QTemporaryDir noVersion;
        writeBundle(noVersion.path(), {}, QStringLiteral("1.0"), false);
        // Without a top-level version there are no properties at all, even though the identifier
        // and the short version are present.
        QCOMPARE(readExtensionProperties(bundledExtensionDirectory(noVersion.path())), std::nullopt);
        const auto plist = readPropertyList(infoPlistPath(bundledExtensionDirectory(noVersion.path())));
        QVERIFY(plist);
        QVERIFY(!plist->contains(QStringLiteral("CFBundleVersion"))); // the nested one does not count
        // A file that does not exist gives no list, which is different from an empty one.
        QCOMPARE(readPropertyList(empty.filePath(QStringLiteral("absent.plist"))), std::nullopt);
    }

    void fakeOutcomes()
    {
        FakeSystemExtensions fake;
        const QString id = QString::fromLatin1(kTunnelExtensionIdentifier);

        // The first two queries fail: one through the helper, which shows it only as an empty
        // list, and one through a Recorder, which shows the code. The third succeeds and is empty
        // because nothing has been activated, which makes the three requests counted below.
        fake.failingPropertiesQueries = 2;
        QVERIFY(queryProperties(fake).isEmpty());
        auto failing = std::make_shared<Recorder>();
        fake.submitPropertiesRequest(id, failing);
        QTRY_COMPARE(failing->calls, QStringList{QStringLiteral("failed 1")});
        QVERIFY(queryProperties(fake).isEmpty());
        QCOMPARE(fake.propertiesRequests, 3);

        // Approval: the request answers at once; the later approval finishes it.
        fake.nextOutcome = FakeSystemExtensions::Outcome::NeedsApproval;
        auto approval = std::make_shared<Recorder>();
        fake.submitActivationRequest(id, approval);
        QTRY_COMPARE(approval->calls, QStringList{QStringLiteral("approval")});
        // While it waits for approval the extension is already listed, with the flag set;
        // approving it clears the flag and calls the same delegate a second time.
        QVERIFY(queryProperties(fake).first().isAwaitingUserApproval);
        fake.approve();
        QTRY_COMPARE(approval->calls, (QStringList{QStringLiteral("approval"), QStringLiteral("completed")}));
        QVERIFY(!queryProperties(fake).first().isAwaitingUserApproval);

        fake.nextOutcome = FakeSystemExtensions::Outcome::Reboot;
        auto reboot = std::make_shared<Recorder>();
        fake.submitActivationRequest(id, reboot);
        // The approved extension now counts as installed, so this activation asks about
        // replacement before it reports the reboot.
        QTRY_COMPARE(reboot->calls, (QStringList{QStringLiteral("replace?"), QStringLiteral("reboot")}));

        fake.nextOutcome = FakeSystemExtensions::Outcome::Fail;
        fake.failure = {SystemExtensionError::ForbiddenBySystemPolicy, QStringLiteral("blocked")};
        auto failed = std::make_shared<Recorder>();
        failed->answer = ReplacementAction::Replace;
        fake.submitActivationRequest(id, failed);
        QTRY_COMPARE(failed->calls, (QStringList{QStringLiteral("replace?"), QStringLiteral("failed 10")}));
        // Only the reboot and the failing activation asked for a decision; the approval one had
        // nothing to replace.
        QCOMPARE(fake.decisions.size(), 2);
    }
};

// Creates a core application without a display; the thread check through qApp and the queued
// deliveries depend on it.
QTEST_GUILESS_MAIN(TestTunnelLayers)
#include "tst_tunnellayers.moc"
