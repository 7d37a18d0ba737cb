/*
 * Decodes, encodes and compares the home offer texts and their benefit rows. Two field tables hold
 * the keys, and the functions below hand the matching table to the shared JSON and equality
 * helpers. A member added to a struct is ignored by them until its table lists it.
 */
#include "api/models/homeofferconfig.h"

#include "api/models/equality.h"
#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

constexpr auto kBenefitFields =
    std::make_tuple(field("icon", &HomeOfferBenefit::icon), field("text", &HomeOfferBenefit::text));

// Declaration order; equality walks it in this order.
constexpr auto kOfferFields = std::make_tuple(
    field("enabled", &HomeOfferConfig::enabled), field("title", &HomeOfferConfig::title),
    field("title_expired", &HomeOfferConfig::titleExpired), field("benefits", &HomeOfferConfig::benefits),
    field("cta", &HomeOfferConfig::cta), field("cta_expired", &HomeOfferConfig::ctaExpired),
    field("status", &HomeOfferConfig::status), field("price_line", &HomeOfferConfig::priceLine),
    field("terms_year", &HomeOfferConfig::termsYear), field("terms_year_only", &HomeOfferConfig::termsYearOnly),
    field("terms_generic", &HomeOfferConfig::termsGeneric), field("trust", &HomeOfferConfig::trust));

} // namespace

// {"icon":"a","text":5} still gives a row: icon is "a" and text stays absent.
std::optional<HomeOfferBenefit> HomeOfferBenefit::fromJson(const QJsonValue &value)
{
    return json::decodeFields<HomeOfferBenefit>(value, json::Mode::Lenient, kBenefitFields);
}

void HomeOfferBenefit::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kBenefitFields);
}

// An empty "benefits" array decodes to a present, empty list and is written back as [], while a
// missing key stays absent and is not written.
std::optional<HomeOfferConfig> HomeOfferConfig::fromJson(const QJsonValue &value)
{
    return json::decodeFields<HomeOfferConfig>(value, json::Mode::Lenient, kOfferFields);
}

void HomeOfferConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kOfferFields);
}

bool operator==(const HomeOfferBenefit &a, const HomeOfferBenefit &b)
{
    return eq::sameFields(a, b, kBenefitFields);
}

bool operator==(const HomeOfferConfig &a, const HomeOfferConfig &b)
{
    return eq::sameFields(a, b, kOfferFields);
}

} // namespace api
