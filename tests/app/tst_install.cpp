// The client as `cmake --install` lays it down in a DESTDIR sandbox. The program folder holds the
// client alone, with its manifest and the tunnel extension beside the program; the launcher on the
// path links into it; the desktop entry and the AppStream file pass their validators; no test,
// tool or benchmark comes along. The installed copy, started from there, finds the tunnel
// extension in its own folder and connects against the service stand-in, writing nothing into the
// prefix.

#include "../support/servicestandin.h"
#include "earlierrun.h"

#include "app/widgetbridge.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/profilestore.h"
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
// Not the prefix the build was configured with: the install takes the one it is given.
const QString kPrefix = QStringLiteral("/opt/velmora");
const QString kExtension = QStringLiteral(
    "lib/velmora/bin/Contents/Library/SystemExtensions/com.velmora.macos.tunnel.systemextension/Contents");

struct Ran {
    int exitCode = -1;
    QByteArray output;
};

Ran run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {}, int timeoutMs = 120'000)
{
    QProcess p;
    if (!env.isEmpty()) p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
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
            QStringLiteral("share/metainfo/com.velmora.Velmora.metainfo.xml"),
        };
        expected.sort();
        QStringList found;
        QDirIterator it(m_root.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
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
        QVERIFY(bytesOf(entry).contains("\nExec=" + kPrefix.toUtf8() + "/bin/velmora %u\n"));
        const Ran metainfo = run(QStringLiteral("appstreamcli"),
                                 {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                  m_prefix + QStringLiteral("/share/metainfo/com.velmora.Velmora.metainfo.xml")});
        QVERIFY2(metainfo.exitCode == 0, "appstreamcli validate (package appstream): " + metainfo.output);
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
