/*
 * Turns the "main" JSON block into a MainConfig and back, with one table that pairs JSON keys with
 * members for both directions. Reading goes through an ObjectReader instead of the one-call
 * helper, because the bypass flag needs a second look at the same object after the table has been
 * applied. Writing uses the table alone.
 */
#include "api/models/mainconfig.h"

#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

// Several keys differ from their member names, such as "sub" for activation and "cancel_type" for
// deactivateType. A changed key affects both what is read and what is written.
// "geo_bypass_enabled" stays out of this table because it would otherwise be written too.
constexpr auto kMainConfigFields = std::make_tuple(
    field("ccept", &MainConfig::isActive), field("switch", &MainConfig::switchState),
    field("main_text", &MainConfig::mainText), field("main_title", &MainConfig::mainTitle),
    field("btn_type", &MainConfig::buttonType), field("btn_text", &MainConfig::buttonText),
    field("btn_link", &MainConfig::buttonLink), field("alert_message", &MainConfig::alertMessage),
    field("key_data", &MainConfig::keyData), field("key_ip", &MainConfig::keyIP), field("sub", &MainConfig::activation),
    field("cancel_type", &MainConfig::deactivateType), field("tg_type", &MainConfig::telegramType),
    field("custom_btn_hidden", &MainConfig::customButtonHidden), field("link_support", &MainConfig::linkSupport),
    field("link_tg", &MainConfig::linkTelegram), field("link_terms", &MainConfig::linkTerms),
    field("link_app", &MainConfig::linkApp), field("link_domain", &MainConfig::mainDomain),
    field("link_share", &MainConfig::linkShare), field("show_company", &MainConfig::showCompany),
    field("move_button", &MainConfig::moveButton), field("migration", &MainConfig::migration),
    field("home_offer", &MainConfig::homeOffer), field("geoip_version", &MainConfig::geoipVersion),
    field("geop", &MainConfig::geoBypassEnabled), field("sub_active", &MainConfig::subActive),
    field("sub_expire_ts", &MainConfig::subExpireTs), field("server_time", &MainConfig::serverTime),
    field("server_change_auto_reconnect", &MainConfig::serverChangeAutoReconnect),
    field("smart_status", &MainConfig::smartStatus),
    field("sub_card_auto_collapse_days", &MainConfig::subCardAutoCollapseDays),
    field("sub_card_collapsed_default", &MainConfig::subCardCollapsedDefault),
    field("iosFixedEnable", &MainConfig::iosFixedEnable), field("iosFixes", &MainConfig::iosFixes));

} // namespace

std::optional<MainConfig> MainConfig::fromJson(const QJsonValue &value)
{
    if (!value.isObject()) return std::nullopt;
    json::ObjectReader reader(value.toObject(), json::Mode::Lenient);
    // An empty object still gives a MainConfig, with its members unset. The fallback below tests
    // presence, not truth: "geop": false with "geo_bypass_enabled": true stays false.
    MainConfig config;
    reader.readFields(config, kMainConfigFields);
    // The older key of the bypass flag counts only when "geop" holds no Boolean.
    if (!config.geoBypassEnabled) reader.read("geo_bypass_enabled", config.geoBypassEnabled);
    return config;
}

void MainConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kMainConfigFields);
}

} // namespace api
