/*
 * Tests the network profile editor from stored text to stored text: lines sent by the server and
 * lines kept locally are put in the key-value store, the editor loads them, a test edits values,
 * and apply writes the local lines back. Applying stores the lines first and then pushes them to
 * the tunnel on a later event loop turn, so tests read stored lines straight away but call
 * settleEvents() before they check toasts, pushes or reconnects. All cases share one standard
 * store, so each writes its own starting state before loading.
 */
#include "platform/defaults/keyvaluestore.h"
#include "settings/netprofileeditor.h"
#include "settingstestsupport.h"
#include "tunnel/netprofilestorage.h"
#include "ui/overlay/overlaycenter.h"

#include <QSignalSpy>
#include <QtTest>

using namespace settings;
using namespace ui;
namespace keys = tunnel::netProfileKeys;

namespace {

// Tests fill this by position, so the order of the fields matters: server device and peer lines,
// local device and peer lines, then the two lock settings. Each text holds key=value lines
// separated by line feeds.
struct Stored {
    QString backendDevice;
    QString backendPeer;
    QString localDevice;
    QString localPeer;
    bool lockAll = false;
    QString overridable;
};

// Writes every field, empty ones too, so nothing a previous test left under these keys leaks into
// the next.
void store(const Stored &s)
{
    auto &kv = platform::KeyValueStore::standard();
    kv.setString(keys::backendDevice, s.backendDevice);
    kv.setString(keys::backendPeer, s.backendPeer);
    kv.setString(keys::localDevice, s.localDevice);
    kv.setString(keys::localPeer, s.localPeer);
    kv.setBool(keys::lockAll, s.lockAll);
    kv.setString(keys::overridable, s.overridable);
    kv.setBool(keys::access, true);
}

// An editor whose push, reconnect, overlays and log are recorded; the push answers `pushResult`.
struct Harness {
    // This and the other recorded fields stand before the editor, so they exist before its
    // callbacks can run and are destroyed after it.
    bool pushResult = true;
    bool keyInstalled = true;
    int pushes = 0;
    int reconnects = 0;
    QList<OverlayToast> toasts;
    QList<OverlayDialog> dialogs;
    QStringList log;
    // The callbacks are matched by position: push, reconnect, toast, dialog, log, access check,
    // key installed. The access check is left empty because this harness calls load() directly.
    NetProfileEditor editor{NetProfileEditor::Deps{[this]() -> QCoro::Task<bool> {
                                                       ++pushes;
                                                       co_return pushResult;
                                                   },
                                                   [this]() -> QCoro::Task<> {
                                                       ++reconnects;
                                                       co_return;
                                                   },
                                                   [this](OverlayToast t) { toasts << t; },
                                                   [this](OverlayDialog d) { dialogs << d; },
                                                   [this](const QString &m) { log << m; },
                                                   {},
                                                   [this] { return keyInstalled; }}};

    // The editor member is already built when this body runs, so the stored lines reach it only
    // through load(), which must come after store().
    explicit Harness(const Stored &s = {})
    {
        store(s);
        editor.load();
    }
    // The push of an apply runs on a later turn; it ends before the harness does.
    ~Harness() { settleEvents(); }
    // Reads the lines back from storage, not from the editor, so a test sees what apply really
    // saved.
    QString localDevice() const { return tunnel::loadLocalNetProfileLines().device; }
    QString localPeer() const { return tunnel::loadLocalNetProfileLines().peer; }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name.
class TestNetProfileEditor : public QObject {
    Q_OBJECT
private slots:
    void loadLetsTheServerWin()
    {
        // The server sends a budget of 1300 against a local 1200 and lets the emit group be
        // overridden. The local text also holds a line with no key and one with no equals sign,
        // which must not upset the valid lines around them.
        Harness h({"emit_mtu_budget=1300\nkeyed_prf=on", "", "emit_mtu_budget = 1200\n=bad\nnoequals\nlocal_only=1", "",
                   false, "emit"});
        // The second argument is the fallback for a key without a value. Getting 1300 shows that
        // neither the fallback 1440 nor the local 1200 was used.
        QCOMPARE(h.editor.text("emit_mtu_budget", "1440"), QStringLiteral("1300"));
        QCOMPARE(h.editor.text("local_only", ""), QStringLiteral("1"));
        QCOMPARE(h.editor.serverKeys(), (QStringList{"emit_mtu_budget", "keyed_prf"}));
        QVERIFY(!h.editor.values().contains("=bad"));
        // An overridable server value is written into the local lines on apply.
        h.editor.apply();
        QVERIFY(h.localDevice().contains("emit_mtu_budget=1300"));
        // The server sent keyed_prf too, but the emit group does not cover it, so it stays locked
        // and out of the local lines.
        QVERIFY(!h.localDevice().contains("keyed_prf"));
        // Keys without an input are dropped.
        QVERIFY(!h.localDevice().contains("local_only"));
    }

