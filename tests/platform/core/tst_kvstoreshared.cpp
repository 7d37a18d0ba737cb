/*
 * Runs a helper process against one defaults file while this process writes to it too, then checks
 * the outcome through the store already open and through one opened afterwards.
 */
#include "testing/testpaths.h"
#include "platform/defaults/keyvaluestore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using platform::KeyValueStore;

// Two processes of the same user share the group suite: each sees the other's writes, and
// concurrent writers lose no keys.
class TestKvStoreShared : public QObject {
    Q_OBJECT
private slots:
    void twoProcessesShareTheSuite()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/group.defaults";
        KeyValueStore mine(path, KeyValueStore::Sharing::Shared);
        mine.setBool("shouldDisconnectVPN", true);

        QProcess peer;
        peer.start(VELMORA_BIN_PATH("/kvstore_peer"), {path, "peer.", "200"});
        QVERIFY(peer.waitForStarted());
        for (int i = 0; i < 200; ++i)
            mine.setInt("mine." + QString::number(i), i);
        // The reads below need the peer's writes complete; the wait gives up after Qt's default 30
        // seconds.
        QVERIFY(peer.waitForFinished());
        QCOMPARE(peer.exitCode(), 0);

        // This store was opened before the peer started, so the value must come from the other
        // process's write.
        QCOMPARE(mine.intValue("peer.199"), std::optional<qint64>(199));
        KeyValueStore fresh(path, KeyValueStore::Sharing::Shared);
        // 200 "mine." keys, the one flag and the peer's 200 make 401; a lost key lowers the count.
        QCOMPARE(fresh.keys().size(), 401);
        QCOMPARE(fresh.boolValue("shouldDisconnectVPN"), std::optional<bool>(true));
    }
};

QTEST_GUILESS_MAIN(TestKvStoreShared)
#include "tst_kvstoreshared.moc"
