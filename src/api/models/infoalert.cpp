/*
 * Maps server alerts and their dialog buttons to and from JSON through one field table per record.
 * The alert is decoded leniently and its buttons strictly, so damage inside a button costs the
 * button list but not the alert around it.
 */
#include "api/models/infoalert.h"

#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

constexpr auto kButtonFields =
    std::make_tuple(field("text", &InfoAlertDialogButton::text), field("function", &InfoAlertDialogButton::function),
                    field("link", &InfoAlertDialogButton::link));

// Decoding and encoding both use these keys; the order here is the order in which present members
// are written.
constexpr auto kAlertFields = std::make_tuple(
    field("id", &InfoAlert::id), field("duration_minutes", &InfoAlert::durationMinutes),
    field("type", &InfoAlert::type), field("title", &InfoAlert::title), field("description", &InfoAlert::description),
    field("message", &InfoAlert::message), field("button", &InfoAlert::button), field("function", &InfoAlert::function),
    field("link", &InfoAlert::link), field("present_title", &InfoAlert::presentTitle),
    field("present_description", &InfoAlert::presentDescription), field("present_button", &InfoAlert::presentButton),
    field("present_button_link", &InfoAlert::presentButtonLink), field("screen", &InfoAlert::screen),
    field("web_style", &InfoAlert::webStyle), field("share_text", &InfoAlert::shareText),
    field("share_url", &InfoAlert::shareUrl), field("dialog_title", &InfoAlert::dialogTitle),
    field("dialog_text", &InfoAlert::dialogText), field("dialog_buttons", &InfoAlert::dialogButtons),
    field("bg_color", &InfoAlert::bgColor), field("text_color", &InfoAlert::textColor), field("icon", &InfoAlert::icon),
    field("position", &InfoAlert::position), field("compact", &InfoAlert::compact),
    field("dismissible", &InfoAlert::dismissible), field("pulse", &InfoAlert::pulse),
    field("image_url", &InfoAlert::imageUrl));

} // namespace

// A missing or null key leaves its member absent, so {} is a valid button, but {"text":5} yields
// nothing.
std::optional<InfoAlertDialogButton> InfoAlertDialogButton::fromJson(const QJsonValue &value)
{
    return json::decodeFields<InfoAlertDialogButton>(value, json::Mode::Strict, kButtonFields);
}

void InfoAlertDialogButton::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kButtonFields);
}

// One failed button makes the list codec reject the whole array, so "dialog_buttons" becomes
// absent while the title and other fields survive. A "duration_minutes" of 1.5 or "10" is likewise
// dropped alone.
std::optional<InfoAlert> InfoAlert::fromJson(const QJsonValue &value)
{
    return json::decodeFields<InfoAlert>(value, json::Mode::Lenient, kAlertFields);
}

void InfoAlert::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kAlertFields);
}

} // namespace api