    void locks_data()
    {
        // A key is locked only if the server sent it, and then unless the overridable list names
        // the key or a group that covers it. Lock all overrides that list.
        QTest::addColumn<bool>("lockAll");
        QTest::addColumn<QString>("overridable");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("locked");
        const QString sent = "timing_rekey";
        // The server did not send emit_pad_transport, so even lock all leaves it editable.
        QTest::newRow("not sent, lock all") << true << ""
                                            << "emit_pad_transport" << false;
        // The timing group would unlock this key, as the next row shows, but lock all wins.
        QTest::newRow("sent, lock all") << true << "timing" << sent << true;
        QTest::newRow("sent, group named") << false << "timing" << sent << false;
        QTest::newRow("sent, key named") << false << "timing_rekey" << sent << false;
        QTest::newRow("sent, other group") << false << "emit, hop" << sent << true;
        // Groups do not simply follow key prefixes: hop covers port_pool, ports covers autoselect,
        // and header covers emit keys. The spaces around header show that names are trimmed.
        QTest::newRow("hop unlocks port_pool") << false << "hop"
                                               << "port_pool" << false;
        QTest::newRow("ports unlocks autoselect") << false << "ports"
                                                  << "autoselect" << false;
        QTest::newRow("header unlocks emit") << false << " header "
                                             << "emit_mtu_budget" << false;
        QTest::newRow("mode unlocks mode_pool") << false << "mode"
                                                << "mode_pool" << false;
        // The server sent antiprobe and feature_a does not cover it, so it stays locked.
        QTest::newRow("feature_a is keyed_prf only") << false << "feature_a"
                                                     << "antiprobe" << true;
        // Naming a full key unlocks that key alone; its neighbour emit_spin remains locked
        // although both start with emit.
        QTest::newRow("key alone") << false << "emit_mtu_budget"
                                   << "emit_spin" << true;
    }
    void locks()
    {
        QFETCH(bool, lockAll);
        QFETCH(QString, overridable);
        QFETCH(QString, key);
        QFETCH(bool, locked);
        // Every key in the rows except emit_pad_transport is sent here, so the expected lock
        // depends on the two settings alone.
        Harness h({"timing_rekey=100-100\nemit_mtu_budget=1\nemit_spin=random\nkeyed_prf=on\nantiprobe=on\n"
                   "mode_pool=1",
                   "port_pool=443\nautoselect=1", "", "", lockAll, overridable});
        QCOMPARE(h.editor.isLocked(key), locked);
    }

    void inputsReadAndWriteText()
    {
        Harness h;
        // Ranges: one side cleared reads as the other on both sides.
        QCOMPARE(h.editor.rangeSide("timing_rekey", "120-120", false), QStringLiteral("120"));
        // Clearing the low side of 120-120 stores "-120" and keeps the half-empty form. Reading
        // the low side then gives 120, taken from the high side.
        h.editor.setRangeSide("timing_rekey", "120-120", false, "");
        QCOMPARE(h.editor.text("timing_rekey", ""), QStringLiteral("-120"));
        QCOMPARE(h.editor.rangeSide("timing_rekey", "", false), QStringLiteral("120"));
        // The low side is still empty in the text but reads as 120, so setting the high side to
        // 200 writes out both: 120-200.
        h.editor.setRangeSide("timing_rekey", "", true, "200");
        QCOMPARE(h.editor.text("timing_rekey", ""), QStringLiteral("120-200"));
        // Switches.
        QVERIFY(!h.editor.onOff("hop_enabled"));
        h.editor.setOnOff("hop_enabled", true);
        QCOMPARE(h.editor.text("hop_enabled", ""), QStringLiteral("on"));
        // There are two kinds of switch: setOnOff writes "on" for true, while setFlag writes "0"
        // for false. Reading a flag ignores letter case.
        h.editor.setText("autoselect", "TRUE");
        QVERIFY(h.editor.flag("autoselect"));
        h.editor.setFlag("autoselect", false);
        QCOMPARE(h.editor.text("autoselect", ""), QStringLiteral("0"));
        h.editor.setSpin(true);
        QCOMPARE(h.editor.text("emit_spin", ""), QStringLiteral("random"));
        // The mode reads 0 for anything that is not an integer.
        for (const auto &[text, mode] : {std::pair<QString, int>{"", 0}, {"+2", 2}, {"x", 0}, {"7", 7}}) {
            // The number is not limited to a known set of modes: 7 comes back as 7, and a leading
            // plus sign is accepted.
            h.editor.setText("obfuscation_mode", text);
            QCOMPARE(h.editor.obfuscationMode(), mode);
        }
        // Typed line breaks and NUL never reach the stored lines.
        h.editor.setText("emit_mtu_budget", QStringLiteral("14\n40\r") + QChar(u'\0') + QChar(0x2028));
        // The characters are removed, not replaced by spaces, so "14" and "40" join into 1440. A
        // line feed that stayed in would cut the value in two, since stored lines are separated by
        // line feeds.
        QCOMPARE(h.editor.text("emit_mtu_budget", ""), QStringLiteral("1440"));
    }

