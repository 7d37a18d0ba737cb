/*
 * Decodes the configuration answer in order of strictness and encodes it again. The required
 * "main" comes first, then "info" with a fallback, then the strictly read members, and last the
 * optional blocks that may sit at either of two levels. The text forms pass through the same
 * fromJson and writeJson, so the wire and the cached copy follow one set of rules.
 */
#include "api/models/apiresponse.h"

#include "api/models/jsonreader.h"

namespace api {

namespace {

// Missing, null and rejected values all come back as nullopt, so a caller cannot tell a damaged
// block from an absent one.
template <class T> std::optional<T> lenientBlock(const QJsonObject &object, json::Key key)
{
    const QJsonValue value = object.value(key.name);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return T::fromJson(value);
}

// The second object is tried whenever the first gives no usable block, so a damaged one in the
// first place does not hide a good one in the second.
template <class T> std::optional<T> firstBlock(const QJsonObject &first, const QJsonObject &second, json::Key key)
{
    if (auto block = lenientBlock<T>(first, key)) return block;
    return lenientBlock<T>(second, key);
}

} // namespace

std::optional<APIResponse> APIResponse::fromJson(const QJsonValue &value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject top = value.toObject();
    const QJsonValue mainValue = top.value(QLatin1StringView("main"));
    auto main = MainConfig::fromJson(mainValue);
    if (!main) return std::nullopt;

    APIResponse response;
    response.main = std::move(*main);
    // A missing "info" is passed on as an undefined value; whenever no alert results, the default
    // one stands in.
    response.info = InfoAlert::fromJson(top.value(QLatin1StringView("info"))).value_or(InfoAlert{});

    json::ObjectReader strict(top, json::Mode::Strict);
    strict.read("tariffs", response.options);
    strict.read("faq", response.faq);
    strict.read("service_user", response.serviceUser);
    // One check after all three reads covers them together; the partly filled response is then
    // discarded.
    if (strict.failed()) return std::nullopt;

    // These blocks are looked up in the raw "main" object, since MainConfig is not asked for them.
    const QJsonObject nested = mainValue.toObject();
    response.routing = firstBlock<RoutingConfig>(top, nested, "routing");
    response.subPanel = firstBlock<SubPanel>(top, nested, "sub_panel");
    response.supportConfig = firstBlock<SupportConfig>(top, nested, "support_config");
    // The order is reversed here: with "net_profile" at both levels, the one inside "main" wins,
    // while for the three blocks above the top level does.
    response.netProfile = firstBlock<NetProfileConfig>(nested, top, "net_profile");
    return response;
}

void APIResponse::writeJson(json::TextWriter &out) const
{
    out.beginObject();
    json::writeMember(out, "main", main);
    json::writeMember(out, "info", info);
    json::writeMember(out, "faq", faq);
    json::writeMember(out, "routing", routing);
    json::writeMember(out, "tariffs", options);
    json::writeMember(out, "service_user", serviceUser);
    json::writeMember(out, "sub_panel", subPanel);
    json::writeMember(out, "support_config", supportConfig);
    json::writeMember(out, "net_profile", netProfile);
    out.endObject();
}

std::optional<APIResponse> APIResponse::fromJsonData(const QByteArray &data)
{
    return json::decode<APIResponse>(data);
}

QByteArray APIResponse::toJsonData() const
{
    return json::encode(*this);
}

} // namespace api
