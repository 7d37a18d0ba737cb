/*
 * Checks how network profile settings are stored, read back and turned into edit permissions. Most
 * tests either push JSON through profileFrom() into storeBackendNetProfile() or write raw
 * netProfile.* entries, then compare what the loaders return. The storage functions take no store
 * argument, so init() has to install m_store as the standard store before a test body runs, and
 * cleanup() withdraws it. The key and policy tables are compared as sets, so order does not count
 * there. editableFields() works on arguments alone and writes nothing to the store.
 */
#include "platform/defaults/keyvaluestore.h"
#include "tunnel/netprofilestorage.h"

#include <QJsonDocument>
#include <QTest>

using namespace tunnel;
using platform::KeyValueStore;

namespace {

// "none" stands for a main configuration without a network profile.
std::optional<api::NetProfileConfig> profileFrom(const QString &json)
{
    // Differs from a profile that merely lacks settings: noSettings still yields a profile with
    // access and an override list, while this yields none at all.
    if (json == "none") return std::nullopt;
    // Text that does not parse gives a null document, whose object() is empty, so a typo in a
    // fixture reaches NetProfileConfig::fromJson() as an empty object.
    auto profile = api::NetProfileConfig::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
    Q_ASSERT(profile);
    return profile;
}

const QString withLines = QStringLiteral(
    R"({"access":true,"lock_all":true,"overridable":["mode","timing"],"settings":{"mode":2,"ports":{"enabled":true,"fail_count":3}}})");
// The settings object equals the one in withLines, so both texts come out the same. The missing
// lock_all is stored as false.
const QString sameLinesNoAccess = QStringLiteral(
    R"({"access":false,"overridable":[],"settings":{"mode":2,"ports":{"enabled":true,"fail_count":3}}})");
// Keeps mode 2, so the device text matches withLines and only the peer text differs. Without
// fail_count there is no threshold line.
const QString otherPeer = QStringLiteral(R"({"access":true,"settings":{"mode":2,"ports":{"enabled":false}}})");
const QString noSettings = QStringLiteral(R"({"access":true,"overridable":["hop"]})");

} // namespace

// Qt Test does not run init(), cleanup() or the _data slots as tests: a _data slot fills the table
// for the slot it is named after, and init() and cleanup() run around each row of it.
class TestNetProfileStorage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void storeBackend_data();
    void storeBackend();
    void backendKeys_data();
    void backendKeys();
    void overridePolicy_data();
    void overridePolicy();
    void localLinesSurviveMainConfigurations();
    void snapshotHasTheFourTexts();
    void editableFields_data();
    void editableFields();

private:
    // Owned here and replaced for each row. Rows such as "nothing stored" count on a new store
    // holding no entries.
    KeyValueStore *m_store = nullptr;
};

void TestNetProfileStorage::init()
{
    m_store = new KeyValueStore;
    KeyValueStore::setStandard(m_store);
}

void TestNetProfileStorage::cleanup()
{
    // Withdrawn before the delete, so that the standard store never points at a destroyed object.
    KeyValueStore::setStandard(nullptr);
    delete m_store;
}

// Each answer is stored in turn; `changed` lists what each call returned, the other columns
// hold what is stored after the last one.
void TestNetProfileStorage::storeBackend_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QList<bool>>("changed");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("access");
    QTest::addColumn<QString>("overridable");
    QTest::addColumn<bool>("lockAll");

    QTest::newRow("first profile") << QStringList{withLines} << QList<bool>{true} << "obfuscation_mode=2"
                                   << "hop_enabled=on\nhop_fail_threshold=3" << true << "mode,timing" << true;
    // The call reports no change although the entries go from absent to empty: for the result,
    // absent and empty lines are equal.
    QTest::newRow("nothing on a fresh install") << QStringList{"none"} << QList<bool>{false} << ""
                                                << "" << false << "" << false;
    QTest::newRow("answer without a profile clears the lines, once")
        << QStringList{withLines, "none", "none"} << QList<bool>{true, true, false} << ""
        << "" << false << "" << false;
    // The result speaks of the lines only. Access drops from true to false and is stored, yet the
    // second call returns false.
    QTest::newRow("only access, policy and lock changed")
        << QStringList{withLines, sameLinesNoAccess} << QList<bool>{true, false} << "obfuscation_mode=2"
        << "hop_enabled=on\nhop_fail_threshold=3" << false << "" << false;
    QTest::newRow("access alone turned on")
        << QStringList{sameLinesNoAccess, withLines} << QList<bool>{true, false} << "obfuscation_mode=2"
        << "hop_enabled=on\nhop_fail_threshold=3" << true << "mode,timing" << true;
    // A difference in one of the two texts is enough for true.
    QTest::newRow("peer lines alone changed")
        << QStringList{withLines, otherPeer} << QList<bool>{true, true} << "obfuscation_mode=2"
        << "hop_enabled=off" << true << "" << false;
    // Unlike an answer without a profile, this one clears the lines but keeps access true and
    // stores "hop".
    QTest::newRow("profile without settings stores empty lines")
        << QStringList{withLines, noSettings} << QList<bool>{true, true} << ""
        << "" << true << "hop" << false;
}

