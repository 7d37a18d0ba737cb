/*
 * Translates log events to their stored words and back, and ranks a line for trimming. One table
 * holds word and importance, indexed by the numeric value of the event, and the lookups in both
 * directions rest on that order. importance() works on the raw text, so it also answers for words
 * that belong to no event.
 */
#include "diagnostics/logevent.h"

#include <array>

namespace logevent {

namespace {

using Event = LogEvent;
using Importance = LogImportance;

struct EventInfo {
    const char16_t *raw;
    Importance importance; // for dpi: that of a word outside both lists
};

// Rows must follow the order of LogEvent, because the enum value is the index. Too many rows do
// not compile, but a forgotten one leaves an empty last row and shifts those after the gap.
constexpr std::array<EventInfo, kCount> kEvents{{
    {u"app_open", Importance::Critical},
    {u"payment_page_open", Importance::Critical},
    {u"subscription_purchased", Importance::Critical},
    {u"server_change", Importance::Critical},
    {u"key_received", Importance::Critical},
    {u"vpn_on", Importance::Critical},
    {u"vpn_off", Importance::Critical},
    {u"vpn_connected", Importance::Normal},
    {u"vpn_disconnected", Importance::Critical},
    {u"vpn_traffic", Importance::Noise},
    {u"network_lost", Importance::Noise},
    {u"network_restored", Importance::Noise},
    {u"mode_change", Importance::Normal},
    {u"api_error", Importance::Critical},
    {u"app_update", Importance::Critical},
    {u"vpn_verified", Importance::Noise},
    {u"vpn_verify_fail", Importance::Normal},
    {u"vpn_repair", Importance::Normal},
    {u"vpn_diagnosis", Importance::Critical},
    {u"smart_proof", Importance::Normal},
    {u"dpi", Importance::Normal},
    {u"host_switch", Importance::Normal},
    {u"host_down", Importance::Normal},
    {u"resolver_dead", Importance::Normal},
    {u"sub_verify", Importance::Critical},
    {u"key_delete", Importance::Critical},
    {u"migration", Importance::Critical},
    {u"transfer", Importance::Critical},
    {u"update_gate", Importance::Critical},
    {u"vpn_path", Importance::Normal},
    {u"vpn_hop", Importance::Noise},
    {u"log_trimmed", Importance::Critical},
}};

// Builds the strings once, on the first call, and hands out the same array afterwards.
const std::array<QString, kCount> &rawValues()
{
    static const auto values = [] {
        std::array<QString, kCount> v;
        for (int i = 0; i < kCount; ++i)
            v[std::size_t(i)] = QString::fromUtf16(kEvents[std::size_t(i)].raw);
        return v;
    }();
    return values;
}

} // namespace

QString rawValue(Event event)
{
    return rawValues()[std::size_t(event)];
}

std::optional<LogEvent> fromRawValue(QStringView raw)
{
    const auto &values = rawValues();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == raw) return Event(i);
    }
    return std::nullopt;
}

// For "dpi" the table is bypassed: "cut" gives Critical, "tl" gives Noise, and another word or
// none gives Normal. For the rest `word` is ignored.
LogImportance importance(QStringView raw, std::optional<QStringView> word)
{
    if (raw == u"dpi") {
        const QStringView w = word.value_or(QStringView());
        for (const char16_t *critical : {u"cut", u"recover", u"probe", u"dropped", u"trunc"}) {
            if (w == QStringView(critical)) return Importance::Critical;
        }
        return w == u"tl" ? Importance::Noise : Importance::Normal;
    }
    if (const auto event = fromRawValue(raw)) return kEvents[std::size_t(*event)].importance;
    return Importance::Normal;
}

} // namespace logevent
