/*
 * Reads the network profile from loosely typed JSON and turns its settings into "key=value" lines
 * for the tunnel. The field tables name an adapter for each value that may come in more than one
 * form, and the macro below builds each record's fromJson and writeJson from its table. Limits are
 * not applied while reading: the records, and the JSON written from them, keep the numbers as
 * received. Clamping and word checks happen only when the device and peer lines are built, where
 * an unusable value leaves its line out.
 */
#include "api/models/netprofileconfig.h"

#include "api/models/jsonreader.h"

#include <algorithm>
#include <cmath>

namespace api {

namespace {

using json::field;

// Returns a view into the caller's text, so that text must outlive the result. Newlines and other
// white space are kept, unlike with QString::trimmed(), and text made only of blanks gives an
// empty view.
QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// A whole number: as sent, a fraction truncated toward zero, or decimal text with an optional sign.
struct LenientInt {
    static std::optional<qint64> read(const QJsonValue &value)
    {
        if (value.isDouble()) {
            // Tried first so that a whole number does not pass through double, which is exact for
            // all whole numbers only up to 2^53.
            if (const auto whole = json::readInt64(value)) return whole;
            // Truncation turns -3.7 into -3. The range must be tested before the cast, since
            // converting a double that does not fit qint64 is undefined; the negated form of the
            // test also rejects NaN.
            const double truncated = std::trunc(value.toDouble());
            // Both ends are exact doubles; 2^63 itself does not fit.
            if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) return std::nullopt;
            return qint64(truncated);
        }
        if (!value.isString()) return std::nullopt;
        // Held in a local because the view below points into it.
        const QString text = value.toString();
        const QStringView digits = trimSpacesAndTabs(text);
        qsizetype start = 0;
        if (!digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-')) start = 1;
        // Rejects empty text and a lone sign.
        if (start == digits.size()) return std::nullopt;
        // toLongLong would tolerate surrounding white space such as a newline, so the characters
        // are checked here first. "12.5" is refused too: only JSON numbers may carry a fraction.
        for (qsizetype i = start; i < digits.size(); ++i) {
            if (digits[i] < u'0' || digits[i] > u'9') return std::nullopt;
        }
        bool ok = false;
        // The sign is still part of the text, so " -42 " gives -42. Digits too large for qint64
        // clear ok and count as unreadable.
        const qint64 number = digits.toLongLong(&ok, 10);
        if (!ok) return std::nullopt;
        return number;
    }
    static void write(json::TextWriter &out, qint64 value) { out.value(value); }
};

// A flag: true/false, an integer (non-zero is true) or one of a few words.
struct LenientFlag {
    static std::optional<bool> read(const QJsonValue &value)
    {
        if (value.isBool()) return value.toBool();
        // Any non-zero number is true, so the number 2 reads as true while the text "2" matches no
        // word below and reads as absent.
        if (const auto number = json::readInt64(value)) return *number != 0;
        if (!value.isString()) return std::nullopt;
        const QString text = value.toString();
        const QString word = trimSpacesAndTabs(text).toString().toLower();
        if (word == u"1" || word == u"true" || word == u"on" || word == u"yes") return true;
        if (word == u"0" || word == u"false" || word == u"off" || word == u"no") return false;
        return std::nullopt;
    }
    static void write(json::TextWriter &out, bool value) { out.value(value); }
};

// An array of lenient integers, unreadable elements dropped; absent when nothing is left.
struct LenientIntList {
    static std::optional<QList<qint64>> read(const QJsonValue &value)
    {
        if (!value.isArray()) return std::nullopt;
        QList<qint64> out;
        for (const QJsonValueConstRef element : value.toArray()) {
            // Later elements move up when one is dropped: ["x", 8, "20"] becomes {8, 20}, and
            // rangePair then takes these two as its ends.
            if (const auto number = LenientInt::read(element)) out.push_back(*number);
        }
        if (out.isEmpty()) return std::nullopt;
        return out;
    }
    static void write(json::TextWriter &out, const QList<qint64> &list)
    {
        json::Codec<QList<qint64>>::write(out, list);
    }
};

// Text as sent, or an integer as its decimal text.
struct TextOrInt {
    // Lets a number stand where words are expected: a "spin" of 0 becomes "0", which
    // normalizedSpin maps to "off". It is written back as text, not as a number.
    static std::optional<QString> read(const QJsonValue &value)
    {
        if (value.isString()) return value.toString();
        if (const auto number = json::readInt64(value)) return QString::number(*number);
        return std::nullopt;
    }
    static void write(json::TextWriter &out, const QString &value) { out.value(value); }
};

// The adapter named in the angle brackets decides which forms a key accepts and how it is written.
// Integers that came as text are therefore written back as numbers.
constexpr auto kHeaderFields = std::make_tuple(
    field<LenientIntList>("id_a", &NetHeader::idA), field<LenientIntList>("id_b", &NetHeader::idB),
    field<TextOrInt>("spin", &NetHeader::spin), field<LenientIntList>("pad_a", &NetHeader::padA),
    field<LenientIntList>("pad_b", &NetHeader::padB), field<LenientInt>("pad_first", &NetHeader::padFirst),
    field<LenientInt>("mtu", &NetHeader::mtu), field<LenientInt>("mtu_cap", &NetHeader::mtuCap),
    field<LenientInt>("version", &NetHeader::version));

constexpr auto kTimingFields = std::make_tuple(
    field<LenientInt>("jitter", &NetTiming::jitter), field<LenientIntList>("rekey", &NetTiming::rekey),
    field<LenientInt>("rtx_base", &NetTiming::rtxBase), field<LenientInt>("rtx_cap", &NetTiming::rtxCap),
    field<LenientInt>("rtx_giveup", &NetTiming::rtxGiveup), field<LenientInt>("version", &NetTiming::version));

constexpr auto kPortsFields = std::make_tuple(
    field<TextOrInt>("pool", &NetPorts::pool), field<LenientFlag>("enabled", &NetPorts::enabled),
    field<LenientFlag>("on_fail", &NetPorts::onFail), field<LenientInt>("interval_min", &NetPorts::intervalMin),
    field<LenientInt>("interval_max", &NetPorts::intervalMax), field<LenientInt>("fail_count", &NetPorts::failCount),
    field<LenientFlag>("autoselect", &NetPorts::autoselect),
    field<LenientInt>("silence_timeout", &NetPorts::silenceTimeout));

// The three nested blocks name no adapter; they are records with their own fromJson and writeJson,
// made by the macro below.
constexpr auto kSettingsFields = std::make_tuple(
    field<LenientInt>("mode", &NetSettings::mode), field<TextOrInt>("mode_pool", &NetSettings::modePool),
    field<LenientFlag>("feature_a", &NetSettings::featureA), field<LenientFlag>("feature_b", &NetSettings::featureB),
    field("header", &NetSettings::header), field("timing", &NetSettings::timing), field("ports", &NetSettings::ports));

constexpr auto kProfileFields = std::make_tuple(
    field<LenientInt>("version", &NetProfileConfig::version), field<LenientFlag>("access", &NetProfileConfig::access),
    field<LenientFlag>("lock_all", &NetProfileConfig::lockAll), field("settings", &NetProfileConfig::settings),
    field("overridable", &NetProfileConfig::overridable));

// Needs lo <= hi. With limits 8 and 20, 4 gives 8, 15 stays 15 and 50 gives 20.
qint64 clamp(qint64 x, qint64 lo, qint64 hi)
{
    return std::min(std::max(x, lo), hi);
}

// Each end is clamped on its own: {4, 50} with limits 8 and 20 gives "8-20". A list with fewer
// than two numbers gives nothing, and numbers after the second are ignored.
std::optional<QString> rangePair(const std::optional<QList<qint64>> &list, qint64 lo, qint64 hi)
{
    if (!list || list->size() < 2) return std::nullopt;
    return QString::number(clamp(list->at(0), lo, hi)) + u'-' + QString::number(clamp(list->at(1), lo, hi));
}

QString onOff(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

void addLine(QStringList &lines, QLatin1StringView key, const QString &value)
{
    lines.push_back(key + u'=' + value);
}

// An absent value adds no line, so a setting that was not sent is never replaced by a limit.
void addClamped(QStringList &lines, QLatin1StringView key, const std::optional<qint64> &value, qint64 lo, qint64 hi)
{
    if (value) addLine(lines, key, QString::number(clamp(*value, lo, hi)));
}

void addRange(QStringList &lines, QLatin1StringView key, const std::optional<QList<qint64>> &list, qint64 lo, qint64 hi)
{
    if (const auto pair = rangePair(list, lo, hi)) addLine(lines, key, *pair);
}

// Only the characters are checked, so numbers and ranges pass on as written: " 1000-2000,3000 "
// gives "1000-2000,3000". A blank inside the text, a letter, "=" or a newline refuses the whole
// pool, which keeps the result on one line with a single "=".
std::optional<QString> checkedPortPool(const std::optional<QString> &pool)
{
    if (!pool) return std::nullopt;
    const QString trimmed = pool->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    for (const QChar c : trimmed) {
        if (!((c >= u'0' && c <= u'9') || c == u',' || c == u'-')) return std::nullopt;
    }
    return trimmed;
}

} // namespace

// Both methods use the same table, so a record cannot read one key and write another. The macro is
// undefined right after its last use to keep it local to these five records.
#define VELMORA_NET_RECORD(Type, fields)                                                                               \
    std::optional<Type> Type::fromJson(const QJsonValue &value)                                                        \
    {                                                                                                                  \
        return json::decodeFields<Type>(value, json::Mode::Lenient, fields);                                           \
    }                                                                                                                  \
    void Type::writeJson(json::TextWriter &out) const                                                                  \
    {                                                                                                                  \
        json::writeFields(out, *this, fields);                                                                         \
    }

VELMORA_NET_RECORD(NetHeader, kHeaderFields)
VELMORA_NET_RECORD(NetTiming, kTimingFields)
VELMORA_NET_RECORD(NetPorts, kPortsFields)
VELMORA_NET_RECORD(NetSettings, kSettingsFields)
VELMORA_NET_RECORD(NetProfileConfig, kProfileFields)

#undef VELMORA_NET_RECORD

std::optional<QString> normalizedSpin(const std::optional<QString> &text)
{
    if (!text) return std::nullopt;
    const QString word = text->trimmed().toLower();
    // The digits matter as much as the words, because TextOrInt delivers a numeric JSON value as
    // text.
    if (word == u"off" || word == u"0" || word == u"none" || word == u"fixed") return QStringLiteral("off");
    if (word == u"random" || word == u"rand" || word == u"1" || word == u"on") return QStringLiteral("random");
    return std::nullopt;
}

// One unknown item refuses the whole pool instead of being dropped. "quic_main, 3" gives
// "QUIC_MAIN,3", while "off,1" gives nothing because "off" counts only when it stands alone.
std::optional<QString> normalizedModePool(const std::optional<QString> &text)
{
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (trimmed.toLower() == u"off") return QStringLiteral("off");
    QStringList items;
    // Empty pieces are skipped, so "1,,2" gives "1,2". A piece holding only a blank is not empty
    // at this point; it trims to nothing, is not an allowed item and refuses the pool.
    for (const QStringView piece : QStringView(trimmed).split(u',', Qt::SkipEmptyParts)) {
        const QString item = trimSpacesAndTabs(piece).toString().toUpper();
        if (!allowedModePoolItems.contains(item)) return std::nullopt;
        items.push_back(item);
    }
    // Reached with no items when the text held only commas.
    if (items.isEmpty()) return std::nullopt;
    return items.join(u',');
}

// Compares the pieces exactly, without trimming or changing case, so it expects a pool in the form
// normalizedModePool returns. "3" and "STUN" count as the same item here.
bool modePoolContainsStun(const QString &pool)
{
    for (const QStringView piece : QStringView(pool).split(u',', Qt::SkipEmptyParts)) {
        if (piece == u"3" || piece == u"STUN") return true;
    }
    return false;
}

QStringList netProfileDeviceLines(const NetSettings &settings)
{
    using namespace Qt::StringLiterals;
    QStringList lines;
    // A mode outside 0 to 3 is left out, not clamped, since the nearest number would select a
    // different mode.
    if (settings.mode && *settings.mode >= 0 && *settings.mode <= 3)
        addLine(lines, "obfuscation_mode"_L1, QString::number(*settings.mode));
    if (const auto pool = normalizedModePool(settings.modePool)) addLine(lines, "mode_pool"_L1, *pool);
    if (settings.featureA) addLine(lines, "keyed_prf"_L1, onOff(*settings.featureA));
    if (settings.featureB) addLine(lines, "antiprobe"_L1, onOff(*settings.featureB));
    if (const auto &h = settings.header) {
        addRange(lines, "emit_dcid_len"_L1, h->idA, 8, 20);
        addRange(lines, "emit_scid_len"_L1, h->idB, 8, 20);
        if (const auto spin = normalizedSpin(h->spin)) addLine(lines, "emit_spin"_L1, *spin);
        addRange(lines, "emit_pad_handshake"_L1, h->padA, 0, 3000);
        addRange(lines, "emit_pad_transport"_L1, h->padB, 0, 3000);
        addClamped(lines, "emit_first_n_padding"_L1, h->padFirst, 0, 1000);
        addClamped(lines, "emit_mtu_budget"_L1, h->mtu, 576, 1500);
        // Zero is a value of its own here and must not be raised to the lower limit: 0 and -5 give
        // 0, 100 gives 576 and 9000 gives 1500.
        if (h->mtuCap)
            addLine(lines, "emit_inner_mtu_cap"_L1,
                    QString::number(*h->mtuCap <= 0 ? 0 : clamp(*h->mtuCap, 576, 1500)));
        addClamped(lines, "emit_profile_version"_L1, h->version, 0, 255);
    }
    if (const auto &t = settings.timing) {
        addClamped(lines, "timing_keepalive_jitter"_L1, t->jitter, 0, 20000);
        // A "rekey" of [5, 200] gives "10-150"; a single number gives no line.
        addRange(lines, "timing_rekey"_L1, t->rekey, 10, 150);
        addClamped(lines, "timing_retransmit_base"_L1, t->rtxBase, 10, 5000);
        addClamped(lines, "timing_retransmit_cap"_L1, t->rtxCap, 1000, 120000);
        addClamped(lines, "timing_retransmit_giveup"_L1, t->rtxGiveup, 30000, 600000);
        addClamped(lines, "timing_profile_version"_L1, t->version, 0, 255);
    }
    return lines;
}

// Uses only the "ports" block, and returns an empty list when it is absent. The other settings go
// into the device lines.
QStringList netProfilePeerLines(const NetSettings &settings)
{
    using namespace Qt::StringLiterals;
    QStringList lines;
    const auto &p = settings.ports;
    if (!p) return lines;
    if (const auto pool = checkedPortPool(p->pool)) addLine(lines, "port_pool"_L1, *pool);
    if (p->enabled) addLine(lines, "hop_enabled"_L1, onOff(*p->enabled));
    if (p->onFail) addLine(lines, "hop_on_nohandshake"_L1, onOff(*p->onFail));
    addClamped(lines, "hop_interval_min"_L1, p->intervalMin, 5, 3600);
    addClamped(lines, "hop_interval_max"_L1, p->intervalMax, 5, 3600);
    addClamped(lines, "hop_fail_threshold"_L1, p->failCount, 1, 100);
    // This key takes 1 or 0, unlike the other flags here, which are written as "on" or "off".
    if (p->autoselect) addLine(lines, "autoselect"_L1, *p->autoselect ? QStringLiteral("1") : QStringLiteral("0"));
    addClamped(lines, "hop_silence_timeout"_L1, p->silenceTimeout, 0, 60);
    return lines;
}

} // namespace api
