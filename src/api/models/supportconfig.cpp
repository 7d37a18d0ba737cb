/*
 * Reads, writes and compares the support chat settings and their quick replies. Key tables do the
 * work, except that a quick reply is read by hand because its id can come from another field.
 */
#include "api/models/supportconfig.h"

#include "api/models/equality.h"
#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

// Used for writing and comparing only. A new field must also be added to fromJson below by hand.
constexpr auto kQuickReplyFields =
    std::make_tuple(field("id", &SupportQuickReply::id), field("label", &SupportQuickReply::label),
                    field("query", &SupportQuickReply::query));

constexpr auto kSupportConfigFields = std::make_tuple(
    field("quick_replies", &SupportConfig::quickReplies),
    field("manage_subscription_button", &SupportConfig::manageSubscriptionButton),
    field("telegram_button", &SupportConfig::telegramButton), field("operator_button", &SupportConfig::operatorButton),
    field("ttl_seconds", &SupportConfig::ttlSeconds));

} // namespace

std::optional<SupportQuickReply> SupportQuickReply::fromJson(const QJsonValue &value)
{
    // The only way a reply fails; damage inside an object falls back to defaults.
    if (!value.isObject()) return std::nullopt;
    json::ObjectReader reader(value.toObject(), json::Mode::Lenient);
    SupportQuickReply reply;
    reader.read("label", reply.label);
    reader.read("query", reply.query);
    // The label must be read before this line, as it stands in for a missing id. {"label": "Pay"}
    // gives id "Pay" and an empty query. Two replies with the same label and no id therefore share
    // one id.
    reply.id = reader.take<QString>("id").value_or(reply.label);
    return reply;
}

void SupportQuickReply::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kQuickReplyFields);
}

std::optional<SupportConfig> SupportConfig::fromJson(const QJsonValue &value)
{
    return json::decodeFields<SupportConfig>(value, json::Mode::Lenient, kSupportConfigFields);
}

void SupportConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kSupportConfigFields);
}

bool operator==(const SupportQuickReply &a, const SupportQuickReply &b)
{
    return eq::sameFields(a, b, kQuickReplyFields);
}

bool operator==(const SupportConfig &a, const SupportConfig &b)
{
    return eq::sameFields(a, b, kSupportConfigFields);
}

} // namespace api
