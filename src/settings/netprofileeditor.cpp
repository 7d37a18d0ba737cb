/*
 * Keeps network profile settings as a map from key to text, filled from stored key=value lines and
 * turned back into such lines on apply. The typed readers are views on that map, and every setter
 * goes through set, which announces the change. buildLines decides which values are written,
 * checks them and sorts them into device and peer lines without storing anything. apply stores the
 * result only if nothing was refused and then pushes it to the tunnel; resetLocal stores empty
 * lines and ends with the same push.
 */
#include "settings/netprofileeditor.h"

#include "api/models/netprofileconfig.h"
#include "diagnostics/supportlog.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/netprofilestorage.h"
#include "tunnel/textutil.h"
#include "tunnel/vpnmanager.h"
#include "ui/overlay/overlaycenter.h"

#include <QCoreApplication>
#include <QPointer>

namespace settings {

using ui::OverlayCenter;
using ui::OverlayDialog;
using ui::OverlayDialogButton;
using ui::OverlayDialogRole;
using ui::OverlayToast;

namespace {

using Kind = NetProfileEditor::Kind;

// A key needs an entry here before buildLines may pass it to its checked helper, which
// dereferences the result of kindOf without a test. Range accepts a single number or two joined by
// a dash. Switch is stored as on or off, while Flag is written as 1 or 0.
const QMap<QString, Kind> &kinds()
{
    static const QMap<QString, Kind> table = {
        {QStringLiteral("obfuscation_mode"), Kind::Mode},
        {QStringLiteral("mode_pool"), Kind::Text},
        {QStringLiteral("keyed_prf"), Kind::Switch},
        {QStringLiteral("antiprobe"), Kind::Switch},
        {QStringLiteral("emit_dcid_len"), Kind::Range},
        {QStringLiteral("emit_scid_len"), Kind::Range},
        {QStringLiteral("emit_spin"), Kind::Spin},
        {QStringLiteral("emit_pad_handshake"), Kind::Range},
        {QStringLiteral("emit_pad_transport"), Kind::Range},
        {QStringLiteral("emit_first_n_padding"), Kind::Number},
        {QStringLiteral("emit_mtu_budget"), Kind::Number},
        {QStringLiteral("emit_inner_mtu_cap"), Kind::Number},
        {QStringLiteral("emit_profile_version"), Kind::Number},
        {QStringLiteral("timing_keepalive_jitter"), Kind::Number},
        {QStringLiteral("timing_rekey"), Kind::Range},
        {QStringLiteral("timing_retransmit_base"), Kind::Number},
        {QStringLiteral("timing_retransmit_cap"), Kind::Number},
        {QStringLiteral("timing_retransmit_giveup"), Kind::Number},
        {QStringLiteral("timing_profile_version"), Kind::Number},
        {QStringLiteral("autoselect"), Kind::Flag},
        {QStringLiteral("hop_silence_timeout"), Kind::Number},
        {QStringLiteral("port_pool"), Kind::PortList},
        {QStringLiteral("hop_enabled"), Kind::Switch},
        {QStringLiteral("hop_on_nohandshake"), Kind::Switch},
        {QStringLiteral("hop_interval_min"), Kind::Number},
        {QStringLiteral("hop_interval_max"), Kind::Number},
        {QStringLiteral("hop_fail_threshold"), Kind::Number},
    };
    return table;
}

// The device keys written as typed, in this order, when unlocked and not empty.
const QStringList kDeviceValueKeys = {QStringLiteral("emit_dcid_len"),
                                      QStringLiteral("emit_scid_len"),
                                      QStringLiteral("emit_pad_handshake"),
                                      QStringLiteral("emit_pad_transport"),
                                      QStringLiteral("emit_first_n_padding"),
                                      QStringLiteral("emit_mtu_budget"),
                                      QStringLiteral("emit_inner_mtu_cap"),
                                      QStringLiteral("emit_profile_version"),
                                      QStringLiteral("timing_keepalive_jitter"),
                                      QStringLiteral("timing_rekey"),
                                      QStringLiteral("timing_retransmit_base"),
                                      QStringLiteral("timing_retransmit_cap"),
                                      QStringLiteral("timing_retransmit_giveup"),
                                      QStringLiteral("timing_profile_version")};

// Peer keys that are written only while port hopping is on and a port pool is given.
const QStringList kHopValueKeys = {QStringLiteral("hop_interval_min"), QStringLiteral("hop_interval_max"),
                                   QStringLiteral("hop_fail_threshold")};

// A range's two sides: split at the first "-", empty parts dropped; one part stands for both.
std::pair<QString, QString> rangeSides(const QString &text)
{
    // "10-20" gives 10 and 20, while "15", "15-" and "-15" all give 15 twice. Only the first dash
    // splits, so "1-2-3" gives 1 and "2-3", and isValid then refuses the second side. Empty text
    // gives two empty sides, which are refused as well.
    const qsizetype dash = text.indexOf(u'-');
    QStringList parts = dash < 0 ? QStringList{text} : QStringList{text.left(dash), text.mid(dash + 1)};
    parts.removeAll(QString());
    const QString lower = parts.value(0);
    const QString upper = parts.size() > 1 ? parts[1] : lower;
    return {lower, upper};
}

// Accepts ASCII digits only: no sign, blank or separator. Leading zeros pass, but they count
// towards the length limit.
std::optional<qint64> plainNumber(const QString &text, qint64 max)
{
    // Nine digits are at most 999999999, so the conversion below cannot overflow.
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    const qint64 n = text.toLongLong();
    if (n > max) return std::nullopt;
    return n;
}

// Accepts one port or a low-high pair, each from 1 to 65535, with blanks allowed around the dash.
// "5000 - 5100" passes; "5100-5000", "0" and an empty item do not.
bool validPortItem(const QString &item)
{
    const qsizetype dash = item.indexOf(u'-');
    if (dash < 0) {
        const auto port = plainNumber(item, 65535);
        return port && *port >= 1;
    }
    const auto low = plainNumber(tunnel::trimBlanks(item.left(dash)), 65535);
    const auto high = plainNumber(tunnel::trimBlanks(item.mid(dash + 1)), 65535);
    return low && high && *low >= 1 && *low <= *high;
}

void addParsedLines(QMap<QString, QString> &values, const QString &text)
{
    for (const QString &line : tunnel::splitAtNewlines(text)) {
        const QString piece = tunnel::trimBlanks(line);
        const qsizetype eq = piece.indexOf(u'=');
        // Drops lines without an equals sign and lines that start with one, since they have no
        // key. Only the first equals sign separates, so "a=b=c" stores "b=c" under a.
        if (eq <= 0) continue;
        // insert replaces an existing value, which is what lets load give later texts precedence
        // simply by the order of its calls.
        values.insert(piece.left(eq), tunnel::trimBlanks(piece.mid(eq + 1)));
    }
}

} // namespace

NetProfileEditor::NetProfileEditor(QObject *parent) : NetProfileEditor(Deps{}, parent) {}

NetProfileEditor::NetProfileEditor(Deps deps, QObject *parent) : QObject(parent), m_deps(std::move(deps))
{
    // Each service is filled in separately, so a caller may supply some and leave the others to
    // the defaults. After this constructor no function in m_deps is empty, and the rest of the
    // class calls them without checking. The defaults look up the shared objects when called, not
    // here.
    if (!m_deps.push) m_deps.push = [] { return tunnel::VPNManager::shared().pushNetProfileToTunnel(); };
    if (!m_deps.reconnect) m_deps.reconnect = [] { return tunnel::VPNManager::shared().reconnectIfActive(); };
    if (!m_deps.keyInstalled) m_deps.keyInstalled = [] { return tunnel::VPNManager::shared().isConfigured(); };
    if (!m_deps.toast) m_deps.toast = [](OverlayToast toast) { OverlayCenter::shared().show(std::move(toast)); };
    if (!m_deps.present)
        m_deps.present = [](OverlayDialog dialog) { OverlayCenter::shared().present(std::move(dialog)); };
    if (!m_deps.log)
        m_deps.log = [](const QString &message) { SupportLog::log(SupportLog::Event::ServerChange, message); };
    if (!m_deps.access)
        m_deps.access = [] {
            return platform::KeyValueStore::standard().boolValue(tunnel::netProfileKeys::access).value_or(false);
        };
}

std::optional<Kind> NetProfileEditor::kindOf(const QString &key)
{
    // The table is a static that lives on after the call, so the iterator stays valid while it is
    // compared and read.
    const auto it = kinds().constFind(key);
    if (it == kinds().cend()) return std::nullopt;
    return *it;
}

bool NetProfileEditor::checkAccessAndLoad()
{
    // The access flag is read again on every call, not remembered from an earlier one. On refusal
    // the values already in the editor stay untouched.
    if (!m_deps.access()) {
        emit dismissRequested();
        return false;
    }
    load();
    return true;
}

// Rebuilds the whole state from storage, so edits that were not applied are lost. Keys, policy and
// lock flag are refreshed together with the values, because isLocked combines all three and must
// match what is shown.
void NetProfileEditor::load()
{
    m_backendKeys = tunnel::backendNetProfileKeys();
    m_policy = tunnel::loadNetProfileOverridePolicy();
    m_lockAll = platform::KeyValueStore::standard().boolValue(tunnel::netProfileKeys::lockAll).value_or(false);
    // Without this, keys that have since vanished from storage would keep their old values, and
    // resetLocal would seem to have no effect.
    m_values.clear();
    const tunnel::NetProfileLines local = tunnel::loadLocalNetProfileLines();
    const tunnel::NetProfileLines backend = tunnel::loadBackendNetProfileLines();
    // Later texts win: the server's value of a key over the local one.
    for (const QString *text : {&local.device, &local.peer, &backend.device, &backend.peer})
        addParsedLines(m_values, *text);
    // The revision goes up before the signal, so bindings that react to it already read the new
    // number.
    ++m_revision;
    emit changed();
}

bool NetProfileEditor::isLocked(const QString &key) const
{
    // Only keys that the server sent can be locked. This test comes first, so even the lock-all
    // flag leaves the user's other keys editable.
    if (!m_backendKeys.contains(key)) return false;
    if (m_lockAll) return true;
    return !tunnel::netProfileKeyEditable(key, m_backendKeys, m_policy);
}

QStringList NetProfileEditor::serverKeys() const
{
    // The set has no fixed order, so the keys are sorted to keep the list stable between reads.
    QStringList keys(m_backendKeys.cbegin(), m_backendKeys.cend());
    tunnel::sortByCodePoint(keys);
    return keys;
}

void NetProfileEditor::set(const QString &key, const QString &value)
{
    const auto it = m_values.constFind(key);
    // Writing back an unchanged value emits nothing, which keeps an input bound to this value from
    // causing needless re-reads. An empty value for an absent key still counts as a change: from
    // then on the key exists and the readers no longer use their fallback.
    if (it != m_values.cend() && *it == value) return;
    m_values.insert(key, value);
    ++m_revision;
    emit changed();
}

QString NetProfileEditor::stripLineBreaks(const QString &text)
{
    // Values are stored one per line, so a break inside a value would be read back as a separate
    // line. The pieces are joined with nothing between them: "12" and "34" on two lines become
    // "1234".
    return tunnel::splitAtNewlines(text).join(QString()).remove(QChar(u'\0'));
}

QString NetProfileEditor::text(const QString &key, const QString &fallback) const
{
    // The fallback applies only when the key is absent; a value the user has cleared is returned
    // as empty.
    return m_values.value(key, fallback);
}

void NetProfileEditor::setText(const QString &key, const QString &text)
{
    set(key, stripLineBreaks(text));
}

QString NetProfileEditor::rangeSide(const QString &key, const QString &fallback, bool upper) const
{
    const auto [lower, high] = rangeSides(m_values.value(key, fallback));
    return upper ? high : lower;
}

void NetProfileEditor::setRangeSide(const QString &key, const QString &fallback, bool upper, const QString &text)
{
    // The untouched side is taken from the current value, or from the fallback when the key is
    // absent, so editing one side always stores both. With "40" stored, typing 60 as the upper
    // side gives "40-60".
    const auto [lower, high] = rangeSides(m_values.value(key, fallback));
    const QString typed = stripLineBreaks(text);
    set(key, upper ? lower + u'-' + typed : typed + u'-' + high);
}

bool NetProfileEditor::onOff(const QString &key) const
{
    // Exact match: "ON" or "1" reads as off here, unlike in flag.
    return m_values.value(key) == u"on";
}

void NetProfileEditor::setOnOff(const QString &key, bool on)
{
    set(key, on ? QStringLiteral("on") : QStringLiteral("off"));
}

bool NetProfileEditor::flag(const QString &key) const
{
    // Stored lines may spell a flag in several ways, in any letter case, and all of them are
    // understood; setFlag writes only 1 or 0.
    const QString v = m_values.value(key).toLower();
    return v == u"1" || v == u"on" || v == u"true";
}

void NetProfileEditor::setFlag(const QString &key, bool on)
{
    set(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool NetProfileEditor::spin() const
{
    return m_values.value(QStringLiteral("emit_spin")) == u"random";
}

void NetProfileEditor::setSpin(bool on)
{
    set(QStringLiteral("emit_spin"), on ? QStringLiteral("random") : QStringLiteral("off"));
}

int NetProfileEditor::obfuscationMode() const
{
    const QString v = m_values.value(QStringLiteral("obfuscation_mode"), QStringLiteral("0"));
    // Text that is not a number, or does not fit an int, reads as mode 0, the same as an absent
    // key.
    const auto n = tunnel::parseInt64Strict(v);
    if (!n || *n < INT_MIN || *n > INT_MAX) return 0;
    return int(*n);
}

void NetProfileEditor::setObfuscationMode(int mode)
{
    set(QStringLiteral("obfuscation_mode"), QString::number(mode));
}

bool NetProfileEditor::showsStunNote() const
{
    if (obfuscationMode() == 3) return true;
    // The pool is normalised first, so the note follows the pool as buildLines would write it. A
    // pool that cannot be recognised shows no note unless the mode itself is 3.
    const auto pool = api::normalizedModePool(m_values.value(QStringLiteral("mode_pool")));
    return pool && api::modePoolContainsStun(*pool);
}

// Checks the form of a value only; whether the key is locked or written at all is decided in
// buildLines. Kinds without a form to check are accepted, and the mode pool gets its own check
// there.
bool NetProfileEditor::isValid(Kind kind, const QString &value)
{
    switch (kind) {
    case Kind::Number:
        return plainNumber(value, 999'999'999).has_value();
    case Kind::Range: {
        const auto [lower, upper] = rangeSides(value);
        const auto lo = plainNumber(lower, 999'999'999);
        const auto hi = plainNumber(upper, 999'999'999);
        // Equal sides are fine, so a single number is a valid range.
        return lo && hi && *lo <= *hi;
    }
    case Kind::PortList: {
        // Splitting keeps empty items, so a trailing comma as in "443," makes the whole list
        // invalid, and so does empty text.
        const QStringList items = value.split(u',');
        return std::all_of(items.cbegin(), items.cend(),
                           [](const QString &item) { return validPortItem(tunnel::trimBlanks(item)); });
    }
    case Kind::Mode:
    case Kind::Text:
    case Kind::Switch:
    case Kind::Flag:
    case Kind::Spin:
        break;
    }
    return true;
}

// Works on the current values and changes nothing in the editor. A bad value does not stop the
// walk: its key is collected, so that apply can name all of them in one message. The returned
// lines are fit to store only when poolRejected is false and invalidKeys is empty.
NetProfileEditor::Lines NetProfileEditor::buildLines() const
{
    Lines out;
    auto entry = [this](const QString &key) { return stripLineBreaks(m_values.value(key)); };
    auto has = [this](const QString &key) { return !m_values.value(key).isEmpty(); };
    // A checked value; ranges are written in their plain "lo-hi" form, as the editor reads them.
    auto checked = [&](const QString &key) {
        const QString value = entry(key);
        const Kind kind = *kindOf(key);
        if (!isValid(kind, value)) {
            out.invalidKeys.append(key);
            return value;
        }
        // A lone number is widened here: "15" is written as "15-15".
        if (kind != Kind::Range) return value;
        const auto [lower, upper] = rangeSides(value);
        return lower + u'-' + upper;
    };

    const QString mode = QStringLiteral("obfuscation_mode");
    // Unlike the other device keys, the mode is written even when it has no value, as 0.
    if (!isLocked(mode)) out.device.append(mode + u'=' + (m_values.contains(mode) ? entry(mode) : QStringLiteral("0")));

    const QString modePool = QStringLiteral("mode_pool");
    if (!isLocked(modePool)) {
        const QString typed = tunnel::trimBlanks(entry(modePool));
        const auto pool = api::normalizedModePool(typed);
        // An empty pool is simply left out, but text that cannot be normalised ends the build at
        // once, so invalidKeys is not filled in that case.
        if (!pool && !typed.isEmpty()) {
            out.poolRejected = true;
            return out;
        }
        if (pool && *pool != u"off") out.device.append(modePool + u'=' + *pool);
    }
    for (const QString &key : {QStringLiteral("keyed_prf"), QStringLiteral("antiprobe")}) {
        // Written only when on; switching one off removes its line instead of writing "off".
        if (!isLocked(key) && m_values.value(key) == u"on") out.device.append(key + QStringLiteral("=on"));
    }
    for (const QString &key : kDeviceValueKeys) {
        if (!isLocked(key) && has(key)) out.device.append(key + u'=' + checked(key));
    }
    const QString spinKey = QStringLiteral("emit_spin");
    if (!isLocked(spinKey) && spin()) out.device.append(QStringLiteral("emit_spin=random"));

    const QString portPool = QStringLiteral("port_pool");
    // The pool is trimmed before the emptiness test, so a field holding only blanks counts as
    // empty and no hopping lines are written, even with hopping switched on.
    const QString pool = tunnel::trimBlanks(entry(portPool));
    if (!isLocked(portPool) && onOff(QStringLiteral("hop_enabled")) && !pool.isEmpty()) {
        if (!isValid(Kind::PortList, pool)) out.invalidKeys.append(portPool);
        out.peer.append(portPool + u'=' + pool);
        out.peer.append(QStringLiteral("hop_enabled=on"));
        if (onOff(QStringLiteral("hop_on_nohandshake"))) out.peer.append(QStringLiteral("hop_on_nohandshake=on"));
        for (const QString &key : kHopValueKeys) {
            if (!isLocked(key) && has(key)) out.peer.append(key + u'=' + checked(key));
        }
    }
    const QString autoselect = QStringLiteral("autoselect");
    if (!isLocked(autoselect) && flag(autoselect)) {
        out.peer.append(QStringLiteral("autoselect=1"));
        // The silence timeout is written only along with autoselect. With the flag off, its value
        // stays in the editor but is neither checked nor stored.
        const QString silence = QStringLiteral("hop_silence_timeout");
        if (!isLocked(silence) && has(silence)) out.peer.append(silence + u'=' + checked(silence));
    }
    return out;
}

void NetProfileEditor::apply()
{
    const Lines lines = buildLines();
    // This test comes first because a rejected pool returns partly built lines with no invalid
    // keys listed, which would pass the next check.
    if (lines.poolRejected) {
        OverlayDialog dialog;
        dialog.id = QStringLiteral("net_profile_pool_rejected");
        dialog.title = tr("mode_pool не распознан");
        dialog.message = tr("Допустимо: 0,1,2,3 или QUIC_MAIN,QUIC_V2,LEGACY,STUN через запятую; off — выключить. "
                            "Ничего не применено.");
        OverlayDialogButton ok(QStringLiteral("OK"), OverlayDialogRole::Cancel);
        ok.isProminent = true;
        dialog.buttons = {ok};
        m_deps.present(std::move(dialog));
        return;
    }
    if (!lines.invalidKeys.isEmpty()) {
        //: %1 lists parameter names
        m_deps.toast(OverlayToast::error(
            tr("Неверные значения: %1. Ничего не применено.").arg(lines.invalidKeys.join(QStringLiteral(", "))),
            false));
        return;
    }
    // Device and peer lines are saved together, replacing the earlier local lines. This precedes
    // the push, so the settings are kept even if the push fails.
    tunnel::saveLocalNetProfileLines(lines.device.join(u'\n'), lines.peer.join(u'\n'));
    log(QStringLiteral("net_profile local applied"));
    pushAndConfirm();
}

void NetProfileEditor::resetLocal()
{
    tunnel::saveLocalNetProfileLines(QString(), QString());
    log(QStringLiteral("net_profile local reset"));
    // Reloading after the save leaves the server's values, if there are any, on screen.
    load();
    pushAndConfirm();
}

void NetProfileEditor::log(const QString &message) const
{
    m_deps.log(message);
}

void NetProfileEditor::pushAndConfirm()
{
    // The push and its confirmation outlive the sheet: they use copies of the services.
    ++m_applying;
    // m_applying is a count, not a flag: a second apply can start while the first push is still
    // awaited, and applying stays true until both pushes have returned.
    emit applyingChanged();
    // The task belongs to the application object, so it can outlast this editor. The weak pointer
    // lets it skip the counter when the editor is gone, while toast and reconnect still run from
    // the copies.
    QPointer<NetProfileEditor> self(this);
    platform::startTask(
        QCoreApplication::instance(),
        [self, push = m_deps.push, reconnect = m_deps.reconnect, toast = m_deps.toast,
         keyInstalled = m_deps.keyInstalled]() -> QCoro::Task<> {
            const bool pushed = co_await push();
            if (pushed)
                toast(OverlayToast::success(tr("Настройки применены"), false));
            else if (!keyInstalled())
                // Nothing to push to yet: the stored lines go with the profile at the next connection.
                toast(OverlayToast::success(tr("Настройки сохранены и применятся при следующем подключении"), false));
            else
                toast(OverlayToast::error(tr("Не удалось передать настройки туннелю"), false));
            // The count drops before the reconnect, so applying covers the push but not the
            // reconnecting.
            if (self) {
                --self->m_applying;
                emit self->applyingChanged();
            }
            // A running tunnel picks the stored lines up when it reconnects, pushed or not.
            co_await reconnect();
        });
}

} // namespace settings
