/*
 * Reads and writes the tariffs block, with one key table for each of its four record types. The
 * outer record pulls in the plans, the screen texts and the store page, each of which decodes
 * through its own fromJson. All four use strict mode, so an error in a nested record travels up: a
 * plan whose "name" is a number makes the whole block fail.
 */
#include "api/models/optionsconfig.h"

#include "api/models/jsonreader.h"

#include <QUuid>

namespace api {

namespace {

using json::field;
using Options = OptionsConfig;

// "type" fills modeType, which id() uses as the plan's identity. Prices and the discount are text,
// so a JSON number there is a wrong kind and fails the plan.
constexpr auto kPlanFields = std::make_tuple(
    field("name", &Options::FeatureMode::name), field("price_current", &Options::FeatureMode::priceCurrent),
    field("price_high", &Options::FeatureMode::priceHigh), field("type", &Options::FeatureMode::modeType),
    field("discount", &Options::FeatureMode::discount), field("is_recommended", &Options::FeatureMode::isRecommended),
    field("description", &Options::FeatureMode::planDescription));

// "format" is the one Boolean among these texts.
constexpr auto kDependFields = std::make_tuple(field("papi", &Options::ModeDependencies::activationAPI),
                                               field("title_label", &Options::ModeDependencies::titleLabel),
                                               field("description_label", &Options::ModeDependencies::descriptionLabel),
                                               field("about_view", &Options::ModeDependencies::aboutView),
                                               field("about_view_2", &Options::ModeDependencies::aboutViewTwo),
                                               field("format", &Options::ModeDependencies::format),
                                               field("main1_text", &Options::ModeDependencies::main1Text),
                                               field("main2_text", &Options::ModeDependencies::main2Text),
                                               field("choose1_text", &Options::ModeDependencies::choose1Text),
                                               field("choose2_text", &Options::ModeDependencies::choose2Text));

// A tuple even for one field, because the json helpers take their fields in that form.
constexpr auto kStorePageFields = std::make_tuple(field("enabled", &Options::StorePage::enabled));

constexpr auto kOptionsFields = std::make_tuple(
    field("accept", &Options::accept), field("plans", &Options::plans), field("depend", &Options::depend),
    field("agree_reccur", &Options::agreeReccur), field("store_page", &Options::storePage));

} // namespace

QString OptionsConfig::FeatureMode::id() const
{
    // Only presence counts: an empty modeType is returned as it is, and plans that share a type
    // share an id.
    if (modeType) return *modeType;
    // Two calls on the same plan give different results here, so a caller that needs a stable id
    // must call once and keep the text.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<OptionsConfig::FeatureMode> OptionsConfig::FeatureMode::fromJson(const QJsonValue &value)
{
    return json::decodeFields<FeatureMode>(value, json::Mode::Strict, kPlanFields);
}

void OptionsConfig::FeatureMode::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kPlanFields);
}

std::optional<OptionsConfig::ModeDependencies> OptionsConfig::ModeDependencies::fromJson(const QJsonValue &value)
{
    return json::decodeFields<ModeDependencies>(value, json::Mode::Strict, kDependFields);
}

void OptionsConfig::ModeDependencies::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kDependFields);
}

std::optional<OptionsConfig::StorePage> OptionsConfig::StorePage::fromJson(const QJsonValue &value)
{
    return json::decodeFields<StorePage>(value, json::Mode::Strict, kStorePageFields);
}

void OptionsConfig::StorePage::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kStorePageFields);
}

// The caller gets either a complete record or nothing, never a partly filled one.
std::optional<OptionsConfig> OptionsConfig::fromJson(const QJsonValue &value)
{
    return json::decodeFields<OptionsConfig>(value, json::Mode::Strict, kOptionsFields);
}

void OptionsConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kOptionsFields);
}

} // namespace api
