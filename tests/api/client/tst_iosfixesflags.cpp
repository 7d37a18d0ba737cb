/*
 * Checks how IOSFixesFlags stores the server's flag block in the shared key-value group and reads
 * it back. cache() writes the master switch, the flag values and a received mark, and then starts
 * the pushes to the tunnel if it was given a pusher. There are two ways out: integer() applies the
 * master switch and hides negative values, while tunnelSnapshot() gives the stored values as text
 * without either rule. The functions are static and find their store through
 * KeyValueStore::setGroup(), so a group must be set before any of them is called.
 */
#include "api/client/iosfixesflags.h"
#include "api/client/mainconfigreceivers.h"
#include "api/models/iosfixesconfig.h"
#include "platform/defaults/keyvaluestore.h"

#include <QSignalSpy>
#include <QTest>

using namespace api;

namespace {

class RecordingPusher : public TunnelExtrasPusher {
public:
    QStringList calls;
    void schedulePush() override { calls << QStringLiteral("schedulePush"); }
    QCoro::Task<bool> pushNow() override
    {
        // Each call is recorded when its body runs, so the list shows the order in which the tasks
        // started and not when they were requested.
        calls << QStringLiteral("pushNow");
        co_return true;
    }
    QCoro::Task<bool> applyRoutingConfig(QStringList groups) override
    {
        calls << QStringLiteral("apply:") + groups.join(u'+');
        co_return true;
    }
};

QString k(const char *field)
{
    return QStringLiteral("iosFixes.") + QLatin1String(field);
}

} // namespace

