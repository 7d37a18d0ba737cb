/*
 * Reads, writes and compares the settings of the connection health engine. Each of the four types
 * has one table that pairs JSON keys with members, and its fromJson, writeJson and operator== all
 * run over that same table. The config table holds the texts and debug types as members, and the
 * debug table holds the probe override, so one call on SmartStatusConfig works down through the
 * nested types. The methods keep no state of their own, so calls can come in any order.
 */
#include "api/models/smartstatusconfig.h"

#include "api/models/equality.h"
#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

// A text needs both a member in the struct and an entry here. A member without an entry still
// compiles, but it would be left out of reading, writing and comparing alike. All entries have the
// same type, so a key paired with the wrong member also compiles; check both halves of the pair
// when adding one.
constexpr auto kTextFields =
    std::make_tuple(field("status_checking", &SmartStatusTexts::statusChecking),
                    field("status_repairing", &SmartStatusTexts::statusRepairing),
                    field("status_rechecking", &SmartStatusTexts::statusRechecking),
                    field("status_protected", &SmartStatusTexts::statusProtected),
                    field("status_connected", &SmartStatusTexts::statusConnected),
                    field("status_problem_our_side", &SmartStatusTexts::statusProblemOurSide),
                    field("status_problem_whitelist", &SmartStatusTexts::statusProblemWhitelist),
                    field("status_problem_no_internet", &SmartStatusTexts::statusProblemNoInternet),
                    field("status_problem_sub_expired", &SmartStatusTexts::statusProblemSubExpired),
                    field("status_refreshing", &SmartStatusTexts::statusRefreshing),
                    field("status_refresh_ok", &SmartStatusTexts::statusRefreshOk),
                    field("dlg_our_side_title", &SmartStatusTexts::dlgOurSideTitle),
                    field("dlg_our_side_message", &SmartStatusTexts::dlgOurSideMessage),
                    field("dlg_our_side_primary", &SmartStatusTexts::dlgOurSidePrimary),
                    field("dlg_our_side_secondary", &SmartStatusTexts::dlgOurSideSecondary),
                    field("dlg_whitelist_title", &SmartStatusTexts::dlgWhitelistTitle),
                    field("dlg_whitelist_message", &SmartStatusTexts::dlgWhitelistMessage),
                    field("dlg_whitelist_primary", &SmartStatusTexts::dlgWhitelistPrimary),
                    field("dlg_whitelist_secondary", &SmartStatusTexts::dlgWhitelistSecondary),
                    field("dlg_no_internet_title", &SmartStatusTexts::dlgNoInternetTitle),
                    field("dlg_no_internet_message", &SmartStatusTexts::dlgNoInternetMessage),
                    field("dlg_no_internet_primary", &SmartStatusTexts::dlgNoInternetPrimary),
                    field("dlg_no_internet_secondary", &SmartStatusTexts::dlgNoInternetSecondary),
                    field("dlg_sub_expired_title", &SmartStatusTexts::dlgSubExpiredTitle),
                    field("dlg_sub_expired_message", &SmartStatusTexts::dlgSubExpiredMessage),
                    field("dlg_sub_expired_primary", &SmartStatusTexts::dlgSubExpiredPrimary),
                    field("dlg_sub_expired_secondary", &SmartStatusTexts::dlgSubExpiredSecondary));

// Both entries are optional booleans, so an override can force one probe and leave the other
// alone: {"foreign": false} sets `foreign` to false and `ru` stays empty.
constexpr auto kOverrideFields = std::make_tuple(field("ru", &SmartStatusDebugConfig::ProbeOverride::ru),
                                                 field("foreign", &SmartStatusDebugConfig::ProbeOverride::foreign));

// The two override keys look alike but differ in shape. "probe_override" is an object that goes
// through ProbeOverride, while "tunnel_probe_override" is a single boolean. Sending an object for
// the second is a damaged value, and in strict mode that fails the debug block.
constexpr auto kDebugFields = std::make_tuple(
    field("force_fail_count", &SmartStatusDebugConfig::forceFailCount),
    field("force_inconclusive_count", &SmartStatusDebugConfig::forceInconclusiveCount),
    field("probe_override", &SmartStatusDebugConfig::probeOverride),
    field("tunnel_probe_override", &SmartStatusDebugConfig::tunnelProbeOverride),
    field("gesture", &SmartStatusDebugConfig::gesture), field("scenario", &SmartStatusDebugConfig::scenario));