    void stunNote()
    {
        Harness h;
        QVERIFY(!h.editor.showsStunNote());
        // The pool is read as a comma-separated list with spaces trimmed, so stun counts in any
        // position.
        h.editor.setText("mode_pool", " 0, stun ");
        QVERIFY(h.editor.showsStunNote());
        // Takes stun out of the pool first, so that mode 3 alone must bring up the note.
        h.editor.setText("mode_pool", "0");
        h.editor.setObfuscationMode(3);
        QVERIFY(h.editor.showsStunNote());
    }

    void builtLines_data()
    {
        QTest::addColumn<QStringList>("edits"); // key=value pairs typed in
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("peer");
        // The mode line is written even when nobody has typed a mode; other empty inputs add no
        // line.
        QTest::newRow("nothing typed") << QStringList{} << "obfuscation_mode=0"
                                       << "";
        // Entries are trimmed and upper-cased, so " quic_main , 3 " becomes QUIC_MAIN,3.
        QTest::newRow("pool normalised") << QStringList{"mode_pool= quic_main , 3 "}
                                         << "obfuscation_mode=0\nmode_pool=QUIC_MAIN,3"
                                         << "";
        // OFF means no pool, so the whole line is left out.
        QTest::newRow("pool off") << QStringList{"mode_pool=OFF"} << "obfuscation_mode=0"
                                  << "";
        // The mode is typed last but written first: the output has its own order, whatever the
        // order of typing. A feature set to off is dropped, not written as off.
        QTest::newRow("features and spin")
            << QStringList{"keyed_prf=on", "antiprobe=off", "emit_spin=random", "obfuscation_mode=2"}
            << "obfuscation_mode=2\nkeyed_prf=on\nemit_spin=random"
            << "";
        // A range with one empty side is completed on apply, so "-90" is stored as 90-90. The
        // emptied padding input adds no line.
        QTest::newRow("range written plainly")
            << QStringList{"timing_rekey=-90", "emit_mtu_budget=1300", "emit_first_n_padding="}
            << "obfuscation_mode=0\nemit_mtu_budget=1300\ntiming_rekey=90-90"
            << "";
        // Hopping needs ports to hop between; without a pool the switch and its interval are both
        // left out.
        QTest::newRow("hop without pool writes nothing")
            << QStringList{"hop_enabled=on", "hop_interval_min=10"} << "obfuscation_mode=0"
            << "";
        QTest::newRow("hop with pool")
            << QStringList{"hop_enabled=on", "port_pool= 443-668,1000 ", "hop_on_nohandshake=on",
                           "hop_fail_threshold=4"}
            << "obfuscation_mode=0"
            << "port_pool=443-668,1000\nhop_enabled=on\nhop_on_nohandshake=on\nhop_fail_threshold=4";
        // The pool is dropped because hopping is off, while the silence timeout stays because it
        // belongs to autoselect. The next row leaves autoselect off and the timeout goes too.
        QTest::newRow("autoselect alone")
            << QStringList{"autoselect=1", "hop_silence_timeout=7", "port_pool=443"} << "obfuscation_mode=0"
            << "autoselect=1\nhop_silence_timeout=7";
        QTest::newRow("silence without autoselect") << QStringList{"hop_silence_timeout=7"} << "obfuscation_mode=0"
                                                    << "";
    }
    void builtLines()
    {
        QFETCH(QStringList, edits);
        QFETCH(QString, device);
        QFETCH(QString, peer);
        Harness h;
        // The first section is the key and everything after the first equals sign is the value,
        // spaces included, so the editor has to do the trimming itself.
        for (const QString &edit : edits)
            h.editor.setText(edit.section('=', 0, 0), edit.section('=', 1));
        h.editor.apply();
        // A rejected pool would open a dialog and store nothing; ruling that out first makes a
        // failed row easier to read.
        QCOMPARE(h.dialogs.size(), 0);
        QCOMPARE(h.localDevice(), device);
        QCOMPARE(h.localPeer(), peer);
    }

