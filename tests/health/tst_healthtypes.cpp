/*
 * Checks the health value types and their helpers: which fields of PhysicalPath count in a
 * comparison, when a stored verification stamp is still fresh, what clearing it leaves behind, and
 * how reset reasons are worded and split into hard and not hard. The first two are table tests,
 * where a _data slot supplies the rows that the slot of the same name fetches. The stamp tests
 * work on one key of a KeyValueStore made anew for each row or test.
 */
#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/manualclock.h"

#include <QtTest>

using namespace health;

class TestHealthTypes : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs only slots that return void, so this one stays a helper although it sits among
    // the tests.
    static PhysicalPath basePath()
    {
        PhysicalPath p;
        p.status = PhysicalPathStatus::Satisfied;
        p.interfaceNames = {"en0", "wlan0"};
        p.gateways = {"10.0.0.1", "10.0.0.2"};
        return p;
    }

    void pathEquality_data()
    {
        QTest::addColumn<PhysicalPath>("other");
        QTest::addColumn<bool>("equal");
        const PhysicalPath base = basePath();
        // Each row alters a copy of the base, so the fields it sets alone decide the result.
        PhysicalPath flags = base;
        flags.isExpensive = true;
        flags.isCellular = true;
        flags.unsatisfiedReasonRaw = QStringLiteral("wifiDenied");
        QTest::newRow("flags and reason ignored") << flags << true;
        PhysicalPath names = base;
        names.interfaceNames = {"wlan0", "en0"};
        QTest::newRow("names are a set") << names << true;
        PhysicalPath gateways = base;
        gateways.gateways = {"10.0.0.2", "10.0.0.1"};
        QTest::newRow("gateway order counts") << gateways << false;
        PhysicalPath status = base;
        status.status = PhysicalPathStatus::RequiresConnection;
        QTest::newRow("status counts") << status << false;
    }
    void pathEquality()
    {
        QFETCH(PhysicalPath, other);
        QFETCH(bool, equal);
        QCOMPARE(basePath() == other, equal);
    }

    void freshProof_data()
    {
        QTest::addColumn<qint64>("maxAgeMs");
        QTest::addColumn<std::optional<double>>("ageMs");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("max age 0") << qint64(0) << std::optional<double>(1.0) << false;
        QTest::newRow("no stamp") << qint64(60000) << std::optional<double>() << false;
        QTest::newRow("just written") << qint64(60000) << std::optional<double>(0.0) << true;
        QTest::newRow("exactly max age") << qint64(60000) << std::optional<double>(60000.0) << true;
        QTest::newRow("older") << qint64(60000) << std::optional<double>(60001.0) << false;
        // A stamp ahead of the clock has a negative age, which is below the limit of 60000 and
        // still not fresh.
        QTest::newRow("1 ms in the future") << qint64(60000) << std::optional<double>(-1.0) << false;
    }
    void freshProof()
    {
        QFETCH(qint64, maxAgeMs);
        QFETCH(std::optional<double>, ageMs);
        QFETCH(bool, fresh);
        platform::ManualClock clock;
        platform::KeyValueStore defaults;
        // The stamp is the clock's time less the age: 60000 gives now - 60000, and -1 gives now +
        // 1. Without an age nothing is written and the key stays missing.
        if (ageMs) defaults.setDouble(kLastVerifiedAtKey, double(clock.now().toMSecsSinceEpoch()) - *ageMs);
        QCOMPARE(hasFreshVerifiedProof(maxAgeMs, defaults, clock), fresh);
    }

    void clearProofRemovesTheKeyOnly()
    {
        platform::KeyValueStore defaults;
        defaults.setBool("other", true);
        // No stamp is stored yet: clearing a missing key must leave the other entry alone.
        clearVerifiedProof(SmartStatusResetReason::TunnelDown, defaults);
        QCOMPARE(defaults.keys(), QStringList{"other"});
        defaults.setDouble(kLastVerifiedAtKey, 5.0);
        clearVerifiedProof(SmartStatusResetReason::TunnelDown, defaults);
        QVERIFY(!defaults.contains(kLastVerifiedAtKey));
    }

    void resetReasonWords()
    {
        QCOMPARE(word(SmartStatusResetReason::ExtensionCrashed), QStringLiteral("extension_crashed"));
        QCOMPARE(word(SmartStatusResetReason::TunnelDown), QStringLiteral("tunnel_down"));
        QVERIFY(isHard(SmartStatusResetReason::ServerChange));
        QVERIFY(!isHard(SmartStatusResetReason::Ccept));
        QVERIFY(!isHard(SmartStatusResetReason::PolicyDisabled));
    }
};

QTEST_GUILESS_MAIN(TestHealthTypes)
#include "tst_healthtypes.moc"
