/*
 * Checks SystemBundleInfo's version parsing and system values, and the place of the tunnel's
 * diagnostics folder. QTest runs parseVersion() once for each row of parseVersion_data(), matching
 * the two by name, while the other tests take their expected values from the build, uname() and
 * the paths module.
 */
#include "platform/bundle/bundleinfo.h"
#include "platform/diagfolder/diagfolder.h"
#include "platform/paths/paths.h"

#include <QTest>

#include <sys/utsname.h>

using platform::SystemBundleInfo;

class TestBundleInfo : public QObject {
    Q_OBJECT
private slots:
    void parseVersion_data();
    void parseVersion();
    void systemValues();
    void tunnelDiagFolderIsInTheGroupContainer();
};

void TestBundleInfo::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    // Parts the text lacks count as 0.
    QTest::newRow("debian") << "12" << 12 << 0 << 0;
    QTest::newRow("ubuntu") << "22.04" << 22 << 4 << 0;
    // The patch number ends at the hyphen: "0-18-amd64" gives 0.
    QTest::newRow("kernel") << "6.1.0-18-amd64" << 6 << 1 << 0;
    QTest::newRow("four parts") << "1.2.3.4" << 1 << 2 << 3;
    QTest::newRow("rolling") << "rolling" << 0 << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0 << 0;
}

void TestBundleInfo::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    const auto v = SystemBundleInfo::parseVersion(text);
    QCOMPARE(v.major, major);
    QCOMPARE(v.minor, minor);
    QCOMPARE(v.patch, patch);
}

void TestBundleInfo::systemValues()
{
    SystemBundleInfo info;
    QCOMPARE(info.shortVersion(), std::optional<QString>(QStringLiteral(VELMORA_TEST_APP_VERSION)));
    struct utsname u {};
    // Asked of the running system, so the expected machine name fits whichever architecture runs
    // the test.
    QCOMPARE(::uname(&u), 0);
    QCOMPARE(info.machine(), QString::fromUtf8(u.machine));
    // The exact version differs between systems, so only a nonzero major is required.
    QVERIFY(info.osVersion().major > 0);
}

void TestBundleInfo::tunnelDiagFolderIsInTheGroupContainer()
{
    QCOMPARE(platform::tunnelDiagFolder(), platform::paths::groupContainer() + QStringLiteral("/diag"));
}

QTEST_GUILESS_MAIN(TestBundleInfo)
#include "tst_bundleinfo.moc"