    void lockedKeysAreNotWritten()
    {
        // Lock all with three keys sent by the server: even the mode line, written by default
        // elsewhere, must be missing from the local lines.
        Harness h({"obfuscation_mode=1\nemit_mtu_budget=1300", "port_pool=443", "", "", true, ""});
        h.editor.setText("timing_rekey", "5-6");
        h.editor.setOnOff("hop_enabled", true);
        h.editor.apply();
        QCOMPARE(h.localDevice(), QStringLiteral("timing_rekey=5-6"));
        // The server does not send hop_enabled, yet with port_pool locked the peer lines stay
        // empty and the switch is not written on its own.
        QCOMPARE(h.localPeer(), QString());
    }

    void badValuesApplyNothing_data()
    {
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QString>("named");
        QTest::newRow("not a number") << QStringList{"emit_mtu_budget=14x0"} << "emit_mtu_budget";
        // Hopping is switched on and given a valid pool so that the interval belongs to the lines
        // being built; the pool rows below switch it on for the same reason.
        QTest::newRow("negative") << QStringList{"hop_enabled=on", "port_pool=443", "hop_interval_min=-5"}
                                  << "hop_interval_min";
        QTest::newRow("range reversed") << QStringList{"emit_pad_handshake=1000-150"} << "emit_pad_handshake";
        QTest::newRow("range with junk") << QStringList{"timing_rekey=1-2-3"} << "timing_rekey";
        // One bad entry refuses the whole pool, although 443 is a valid port.
        QTest::newRow("port zero") << QStringList{"hop_enabled=on", "port_pool=0,443"} << "port_pool";
        // Ports end at 65535, so the upper end of this range is out of bounds.
        QTest::newRow("port too high") << QStringList{"hop_enabled=on", "port_pool=443-70000"} << "port_pool";
        QTest::newRow("port range reversed") << QStringList{"hop_enabled=on", "port_pool=500-400"} << "port_pool";
        QTest::newRow("silence") << QStringList{"autoselect=on", "hop_silence_timeout=soon"} << "hop_silence_timeout";
    }
    void badValuesApplyNothing()
    {
        QFETCH(QStringList, edits);
        QFETCH(QString, named);
        // Seeds a mode other than the default 0, so the stored line can be told apart from one
        // built from an empty editor.
        Harness h({"", "", "obfuscation_mode=1", "", false, ""});
        for (const QString &edit : edits)
            h.editor.setText(edit.section('=', 0, 0), edit.section('=', 1));
        h.editor.apply();
        // Lets queued work run before the checks, so a push started by mistake would be counted.
        settleEvents();
        QCOMPARE(h.localDevice(), QStringLiteral("obfuscation_mode=1"));
        // Dropping only the bad value could leave the same device line behind. No push and an
        // empty log show that the whole apply stopped.
        QCOMPARE(h.pushes, 0);
        QCOMPARE(h.log, QStringList());
        QCOMPARE(h.toasts.size(), 1);
        QCOMPARE(h.toasts[0].style, OverlayToastStyle::Error);
        // Looks only for the key in the message, so the wording around it can change.
        QVERIFY2(h.toasts[0].text.contains(named), qPrintable(h.toasts[0].text));
    }