void TestNetProfileStorage::storeBackend()
{
    QFETCH(QStringList, answers);
    QFETCH(QList<bool>, changed);
    QList<bool> results;
    for (const QString &answer : answers)
        results << storeBackendNetProfile(profileFrom(answer));
    QCOMPARE(results, changed);
    // QTEST compares with the named column of the current row, so these columns need no QFETCH.
    QTEST(loadBackendNetProfileLines().device, "device");
    QTEST(loadBackendNetProfileLines().peer, "peer");
    // The fallbacks here and below make a missing entry differ from an expected false or empty
    // text: absent reads as true or "absent", which fails a row expecting false or "".
    QTEST(m_store->boolValue("netProfile.access").value_or(true), "access");
    QTEST(m_store->stringValue("netProfile.overridable").value_or("absent"), "overridable");
    QTEST(m_store->boolValue("netProfile.lockAll").value_or(true), "lockAll");
    // Always written, also when empty.
    QVERIFY(m_store->stringValue("netProfile.be.dev").has_value());
    QVERIFY(m_store->stringValue("netProfile.be.prt").has_value());
}

void TestNetProfileStorage::backendKeys_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("device and peer lines")
        << "obfuscation_mode=2\nmode_pool=QUIC_MAIN"
        << "hop_enabled=on" << QStringList{"obfuscation_mode", "mode_pool", "hop_enabled"};
    QTest::newRow("no key before '=', no '=' at all") << "=2\nnovalue\n\n"
                                                      << "antiprobe=on" << QStringList{"antiprobe"};
    // The line is trimmed as a whole before it is split, so the blank in "a =1" is inside the line
    // and stays in the key "a ".
    QTest::newRow("blanks trimmed around the line, kept before '='") << " \tkeyed_prf=on\t"
                                                                     << "a =1" << QStringList{"keyed_prf", "a "};
    QTest::newRow("every kind of line break")
        << "a=1\r\nb=2\rc=3" << QStringLiteral("d=4\u2028e=5") << QStringList{"a", "b", "c", "d", "e"};
    // The first '=' ends the key: "k=v=w" gives "k", not "k=v".
    QTest::newRow("value with '='") << "k=v=w"
                                    << "" << QStringList{"k"};
    QTest::newRow("nothing stored") << ""
                                    << "" << QStringList{};
}

void TestNetProfileStorage::backendKeys()
{
    QFETCH(QString, device);
    QFETCH(QString, peer);
    QFETCH(QStringList, keys);
    // Written directly, because the malformed lines in the table could not be expressed as a
    // profile's settings.
    m_store->setString("netProfile.be.dev", device);
    m_store->setString("netProfile.be.prt", peer);
    QCOMPARE(backendNetProfileKeys(), QSet<QString>(keys.cbegin(), keys.cend()));
}

void TestNetProfileStorage::overridePolicy_data()
{
    // Optional columns tell an entry that was never written from one written as false or empty.
    QTest::addColumn<std::optional<bool>>("lockAll");
    QTest::addColumn<std::optional<QString>>("overridable");
    QTest::addColumn<QStringList>("policy");
    // An empty item between commas stays in the set as an empty name, whereas a wholly empty text,
    // as in "empty list", gives an empty set and not a set holding "".
    QTest::newRow("items with an empty one")
        << std::optional<bool>(false) << std::optional<QString>("mode,,timing") << QStringList{"mode", "", "timing"};
    QTest::newRow("blanks trimmed") << std::optional<bool>(false) << std::optional<QString>(" mode\t, timing ")
                                    << QStringList{"mode", "timing"};
    // The stored list is ignored under the lock. The resulting empty set leaves keys sent by the
    // server closed, as "sent, no policy" shows in editableFields_data().
    QTest::newRow("lock all wins") << std::optional<bool>(true) << std::optional<QString>("mode,timing")
                                   << QStringList{};
    QTest::newRow("empty list") << std::optional<bool>(false) << std::optional<QString>("") << QStringList{};
    QTest::newRow("nothing stored") << std::optional<bool>() << std::optional<QString>() << QStringList{};
}

void TestNetProfileStorage::overridePolicy()
{
    QFETCH(std::optional<bool>, lockAll);
    QFETCH(std::optional<QString>, overridable);
    QFETCH(QStringList, policy);
    if (lockAll) m_store->setBool("netProfile.lockAll", *lockAll);
    if (overridable) m_store->setString("netProfile.overridable", *overridable);
    QCOMPARE(loadNetProfileOverridePolicy(), QSet<QString>(policy.cbegin(), policy.cend()));
}

