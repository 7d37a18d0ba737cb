/*
 * Reads, writes and compares the routing settings, the services they list and the separate
 * service-lists response. A key table per record drives all three jobs, so a member left out of
 * its table is neither read, written nor compared. Strictness is mixed on purpose of the data's
 * shape: a single service decodes strictly, while the two outer records are lenient. LossyServices
 * joins the two by dropping only the services that fail.
 */
#include "api/models/routingconfig.h"

#include "api/models/equality.h"
#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

// The service catalogue reads element by element: a service that does not decode, or whose key is
// empty, is left out instead of failing the block.
struct LossyServices {
    // An array in which no service survives gives an empty list, not an absent one; only a value
    // that is not an array gives nothing.
    static std::optional<QList<RoutingServiceConfig>> read(const QJsonValue &value)
    {
        if (!value.isArray()) return std::nullopt;
        const QJsonArray array = value.toArray();
        QList<RoutingServiceConfig> services;
        services.reserve(array.size());
        for (const QJsonValueConstRef element : array) {
            // The strict decoding of a service is what makes this loop selective: a damaged field
            // fails that service alone, and the loop goes on with the next. Order is kept among
            // those that remain.
            auto service = RoutingServiceConfig::fromJson(element);
            // The key is tested before the move, as the service must not be read after its
            // contents are handed over.
            if (service && !service->key.isEmpty()) services.push_back(std::move(*service));
        }
        return services;
    }
    static void write(json::TextWriter &out, const QList<RoutingServiceConfig> &services)
    {
        json::Codec<QList<RoutingServiceConfig>>::write(out, services);
    }
};

constexpr auto kServiceFields =
    std::make_tuple(field("key", &RoutingServiceConfig::key), field("title", &RoutingServiceConfig::title),
                    field("subtitle", &RoutingServiceConfig::subtitle), field("icon", &RoutingServiceConfig::icon),
                    field("icon_url", &RoutingServiceConfig::iconURL), field("color", &RoutingServiceConfig::color),
                    field("group", &RoutingServiceConfig::group), field("default_on", &RoutingServiceConfig::defaultOn),
                    field("has_list", &RoutingServiceConfig::hasList), field("cidr", &RoutingServiceConfig::cidr),
                    field("domains", &RoutingServiceConfig::domains), field("enabled", &RoutingServiceConfig::enabled));

// Only "services" names an adapter. Without LossyServices, one bad service could cost the whole
// catalogue.
constexpr auto kRoutingFields = std::make_tuple(
    field("enabled", &RoutingConfig::enabled), field("show_mode_tab", &RoutingConfig::showModeTab),
    field("allowed_modes", &RoutingConfig::allowedModes), field("forced_mode", &RoutingConfig::forcedMode),
    field("default_mode", &RoutingConfig::defaultMode), field("disclaimer", &RoutingConfig::disclaimer),
    field("kill_switch", &RoutingConfig::killSwitch), field("allow_custom_domain", &RoutingConfig::allowCustomDomain),
    field("show_dns_hint", &RoutingConfig::showDnsHint), field("lists_version", &RoutingConfig::listsVersion),
    field("full_mode_alert_title", &RoutingConfig::fullModeAlertTitle),
    field("full_mode_alert_message", &RoutingConfig::fullModeAlertMessage),
    field("full_mode_alert_confirm", &RoutingConfig::fullModeAlertConfirm),
    field("full_mode_alert_cancel", &RoutingConfig::fullModeAlertCancel),
    field<LossyServices>("services", &RoutingConfig::services),
    field("on_demand_enabled", &RoutingConfig::onDemandEnabled),
    field("full_mode_light_datapath", &RoutingConfig::fullModeLightDatapath),
    field("relay_harden_enabled", &RoutingConfig::relayHardenEnabled),
    field("extension_mem_limit_mb", &RoutingConfig::extensionMemLimitMb));

// "services" here does not go through LossyServices, so the rule that drops single services with
// an empty key does not apply to this response.
constexpr auto kListsFields = std::make_tuple(field("version", &ServiceListsResponse::version),
                                              field("services", &ServiceListsResponse::services));

} // namespace

// Strict, unlike the two records below, so that LossyServices gets a clear failure for a damaged
// service instead of a half-filled one.
std::optional<RoutingServiceConfig> RoutingServiceConfig::fromJson(const QJsonValue &value)
{
    return json::decodeFields<RoutingServiceConfig>(value, json::Mode::Strict, kServiceFields);
}

void RoutingServiceConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kServiceFields);
}

std::optional<RoutingConfig> RoutingConfig::fromJson(const QJsonValue &value)
{
    return json::decodeFields<RoutingConfig>(value, json::Mode::Lenient, kRoutingFields);
}

void RoutingConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kRoutingFields);
}

std::optional<ServiceListsResponse> ServiceListsResponse::fromJson(const QJsonValue &value)
{
    return json::decodeFields<ServiceListsResponse>(value, json::Mode::Lenient, kListsFields);
}

void ServiceListsResponse::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kListsFields);
}

// Compares through the same table that reads and writes the record, so a field added there joins
// the comparison without a change here.
bool operator==(const RoutingServiceConfig &a, const RoutingServiceConfig &b)
{
    return eq::sameFields(a, b, kServiceFields);
}

bool operator==(const RoutingConfig &a, const RoutingConfig &b)
{
    return eq::sameFields(a, b, kRoutingFields);
}

bool operator==(const ServiceListsResponse &a, const ServiceListsResponse &b)
{
    return eq::sameFields(a, b, kListsFields);
}

} // namespace api