    void anUnknownPoolIsRejected()
    {
        Harness h({"", "", "mode_pool=1", "", false, ""});
        // Entry 1 is accepted and 4 is not, and that refuses the whole list. Unlike a bad number,
        // this is reported in a dialog, and the stored pool stays at 1.
        h.editor.setText("mode_pool", "1,4");
        h.editor.apply();
        settleEvents();
        QCOMPARE(h.dialogs.size(), 1);
        QCOMPARE(h.dialogs[0].id, QStringLiteral("net_profile_pool_rejected"));
        QCOMPARE(h.dialogs[0].title, QStringLiteral("mode_pool не распознан"));
        QCOMPARE(h.localDevice(), QStringLiteral("mode_pool=1"));
        QCOMPARE(h.pushes, 0);
    }

    // The toast waits for the push and says what happened; the reconnect follows in every case.
    void applyConfirmsOnlyAfterThePush_data()
    {
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<bool>("keyInstalled");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("text");
        QTest::newRow("pushed") << true << true << true << "Настройки применены";
        QTest::newRow("refused") << false << true << false << "Не удалось передать настройки туннелю";
        // A failed push without an installed key counts as success: the lines are saved and wait
        // for the next connection. With a key installed, as in the row above, the same failed push
        // is an error.
        QTest::newRow("no key installed")
            << false << false << true << "Настройки сохранены и применятся при следующем подключении";
    }
    void applyConfirmsOnlyAfterThePush()
    {
        QFETCH(bool, pushed);
        QFETCH(bool, keyInstalled);
        QFETCH(bool, success);
        QFETCH(QString, text);
        Harness h;
        h.pushResult = pushed;
        h.keyInstalled = keyInstalled;
        h.editor.apply();
        QCOMPARE(h.toasts.size(), 0); // nothing said before the push has answered
        // The log entry is there before the push answers because it marks the local save, not the
        // delivery to the tunnel.
        QCOMPARE(h.log, QStringList{"net_profile local applied"});
        // The flag stays set from apply() until the queued work has ended, which covers the time
        // the push is pending.
        QVERIFY(h.editor.applying());
        settleEvents();
        QVERIFY(!h.editor.applying());
        QCOMPARE(h.pushes, 1);
        // Holds for the refused row as well: the reconnect does not depend on the answer of the
        // push.
        QCOMPARE(h.reconnects, 1);
        QCOMPARE(h.toasts.size(), 1);
        QCOMPARE(h.toasts[0].style, success ? OverlayToastStyle::Success : OverlayToastStyle::Error);
        QCOMPARE(h.toasts[0].text, text);
    }

    void resetClearsTheLocalLines()
    {
        Harness h({"emit_mtu_budget=1300", "", "timing_rekey=5-6", "autoselect=1", false, ""});
        QCOMPARE(h.editor.text("timing_rekey", ""), QStringLiteral("5-6"));
        h.editor.resetLocal();
        settleEvents();
        // Reset stores an empty text and does not remove the key; a removed key would read as an
        // empty optional and fail this comparison.
        QCOMPARE(platform::KeyValueStore::standard().stringValue(keys::localDevice), std::optional<QString>(""));
        // Getting the fallback back shows that the editor dropped the value from memory too, while
        // the server's 1300 below survives the reset.
        QCOMPARE(h.editor.text("timing_rekey", "none"), QStringLiteral("none"));
        QCOMPARE(h.editor.text("emit_mtu_budget", ""), QStringLiteral("1300"));
        QCOMPARE(h.log, QStringList{"net_profile local reset"});
        QCOMPARE(h.pushes, 1);
    }

    void accessGate()
    {
        bool access = false;
        // Only the access check is supplied, and it reads a local variable so the answer can
        // change between two calls on the same editor.
        NetProfileEditor editor({{}, {}, {}, {}, {}, [&] { return access; }, {}});
        QSignalSpy dismiss(&editor, &NetProfileEditor::dismissRequested);
        // This also stores the access key as true, so the refusal that follows comes from the
        // callback.
        store({"emit_spin=random", "", "", "", false, ""});
        // A refusal returns false, asks once for the screen to be dismissed and loads nothing: the
        // server keys stay empty although emit_spin is already stored.
        QVERIFY(!editor.checkAccessAndLoad());
        QCOMPARE(dismiss.count(), 1);
        QVERIFY(editor.serverKeys().isEmpty());
        access = true;
        QVERIFY(editor.checkAccessAndLoad());
        QCOMPARE(editor.serverKeys(), QStringList{"emit_spin"});
    }
};

// The tests need an event loop for the queued pushes but no windows, so a core application is
// enough. The moc include below is required because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestNetProfileEditor)
#include "tst_netprofileeditor.moc"