void TestNetProfileStorage::localLinesSurviveMainConfigurations()
{
    saveLocalNetProfileLines("obfuscation_mode=1\nantiprobe=off", "hop_enabled=off");
    // QString("none") gives the braced list a single element type; a bare literal beside QStrings
    // would stop its deduction.
    for (const QString &answer : {withLines, QString("none"), noSettings})
        storeBackendNetProfile(profileFrom(answer));
    QCOMPARE(loadLocalNetProfileLines(), (NetProfileLines{"obfuscation_mode=1\nantiprobe=off", "hop_enabled=off"}));

    saveLocalNetProfileLines({}, {}); // the editor's reset
    QCOMPARE(loadLocalNetProfileLines(), NetProfileLines{});
}

void TestNetProfileStorage::snapshotHasTheFourTexts()
{
    using Snapshot = QMap<QString, QString>;
    // All four keys are present even before anything is stored, each with an empty text.
    QCOMPARE(netProfileTunnelSnapshot(), (Snapshot{{"netProfile.be.dev", ""},
                                                   {"netProfile.be.prt", ""},
                                                   {"netProfile.lo.dev", ""},
                                                   {"netProfile.lo.prt", ""}}));
    storeBackendNetProfile(profileFrom(withLines));
    saveLocalNetProfileLines("antiprobe=on", "");
    m_store->setInt("netProfile.lo.prt", 5); // not a text: reads as empty
    QCOMPARE(netProfileTunnelSnapshot(), (Snapshot{{"netProfile.be.dev", "obfuscation_mode=2"},
                                                   {"netProfile.be.prt", "hop_enabled=on\nhop_fail_threshold=3"},
                                                   {"netProfile.lo.dev", "antiprobe=on"},
                                                   {"netProfile.lo.prt", ""}}));
    // QMap sorts its keys, so the comparisons above say nothing about the order of the key list;
    // this one fixes it.
    QCOMPARE(netProfileStorageKeys,
             (QStringList{"netProfile.be.dev", "netProfile.be.prt", "netProfile.lo.dev", "netProfile.lo.prt"}));
}

void TestNetProfileStorage::editableFields_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("policy");
    QTest::addColumn<bool>("editable");
    // A key the server did not send is editable whatever the policy; the policy matters only for
    // sent keys.
    QTest::newRow("not sent by the server") << "jitter_extra" << QStringList{} << true;
    QTest::newRow("sent, no policy") << "obfuscation_mode" << QStringList{} << false;
    QTest::newRow("named itself") << "obfuscation_mode" << QStringList{"obfuscation_mode"} << true;
    QTest::newRow("mode group") << "mode_pool" << QStringList{"mode"} << true;
    // Two names open the emit_ keys: "header" here and "emit" in the next row.
    QTest::newRow("emit by header") << "emit_spin" << QStringList{"header"} << true;
    QTest::newRow("emit by emit") << "emit_mtu_budget" << QStringList{"emit"} << true;
    QTest::newRow("timing") << "timing_rekey" << QStringList{"timing"} << true;
    QTest::newRow("timing not by mode") << "timing_rekey" << QStringList{"mode"} << false;
    // The hop and port keys open by either name: "ports" opens hop_enabled and autoselect, "hop"
    // opens port_pool.
    QTest::newRow("hop by ports") << "hop_enabled" << QStringList{"ports"} << true;
    QTest::newRow("port pool by hop") << "port_pool" << QStringList{"hop"} << true;
    QTest::newRow("autoselect by ports") << "autoselect" << QStringList{"ports"} << true;
    QTest::newRow("keyed_prf") << "keyed_prf" << QStringList{"feature_a"} << true;
    QTest::newRow("keyed_prf not by feature_b") << "keyed_prf" << QStringList{"feature_b"} << false;
    QTest::newRow("antiprobe") << "antiprobe" << QStringList{"feature_b"} << true;
    // A list such as "mode,,timing" puts an empty name into the policy. It must not match a key
    // that belongs to no group, or that key would become editable.
    QTest::newRow("ungrouped key, empty name") << "other" << QStringList{""} << false;
}

void TestNetProfileStorage::editableFields()
{
    QFETCH(QString, key);
    QFETCH(QStringList, policy);
    QFETCH(bool, editable);
    // Leaves out jitter_extra, which is what makes the first row a key that was not sent.
    const QSet<QString> sent{"obfuscation_mode", "mode_pool",   "emit_spin", "emit_mtu_budget",
                             "timing_rekey",     "hop_enabled", "port_pool", "autoselect",
                             "keyed_prf",        "antiprobe",   "other"};
    QCOMPARE(netProfileKeyEditable(key, sent, QSet<QString>(policy.cbegin(), policy.cend())), editable);
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestNetProfileStorage)
#include "tst_netprofilestorage.moc"
