/*
 * Reads and writes the "migration" block through a single key table, so both directions use the
 * same keys. The two methods hold no logic of their own; the json helpers do the work.
 */
#include "api/models/migrationconfig.h"

#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

// A new member must be added here as well as to the struct, or it is neither read nor written. The
// numbers are taken as sent: no range is applied to "delay_hours", "max_shows" or the intervals.
constexpr auto kMigrationFields = std::make_tuple(
    field("enabled", &MigrationConfig::enabled), field("title", &MigrationConfig::title),
    field("text", &MigrationConfig::text), field("button", &MigrationConfig::button),
    field("link", &MigrationConfig::link), field("dismiss", &MigrationConfig::dismiss),
    field("delay_hours", &MigrationConfig::delayHours), field("max_shows", &MigrationConfig::maxShows),
    field("mode", &MigrationConfig::mode), field("interval_min", &MigrationConfig::intervalMin),
    field("code", &MigrationConfig::code), field("code_button", &MigrationConfig::codeButton),
    field("code_poll_sec", &MigrationConfig::codePollSec), field("step1_title", &MigrationConfig::step1Title),
    field("step2_title", &MigrationConfig::step2Title), field("step3_title", &MigrationConfig::step3Title),
    field("id_caption", &MigrationConfig::idCaption), field("code_hint", &MigrationConfig::codeHint),
    field("code_caption", &MigrationConfig::codeCaption));

} // namespace

std::optional<MigrationConfig> MigrationConfig::fromJson(const QJsonValue &value)
{
    return json::decodeFields<MigrationConfig>(value, json::Mode::Lenient, kMigrationFields);
}

void MigrationConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kMigrationFields);
}

} // namespace api
