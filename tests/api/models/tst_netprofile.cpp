// The network profile: its forgiving reading rules and the tunnel lines built from it.

#include "api/models/netprofileconfig.h"
#include "modeltest.h"

#include <QTest>

using namespace api;
using namespace modeltest;

namespace {

// Decodes one JSON text for the tests below. qFatal ends the whole run if it does not decode, so a
// mistyped input cannot pass for a profile that yields no lines. Inputs with a rejected value
// still have to decode: the bad field is dropped, not the whole object.
NetSettings settings(const QByteArray &text)
{
    const auto s = NetSettings::fromJson(parse(text));
    if (!s) qFatal("settings did not decode: %s", text.constData());
    return *s;
}

} // namespace

// Qt Test runs the private slots by name and calls a test once for each row of the slot with the
// same name plus "_data". A test and its data slot must therefore be renamed together.
class TestNetProfile : public QObject {
    Q_OBJECT

private slots:
    // Each row holds a settings text and the expected lines joined by a newline. An empty expected
    // text means the value was dropped and no line was written.
    void deviceLines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("lines");

        QTest::newRow("mode as text") << QByteArray(R"({"mode":"2"})") << "obfuscation_mode=2";
        // The \t is a JSON escape inside a raw string, so the reader gets a real tab. White space
        // around the number and a leading plus are both accepted.
        QTest::newRow("mode as padded text") << QByteArray(R"({"mode":" +2\t"})") << "obfuscation_mode=2";
        // Fractions are cut, not rounded: 2.9 gives 2, not 3.
        QTest::newRow("mode fraction truncated") << QByteArray(R"({"mode":2.9})") << "obfuscation_mode=2";
        // A mode outside 0 to 3 is dropped, not moved to the nearest allowed value as the MTU is
        // further down.
        QTest::newRow("mode 4") << QByteArray(R"({"mode":4})") << "";
        QTest::newRow("mode -1") << QByteArray(R"({"mode":-1})") << "";
        QTest::newRow("mode text x") << QByteArray(R"({"mode":"x"})") << "";
        // Twenty nines do not fit in 64 bits. The value has to vanish instead of wrapping round
        // into some valid mode.
        QTest::newRow("mode beyond 64 bits") << QByteArray(R"({"mode":"99999999999999999999"})") << "";
        QTest::newRow("mode 1e30") << QByteArray(R"({"mode":1e30})") << "";
        // A boolean is no number here: true must not turn into mode 1.
        QTest::newRow("mode boolean") << QByteArray(R"({"mode":true})") << "";
        QTest::newRow("pool of names") << QByteArray(R"({"mode_pool":"  quic_main , stun  "})")
                                       << "mode_pool=QUIC_MAIN,STUN";
        // "Off" is written in lower case, while the names of pool items are written in upper case.
        QTest::newRow("pool off") << QByteArray(R"({"mode_pool":"Off"})") << "mode_pool=off";
        // Empty pieces between commas disappear but repeats stay, so "1,1,,2" becomes "1,1,2".
        QTest::newRow("pool with empty piece") << QByteArray(R"({"mode_pool":"1,1,,2"})") << "mode_pool=1,1,2";
        QTest::newRow("pool as integer") << QByteArray(R"({"mode_pool":3})") << "mode_pool=3";
        // One unknown item discards the whole pool; the valid 1 is not kept on its own.
        QTest::newRow("pool with unknown item") << QByteArray(R"({"mode_pool":"1,X"})") << "";
        QTest::newRow("pool of one comma") << QByteArray(R"({"mode_pool":","})") << "";
        // A piece of white space is not an empty piece: emptiness is judged before trimming. So
        // "1, ,2" loses the whole pool, while ", 1" in the next row only loses its empty first
        // piece.
        QTest::newRow("pool with blank piece") << QByteArray(R"({"mode_pool":"1, ,2"})") << "";
        QTest::newRow("pool starting with comma") << QByteArray(R"({"mode_pool":", 1"})") << "mode_pool=1";
        QTest::newRow("features") << QByteArray(R"({"feature_a":"yes","feature_b":0})")
                                  << "keyed_prf=on\nantiprobe=off";
        // A list becomes a range from its smallest to its largest number after clamping to 8 to
        // 20: 5, 30, 7 turn into 8, 20, 8 and give 8-20.
        QTest::newRow("id lists clamped") << QByteArray(R"({"header":{"id_a":[5,30,7]}})") << "emit_dcid_len=8-20";
        // Elements are read as forgivingly as single numbers: "10" counts as 10, null is skipped
        // and 12.9 is cut to 12.
        QTest::newRow("id list lenient elements")
            << QByteArray(R"({"header":{"id_a":["10",null,12.9]}})") << "emit_dcid_len=10-12";
        // A single number makes no range. Two equal ones do, as the 9-9 in the last row shows.
        QTest::newRow("id list of one") << QByteArray(R"({"header":{"id_b":[10]}})") << "";
        QTest::newRow("id not a list") << QByteArray(R"({"header":{"id_b":10}})") << "";
        QTest::newRow("mtu clamped") << QByteArray(R"({"header":{"mtu":9000}})") << "emit_mtu_budget=1500";
        // Zero is a value of its own for the cap and is not raised to 576. Negative numbers end at
        // 0, while 100 is raised to 576.
        QTest::newRow("mtu cap 0") << QByteArray(R"({"header":{"mtu_cap":0}})") << "emit_inner_mtu_cap=0";
        QTest::newRow("mtu cap negative") << QByteArray(R"({"header":{"mtu_cap":-5}})") << "emit_inner_mtu_cap=0";
        QTest::newRow("mtu cap 100") << QByteArray(R"({"header":{"mtu_cap":100}})") << "emit_inner_mtu_cap=576";
        // "Fixed" in any case means off, and 1 means the same as "rand". The unknown "2" gives no
        // line at all, not a default one.
        QTest::newRow("spin Fixed") << QByteArray(R"({"header":{"spin":"Fixed"}})") << "emit_spin=off";
        QTest::newRow("spin 1") << QByteArray(R"({"header":{"spin":1}})") << "emit_spin=random";
        QTest::newRow("spin 2") << QByteArray(R"({"header":{"spin":"2"}})") << "";
        // A header of the wrong kind loses only itself; its neighbours are still read.
        QTest::newRow("header not an object")
            << QByteArray(R"({"mode":1,"feature_a":true,"header":"x"})") << "obfuscation_mode=1\nkeyed_prf=on";
        // The members are given in exactly the reverse of the expected order, so the lines must
        // follow a fixed order of their own. Most values also sit outside their range: rekey
        // [5,200] becomes 10-150, pad_b [-1,4000] becomes 0-3000 and rtx_giveup 1 becomes 30000.
        QTest::newRow("every line in order")
            << QByteArray(
                   R"({"timing":{"version":300,"rtx_giveup":1,"rtx_cap":999999,"rtx_base":5,"rekey":[5,200],"jitter":-1},
                              "header":{"version":-1,"mtu_cap":2000,"mtu":100,"pad_first":5000,"pad_b":[-1,4000],"pad_a":[1,2],"spin":"rand","id_b":[9,9],"id_a":[8,20]},
                              "feature_b":true,"feature_a":false,"mode_pool":"legacy","mode":0})")
            << "obfuscation_mode=0\nmode_pool=LEGACY\nkeyed_prf=off\nantiprobe=on\nemit_dcid_len=8-20\n"
               "emit_scid_len=9-9\nemit_spin=random\nemit_pad_handshake=1-2\nemit_pad_transport=0-3000\n"
               "emit_first_n_padding=1000\nemit_mtu_budget=576\nemit_inner_mtu_cap=1500\nemit_profile_version=0\n"
               "timing_keepalive_jitter=0\ntiming_rekey=10-150\ntiming_retransmit_base=10\n"
               "timing_retransmit_cap=120000\ntiming_retransmit_giveup=30000\ntiming_profile_version=255";
    }

    void deviceLines()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, lines);
        QCOMPARE(netProfileDeviceLines(settings(input)).join(u'\n'), lines);
    }

    void peerLines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("lines");

        // The mode belongs to the device lines, so it must leave the peer lines empty.
        QTest::newRow("no ports") << QByteArray(R"({"mode":1})") << "";
        QTest::newRow("pool of ranges") << QByteArray(R"({"ports":{"pool":" 443-668,8443\n"}})")
                                        << "port_pool=443-668,8443";
        QTest::newRow("pool as integer") << QByteArray(R"({"ports":{"pool":443}})") << "port_pool=443";
        // Only the outer white space is trimmed. A space after the comma discards the text, unlike
        // in mode_pool, where each piece is trimmed.
        QTest::newRow("pool with a space inside") << QByteArray(R"({"ports":{"pool":"443, 444"}})") << "";
        QTest::newRow("pool of spaces") << QByteArray(R"({"ports":{"pool":"   "}})") << "";
        QTest::newRow("pool with letters") << QByteArray(R"({"ports":{"pool":"443;rm"}})") << "";
        // autoselect is written as 1 or 0, the hop switches as on or off.
        QTest::newRow("autoselect yes") << QByteArray(R"({"ports":{"autoselect":"yes"}})") << "autoselect=1";
        QTest::newRow("enabled 0") << QByteArray(R"({"ports":{"enabled":0}})") << "hop_enabled=off";
        // A word that is neither yes nor no leaves the switch unset; it does not count as off.
        QTest::newRow("on_fail maybe") << QByteArray(R"({"ports":{"on_fail":"maybe"}})") << "";
        // Again in reverse order, with the limits at work: interval_min 1 becomes 5, interval_max
        // 9999 becomes 3600, fail_count 0 becomes 1 and silence_timeout 61 becomes 60.
        QTest::newRow("every line in order")
            << QByteArray(R"({"ports":{"silence_timeout":61,"autoselect":false,"fail_count":0,"interval_max":9999,
                                       "interval_min":1,"on_fail":"ON","enabled":true,"pool":"1-2"}})")
            << "port_pool=1-2\nhop_enabled=on\nhop_on_nohandshake=on\nhop_interval_min=5\nhop_interval_max=3600\n"
               "hop_fail_threshold=1\nautoselect=0\nhop_silence_timeout=60";
    }

    void peerLines()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, lines);
        QCOMPARE(netProfilePeerLines(settings(input)).join(u'\n'), lines);
    }

    // Compares the lists themselves. In the joined text of the tests above, no lines and one empty
    // line would look the same.
    void onlyModeGivesOneLine()
    {
        const NetSettings s = settings(R"({"mode":3})");
        QCOMPARE(netProfileDeviceLines(s), QStringList{QStringLiteral("obfuscation_mode=3")});
        QVERIFY(netProfilePeerLines(s).isEmpty());
    }

    // The check expects a pool already in its written form, with 3 and STUN as the same item. It
    // neither trims nor changes case, so "stun" and "1, 3" do not match; the settings reader has
    // to tidy the text first.
    void stunTest_data()
    {
        QTest::addColumn<QString>("pool");
        QTest::addColumn<bool>("stun");
        QTest::newRow("digit") << "1,3" << true;
        QTest::newRow("name") << "QUIC_MAIN,STUN" << true;
        QTest::newRow("lower case") << "stun" << false;
        QTest::newRow("padded") << "1, 3" << false;
        QTest::newRow("none") << "0,1,2" << false;
        QTest::newRow("empty") << "" << false;
    }

    void stunTest()
    {
        QFETCH(QString, pool);
        QFETCH(bool, stun);
        QCOMPARE(modePoolContainsStun(pool), stun);
    }

    void profile_data()
    {
        addColumns();
        // The four plain fields are written even when they were missing, but "settings" appears
        // only if an object was read.
        row("empty", "{}", R"({"version":1,"access":false,"lock_all":false,"overridable":[]})");
        row("version as word", R"({"version":"abc","access":"on","lock_all":1})",
            R"({"version":1,"access":true,"lock_all":true,"overridable":[]})");
        row("overridable as text", R"({"overridable":"timing"})",
            R"({"version":1,"access":false,"lock_all":false,"overridable":[]})");
        // One element that is not text empties the whole list, while the number lists just skip
        // such elements.
        row("overridable with a number", R"({"overridable":["hop",1]})",
            R"({"version":1,"access":false,"lock_all":false,"overridable":[]})");
        row("settings not an object", R"({"settings":"x","version":2})",
            R"({"version":2,"access":false,"lock_all":false,"overridable":[]})");
        // Encoding tidies the kinds but does not translate: spin 1 becomes the text "1", not
        // "random". That step belongs to the line builder.
        row("forgiving values written in their own kind",
            R"({"settings":{"mode":"2","mode_pool":3,"feature_a":"no","header":{"id_a":["8",9],"spin":1},"ports":{"pool":443,"enabled":1}}})",
            R"({"version":1,"access":false,"lock_all":false,"overridable":[],"settings":{"mode":2,"mode_pool":"3","feature_a":false,"header":{"id_a":[8,9],"spin":"1"},"ports":{"pool":"443","enabled":true}}})");
        // None of the three elements is a number, so rekey disappears, yet the empty timing object
        // stays.
        row("list with nothing usable", R"({"settings":{"timing":{"rekey":[null,"x",[1]]}}})",
            R"({"version":1,"access":false,"lock_all":false,"overridable":[],"settings":{"timing":{}}})");
        fails("array", "[]");
        fails("null", "null");
    }

    void profile() { checkRow(reencoded<NetProfileConfig>); }

    // Encodes and decodes a profile once more and expects the same tunnel lines, since a tidied
    // value must not be read differently the second time.
    void profileLinesSurviveTheCache()
    {
        const auto first = NetProfileConfig::fromJson(parse(
            R"({"settings":{"mode":"1","mode_pool":" stun ","header":{"id_a":[7,"30"],"mtu":"1400"},"timing":{"rekey":[40.7,"60"]},"ports":{"pool":8443,"autoselect":"YES"}}})"));
        QVERIFY(first && first->settings);
        const auto second = json::decode<NetProfileConfig>(json::encode(*first));
        QVERIFY(second && second->settings);
        QCOMPARE(netProfileDeviceLines(*second->settings), netProfileDeviceLines(*first->settings));
        QCOMPARE(netProfilePeerLines(*second->settings), netProfilePeerLines(*first->settings));
        // Pins the actual text, because two empty lists would also be equal. 7 and "30" are
        // clamped to 8-20, and 40.7 is cut to 40.
        QCOMPARE(netProfileDeviceLines(*first->settings).join(u'\n'),
                 QStringLiteral("obfuscation_mode=1\nmode_pool=STUN\nemit_dcid_len=8-20\nemit_mtu_budget=1400\n"
                                "timing_rekey=40-60"));
    }
};

QTEST_GUILESS_MAIN(TestNetProfile)
#include "tst_netprofile.moc"