class TestIOSFixesFlags : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // A new store for each test function and data row keeps values from leaking into the next.
        // It becomes the global group, which cleanup() clears again while the store still exists.
        m_suite = std::make_unique<platform::KeyValueStore>();
        platform::KeyValueStore::setGroup(m_suite.get());
    }
    void cleanup() { platform::KeyValueStore::setGroup(nullptr); }

    void freshInstallationReadsNeutral()
    {
        for (const QString &key : IOSFixesFlags::cachedKeys())
            QCOMPARE(IOSFixesFlags::integer(key), 0);
        QVERIFY(!IOSFixesFlags::preConnectNoInternet());
        QVERIFY(!IOSFixesFlags::diagExportRawEnabled());
        const auto snapshot = IOSFixesFlags::tunnelSnapshot();
        // The snapshot has its full set of keys even when nothing was ever stored; a missing value
        // is given as "0" and not left out.
        QCOMPARE(snapshot.size(), 21);
        for (const QString &value : snapshot)
            QCOMPARE(value, QStringLiteral("0"));
    }

    void cacheWritesAllKeysInOrderAndStartsPushes()
    {
        IOSFixesConfig fixes;
        fixes.sockBufBytes = 1;
        fixes.dpiDiag = 9;
        fixes.routingRuntimeFlagsEnabled = 9;
        fixes.keyIpSeamless = 9;
        RecordingPusher pusher;
        // The spy sees one signal per written key, with the key as its first argument, and so
        // records the order of the writes.
        QSignalSpy written(m_suite.get(), &platform::KeyValueStore::changed);
        IOSFixesFlags::cache(fixes, true, &pusher);

        QStringList expected{k("iosFixedEnable")};
        expected << IOSFixesFlags::cachedKeys() << k("everReceived");
        // 27 cached keys between the master switch and the received mark make 29. The mark comes
        // last, so once it is there the values have been written too.
        QCOMPARE(expected.size(), 29);
        QStringList order;
        for (const auto &call : written)
            order << call.at(0).toString();
        QCOMPARE(order, expected);
        // The five decoded-only flags are never written.
        for (const char *skipped :
             {"dpiDiag", "routingRuntimeFlagsEnabled", "pathOfflineMode", "memPressureTrim", "keyIpSeamless"})
            QVERIFY2(!m_suite->contains(k(skipped)), skipped);

        // Both tasks start later, in order.
        QVERIFY(pusher.calls.isEmpty());
        // Both pushes wait for the event loop. The pusher lives on this function's stack, and
        // waiting for both calls keeps it alive until they have run.
        QTRY_COMPARE(pusher.calls, (QStringList{"schedulePush", "apply:iosFixes"}));
    }

    void gateAndStoredValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("server");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("gated");
        QTest::addColumn<QString>("snapshotValue"); // empty: not in the snapshot

        QTest::newRow("switch off hides the value")
            << "selfHealMaxPerDay" << 3 << false << qint64(3) << qint64(0) << "";
        QTest::newRow("switch on shows it") << "selfHealMaxPerDay" << 3 << true << qint64(3) << qint64(3) << "";
        QTest::newRow("negative reads as 0") << "reconnectWaitMs" << -5 << true << qint64(-5) << qint64(0) << "";
        // The sign is lost only in integer(): -5 is stored as -5, read as 0 and passed on in the
        // snapshot as "-5".
        QTest::newRow("negative keeps its sign in the snapshot")
            << "tunMTU" << -5 << true << qint64(-5) << qint64(0) << "-5";
        QTest::newRow("snapshot ignores the switch")
            << "tunMTU" << 1280 << false << qint64(1280) << qint64(0) << "1280";
    }

    void gateAndStoredValues()
    {
        QFETCH(QString, field);
        QFETCH(int, server);
        QFETCH(bool, enable);
        QFETCH(qint64, stored);
        QFETCH(qint64, gated);
        QFETCH(QString, snapshotValue);

        const QJsonObject json{{field, server}};
        const auto fixes = IOSFixesConfig::fromJson(json);
        QVERIFY(fixes);
        IOSFixesFlags::cache(fixes, enable, nullptr);
        const QString key = QStringLiteral("iosFixes.") + field;
        QCOMPARE(m_suite->intValue(key), std::optional<qint64>(stored));
        QCOMPARE(IOSFixesFlags::integer(key), gated);
        const auto snapshot = IOSFixesFlags::tunnelSnapshot();
        // The snapshot does not apply the switch but carries it as an entry of its own, next to
        // the unfiltered values.
        QCOMPARE(snapshot.value(k("iosFixedEnable")), enable ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(snapshot.value(k("everReceived")), QStringLiteral("1"));
        if (snapshotValue.isEmpty())
            QVERIFY(!snapshot.contains(key));
        else
            QCOMPARE(snapshot.value(key), snapshotValue);
    }

    void absentBlockResetsEveryValue()
    {
        IOSFixesConfig fixes;
        fixes.tunMTU = 1280;
        fixes.preConnectNoInternet = 1;
        IOSFixesFlags::cache(fixes, true, nullptr);
        QVERIFY(IOSFixesFlags::preConnectNoInternet());

        IOSFixesFlags::cache(std::nullopt, true, nullptr);
        // A missing block writes zeros over the earlier values instead of leaving them, so 1280
        // does not outlive the answer that sent it. The received mark stays true, since an answer
        // did arrive.
        for (const QString &key : IOSFixesFlags::cachedKeys())
            QCOMPARE(m_suite->intValue(key), std::optional<qint64>(0));
        QCOMPARE(m_suite->boolValue(k("everReceived")), std::optional<bool>(true));
        QVERIFY(!IOSFixesFlags::preConnectNoInternet());
    }

    void diagExportRaw_data()
    {
        QTest::addColumn<int>("recorder");
        QTest::addColumn<int>("exportRaw");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("both on") << 1 << 1 << true;
        QTest::newRow("recorder off") << 0 << 1 << false;
        // The recorder's value of 2 counts as on, so it is the export flag alone that turns this
        // row off.
        QTest::newRow("export off") << 2 << 0 << false;
    }

    void diagExportRaw()
    {
        QFETCH(int, recorder);
        QFETCH(int, exportRaw);
        QFETCH(bool, enabled);
        IOSFixesConfig fixes;
        fixes.diagRecorderEnabled = recorder;
        fixes.diagExportRaw = exportRaw;
        // Not gated: the master switch stays off.
        IOSFixesFlags::cache(fixes, false, nullptr);
        QCOMPARE(IOSFixesFlags::diagExportRawEnabled(), enabled);
    }

    void localDayStampUsesTheLocalDay()
    {
        const QByteArray saved = qgetenv("TZ");
        // In the POSIX form the number is what must be added to local time to get UTC, so EST5 is
        // five hours behind. It needs no time zone database.
        qputenv("TZ", "EST5");
        // 2026-03-10 04:30 UTC is 23:30 on the 9th in a zone five hours behind.
        const qint64 t = QDateTime(QDate(2026, 3, 10), QTime(4, 30), Qt::UTC).toSecsSinceEpoch();
        QCOMPARE(IOSFixesFlags::localDayStamp(t), QStringLiteral("2026-03-09"));
        qputenv("TZ", "UTC0");
        QCOMPARE(IOSFixesFlags::localDayStamp(t), QStringLiteral("2026-03-10"));
        // qgetenv() gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing. Telling them apart restores the environment exactly.
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
    }

private:
    std::unique_ptr<platform::KeyValueStore> m_suite;
};

QTEST_GUILESS_MAIN(TestIOSFixesFlags)
#include "tst_iosfixesflags.moc"