// The entries stand in the same order as the members of SmartStatusConfig, which makes a forgotten
// one easy to find by reading the two lists side by side. Renaming a member is free, but changing
// a key string changes what is exchanged with the server.
constexpr auto kConfigFields = std::make_tuple(
    field("enabled", &SmartStatusConfig::enabled), field("verify_delay_ms", &SmartStatusConfig::verifyDelayMs),
    field("verify_window_ms", &SmartStatusConfig::verifyWindowMs),
    field("poll_interval_ms", &SmartStatusConfig::pollIntervalMs),
    field("verify_fail_fast_ms", &SmartStatusConfig::verifyFailFastMs),
    field("handshake_lookback_ms", &SmartStatusConfig::handshakeLookbackMs),
    field("handshake_stale_ms", &SmartStatusConfig::handshakeStaleMs),
    field("require_rx_modes", &SmartStatusConfig::requireRxModes),
    field("rx_min_bytes", &SmartStatusConfig::rxMinBytes), field("repair_attempts", &SmartStatusConfig::repairAttempts),
    field("resume_repair", &SmartStatusConfig::resumeRepair),
    field("repair_delay_ms", &SmartStatusConfig::repairDelayMs),
    field("monitor_interval_ms", &SmartStatusConfig::monitorIntervalMs),
    field("recheck_after_problem_ms", &SmartStatusConfig::recheckAfterProblemMs),
    field("diag_dialog_cooldown_ms", &SmartStatusConfig::diagDialogCooldownMs),
    field("hs_proof_age_ms", &SmartStatusConfig::hsProofAgeMs),
    field("show_dialog_our_side", &SmartStatusConfig::showDialogOurSide),
    field("show_dialog_whitelist", &SmartStatusConfig::showDialogWhitelist),
    field("show_dialog_no_internet", &SmartStatusConfig::showDialogNoInternet),
    field("sub_expiry_enabled", &SmartStatusConfig::subExpiryEnabled),
    field("sub_expiry_buffer_hours", &SmartStatusConfig::subExpiryBufferHours),
    field("show_dialog_sub_expired", &SmartStatusConfig::showDialogSubExpired),
    field("probe_timeout_ms", &SmartStatusConfig::probeTimeoutMs),
    field("probe_ru_urls", &SmartStatusConfig::probeRuUrls),
    field("probe_foreign_urls", &SmartStatusConfig::probeForeignUrls), field("texts", &SmartStatusConfig::texts),
    field("probe_tunnel_urls", &SmartStatusConfig::probeTunnelUrls),
    field("probe_tunnel_timeout_ms", &SmartStatusConfig::probeTunnelTimeoutMs),
    field("resume_visible_after_ms", &SmartStatusConfig::resumeVisibleAfterMs),
    field("resume_beat_ms", &SmartStatusConfig::resumeBeatMs),
    field("cold_start_proof_max_age_ms", &SmartStatusConfig::coldStartProofMaxAgeMs),
    field("dpi_probe_down_url", &SmartStatusConfig::dpiProbeDownUrl),
    field("dpi_probe_up_url", &SmartStatusConfig::dpiProbeUpUrl),
    field("probe_tunnel_modes", &SmartStatusConfig::probeTunnelModes),
    field("probe_bypass_enabled", &SmartStatusConfig::probeBypassEnabled),
    field("probe_bypass_dns", &SmartStatusConfig::probeBypassDns),
    field("probe_bypass_pins", &SmartStatusConfig::probeBypassPins),
    field("net_change_grace_ms", &SmartStatusConfig::netChangeGraceMs),
    field("telemetry_timeout_ms", &SmartStatusConfig::telemetryTimeoutMs),
    field("repair_connect_timeout_ms", &SmartStatusConfig::repairConnectTimeoutMs),
    field("debug", &SmartStatusConfig::debug));

} // namespace

std::optional<SmartStatusTexts> SmartStatusTexts::fromJson(const QJsonValue &value)
{
    // Strict mode lets a text be absent but not be of the wrong type. With "status_checking": 5
    // the result is empty, and because the config is strict too, that one number also costs the
    // whole "smart_status" block.
    return json::decodeFields<SmartStatusTexts>(value, json::Mode::Strict, kTextFields);
}

void SmartStatusTexts::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kTextFields);
}

bool operator==(const SmartStatusTexts &a, const SmartStatusTexts &b)
{
    // Only members named in the table take part. A new text that is missing there would let two
    // different sets of texts count as equal.
    return eq::sameFields(a, b, kTextFields);
}

std::optional<SmartStatusDebugConfig::ProbeOverride>
SmartStatusDebugConfig::ProbeOverride::fromJson(const QJsonValue &value)
{
    // The type is spelled out with its outer struct because the fields belong to the nested
    // ProbeOverride, not to SmartStatusDebugConfig.
    return json::decodeFields<SmartStatusDebugConfig::ProbeOverride>(value, json::Mode::Strict, kOverrideFields);
}

void SmartStatusDebugConfig::ProbeOverride::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kOverrideFields);
}

bool operator==(const SmartStatusDebugConfig::ProbeOverride &a, const SmartStatusDebugConfig::ProbeOverride &b)
{
    // The debug table has a member of this type, so comparing two debug blocks has to compare
    // their overrides as well.
    return eq::sameFields(a, b, kOverrideFields);
}

std::optional<SmartStatusDebugConfig> SmartStatusDebugConfig::fromJson(const QJsonValue &value)
{
    // A damaged debug value is not dropped quietly: it fails this block and, through the strict
    // config table, the policy around it.
    return json::decodeFields<SmartStatusDebugConfig>(value, json::Mode::Strict, kDebugFields);
}

void SmartStatusDebugConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kDebugFields);
}

bool operator==(const SmartStatusDebugConfig &a, const SmartStatusDebugConfig &b)
{
    return eq::sameFields(a, b, kDebugFields);
}

std::optional<SmartStatusConfig> SmartStatusConfig::fromJson(const QJsonValue &value)
{
    // An empty result means the block was damaged somewhere, without telling which key. A block
    // that merely lacks keys still decodes, with those members left empty, so callers must handle
    // "no config" and "config with gaps" as separate cases.
    return json::decodeFields<SmartStatusConfig>(value, json::Mode::Strict, kConfigFields);
}

void SmartStatusConfig::writeJson(json::TextWriter &out) const
{
    // Writing from the reading table keeps a stored config readable by fromJson under the same
    // keys.
    json::writeFields(out, *this, kConfigFields);
}

bool operator==(const SmartStatusConfig &a, const SmartStatusConfig &b)
{
    // Covers the nested texts and debug blocks too, since both are entries of the table. A change
    // of one dialog text is therefore enough to make two configs differ.
    return eq::sameFields(a, b, kConfigFields);
}

} // namespace api
