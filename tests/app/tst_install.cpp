// The client as `cmake --install` lays it down in a sandbox prefix whose path needs quoting. The
// program folder holds the client alone, with its manifest and the tunnel extension beside the
// program; the launcher on the path links into it; the desktop entry and the AppStream file pass
// their validators, and the desktop starts the program and its Quit action through the entry; no
// test, tool or benchmark comes along. The installed copy, started from there, finds the tunnel
// extension in its own folder and connects against the service stand-in, writing nothing into the
// prefix.

#include "../support/servicestandin.h"
#include "earlierrun.h"

#include "app/widgetbridge.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/profilestore.h"
#include "platform/paths/paths.h"
#include "platform/singleinstance/singleinstance.h"
#include "platform/sysext/extensionlayout.h"
#include "update/programfolder.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The development deployment's service domain.
constexpr int kServicePort = 47443;
// Not the prefix the build was configured with: the install takes the one it is given, and the
// desktop entry names it quoted.
const QString kPrefix = QStringLiteral("/opt/velmora \"test\" prefix");
const QString kExtension = QStringLiteral(
    "lib/velmora/bin/Contents/Library/SystemExtensions/com.velmora.macos.tunnel.systemextension/Contents");

struct Ran {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

Ran run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {}, int timeoutMs = 120'000,
        bool apart = false)
{
    QProcess p;
    if (!env.isEmpty()) p.setProcessEnvironment(env);
    p.setProcessChannelMode(apart ? QProcess::SeparateChannels : QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            apart ? p.readAllStandardError() : QByteArray()};
}

// The processes running `program`.
QList<qint64> processesOf(const QString &program)
{
    QList<qint64> pids;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == wanted) pids << pid;
    }
    return pids;
}

// The value of `key` in `group` of a desktop entry, as written.
QString entryValue(const QByteArray &entry, const QString &group, const QString &key)
{
    bool inGroup = false;
    for (const QByteArray &raw : entry.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
        else if (inGroup && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

// Every file, link and folder below `root` with its size and change time.
QStringList snapshot(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out << QStringLiteral("%1 %2 %3")
                   .arg(QDir(root).relativeFilePath(info.filePath()))
                   .arg(info.size())
                   .arg(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::optional<app::WidgetVPNState> state()
{
    return app::WidgetBridge().readState();
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    QString m_prefix;
    QString m_direct;

private slots:
    void initTestCase()
    {
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        QVERIFY2(!cmake.isEmpty(), "cmake is not on the path");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), m_root.path());
        const QString build = QDir::cleanPath(VELMORA_BIN_PATH("/.."));
        const Ran install = run(cmake, {QStringLiteral("--install"), build, QStringLiteral("--prefix"), kPrefix}, env);
        QVERIFY2(install.exitCode == 0, install.output);
        m_prefix = m_root.path() + kPrefix;
        // The desktop starts what the entry names: the install made for a prefix in the sandbox.
        m_direct = m_root.path() + QStringLiteral("/home/a \"prefix\" with $pace");
        env.remove(QStringLiteral("DESTDIR"));
        const Ran direct = run(cmake, {QStringLiteral("--install"), build, QStringLiteral("--prefix"), m_direct}, env);
        QVERIFY2(direct.exitCode == 0, direct.output);
    }

    // What is laid down, and nothing else.
    void laysDownTheClientAlone()
    {
        QStringList expected{
            QStringLiteral("bin/velmora"),
            QStringLiteral("lib/velmora/.velmora-program"),
            QStringLiteral("lib/velmora/bin/velmora"),
            QStringLiteral("lib/velmora/bin/velmora-payment"),
            kExtension + QStringLiteral("/Info.plist"),
            kExtension + QStringLiteral("/MacOS/velmora-tunnel-standin"),
            QStringLiteral("share/applications/velmora.desktop"),
            QStringLiteral("share/doc/velmora/README.md"),
            QStringLiteral("share/metainfo/com.velmora.Velmora.metainfo.xml"),
        };
        expected.sort();
        QStringList found;
        QDirIterator it(m_root.path() + QStringLiteral("/opt"), QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(m_prefix).relativeFilePath(it.next());
            // The icons are whatever the theme folder holds.
            if (!rel.startsWith(QLatin1String("share/icons/hicolor/"))) found << rel;
        }
        found.sort();
        QCOMPARE(found, expected);

        // The launcher links into the program folder, which is the client's alone.
        QCOMPARE(QFileInfo(m_prefix + QStringLiteral("/bin/velmora")).symLinkTarget(),
                 m_prefix + QStringLiteral("/lib/velmora/bin/velmora"));
        QStringList foreign;
        QCOMPARE(update::programfolder::check(m_prefix + QStringLiteral("/lib/velmora"), &foreign),
                 update::programfolder::Verdict::Replaceable);
        QCOMPARE(foreign, QStringList{});
        QVERIFY(QFileInfo(m_prefix + QLatin1Char('/') + kExtension + QStringLiteral("/MacOS/velmora-tunnel-standin"))
                    .isExecutable());
    }

    // The desktop's own validators take the entry and the AppStream file as installed.
    void desktopFilesAreValid()
    {
        const QString entry = m_prefix + QStringLiteral("/share/applications/velmora.desktop");
        const Ran desktop = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(desktop.exitCode == 0, "desktop-file-validate (package desktop-file-utils): " + desktop.output);
        QVERIFY2(desktop.output.isEmpty(), desktop.output);
        // The prefix quoted, in the entry and in its Quit action (a double quote escaped inside).
        const QString quoted = QStringLiteral("\"/opt/velmora \\\\\"test\\\\\" prefix/bin/velmora\"");
        QCOMPARE(entryValue(bytesOf(entry), QStringLiteral("Desktop Entry"), QStringLiteral("Exec")),
                 quoted + QStringLiteral(" %u"));
        QCOMPARE(entryValue(bytesOf(entry), QStringLiteral("Desktop Action Quit"), QStringLiteral("Exec")),
                 quoted + QStringLiteral(" --quit"));
        const QString metainfoPath = m_prefix + QStringLiteral("/share/metainfo/com.velmora.Velmora.metainfo.xml");
        const Ran metainfo =
            run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoPath});
        QVERIFY2(metainfo.exitCode == 0, "appstreamcli validate (package appstream): " + metainfo.output);
        // It names the release it installs, the version the program tells.
        const Ran version = run(m_prefix + QStringLiteral("/bin/velmora"), {QStringLiteral("--version")});
        QVERIFY2(version.output.startsWith("Velmora "), version.output);
        const QByteArray release = "<release version=\"" + version.output.mid(8).trimmed() + "\"";
        QVERIFY2(bytesOf(metainfoPath).contains(release), release);
        QCOMPARE(bytesOf(m_prefix + QStringLiteral("/share/doc/velmora/README.md")),
                 bytesOf(VELMORA_FIXTURE_PATH("/../../README.md")));
    }

    // Asked for help, the version or with an option it does not know, the program answers on the
    // terminal and starts nothing: here it could not even reach a display.
    void commandLineAnswersWithoutStarting_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Использование: velmora") << QByteArray();
        QTest::newRow("help after a link")
            << QStringList{"velmora://widget/open", "--help"} << 0 << QByteArray("--version") << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("Velmora ") << QByteArray();
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << QByteArray()
                                        << QByteArray("неизвестный параметр «--frobnicate»");
        QTest::newRow("unknown after Qt's own")
            << QStringList{"-platform", "xcb", "-x"} << 2 << QByteArray() << QByteArray("«-x»");
    }
    void commandLineAnswersWithoutStarting()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        const Ran ran = run(m_prefix + QStringLiteral("/bin/velmora"), args, env, 30'000, true);
        QCOMPARE(ran.exitCode, exitCode);
        QVERIFY2(output.isEmpty() ? ran.output.isEmpty() : ran.output.startsWith(output) || ran.output.contains(output),
                 ran.output);
        QVERIFY2(errors.isEmpty() ? ran.errors.isEmpty() : ran.errors.contains(errors), ran.errors);
    }

    // The desktop starts the program through the entry, and ends it through the entry's Quit
    // action, for a prefix whose path needs quoting.
    void desktopStartsAndQuitsThroughTheEntry()
    {
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        QVERIFY2(!gio.isEmpty(), "gio is missing (package libglib2.0-bin)");
        const QString entry = m_direct + QStringLiteral("/share/applications/velmora.desktop");
        const QString program = m_direct + QStringLiteral("/lib/velmora/bin/velmora");
        QVERIFY(processesOf(program).isEmpty());
        const Ran launched = run(gio, {QStringLiteral("launch"), entry});
        QVERIFY2(launched.exitCode == 0, launched.output);
        QTRY_COMPARE_WITH_TIMEOUT(processesOf(program).size(), 1, 30'000);
        const qint64 pid = processesOf(program).constFirst();
        auto cleanup = qScopeGuard([pid] { ::kill(pid_t(pid), SIGKILL); });
        // Once it serves the single-instance socket, a second launch hands over to it.
        const QString socket = platform::LocalSocketSingleInstance().socketPath();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30'000);

        // The Quit action's command, launched as the desktop launches an entry's.
        const QString quit = m_root.filePath(QStringLiteral("quit.desktop"));
        QFile file(quit);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Quit\nExec=" +
                   entryValue(bytesOf(entry), QStringLiteral("Desktop Action Quit"), QStringLiteral("Exec")).toUtf8() +
                   "\n");
        file.close();
        const Ran quitted = run(gio, {QStringLiteral("launch"), quit});
        QVERIFY2(quitted.exitCode == 0, quitted.output);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty(), 30'000);
        cleanup.dismiss();
        // The next start is told by its own state.
        QFile::remove(platform::paths::groupContainer() + QLatin1Char('/') + app::WidgetBridge::kStateFile);
    }

    // The installed copy finds the tunnel extension in its own folder and connects; the prefix
    // is the same afterwards.
    void installedCopyConnects()
    {
        // A profile with the user's key, as an earlier run left it (the key the service holds).
        const QJsonObject issued =
            QJsonDocument::fromJson(bytesOf(VELMORA_FIXTURE_PATH("/service-standin/getkey.json"))).object();
        const QString key = issued.value(QLatin1String("keyData")).toString();
        QVERIFY(!key.isEmpty());
        QVERIFY(saveEarlierRunProfile(key));
        // No extension installed yet: the client takes it from its own folder.
        QDir(platform::sysext::installedExtensionsRoot()).removeRecursively();

        ServiceStandin service;
        QVERIFY2(service.start({QStringLiteral("--port"), QString::number(kServicePort)}),
                 "the service stand-in cannot listen on the development deployment's port");
        const QStringList before = snapshot(m_root.path());

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELMORA_BUNDLE_ROOT"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(m_prefix + QStringLiteral("/bin/velmora"));
        QVERIFY(app.waitForStarted());
        auto cleanup = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(state() && state()->canToggle, 30'000);
        QCOMPARE(state()->phase, app::WidgetVPNState::Phase::Disconnected);

        const Ran toggle = run(VELMORA_BIN_PATH("/velmora-widget"), {QStringLiteral("toggle")});
        QVERIFY2(toggle.exitCode == 0, toggle.output);
        QTRY_COMPARE_WITH_TIMEOUT(state()->phase, app::WidgetVPNState::Phase::Connected, 30'000);
        QCOMPARE(state()->tunnelAddress, std::optional<QString>(QStringLiteral("10.8.0.2")));
        QCOMPARE(bytesOf(platform::sysext::installedExtensionExecutable()),
                 bytesOf(m_prefix + QLatin1Char('/') + kExtension + QStringLiteral("/MacOS/velmora-tunnel-standin")));

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(15'000));
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(snapshot(m_root.path()), before);
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
