#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace api {

namespace json {
class TextWriter;
}

// One button of the custom dialog that an alert can carry. Strict: a key holding anything but a
// string or null fails the button.
struct InfoAlertDialogButton {
    std::optional<QString> text;
    std::optional<QString> function;
    std::optional<QString> link;

    static std::optional<InfoAlertDialogButton> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The server's notice to the user ("info"). Lenient: every field is read on its own and a damaged
// one is dropped; only a value that is not an object fails. A default-constructed value is the
// empty alert.
struct InfoAlert {
    std::optional<QString> id;
    std::optional<qint64> durationMinutes;
    std::optional<QString> type;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> message;
    std::optional<QString> button;
    std::optional<QString> function;
    std::optional<QString> link;
    std::optional<QString> presentTitle;
    std::optional<QString> presentDescription;
    std::optional<QString> presentButton;
    std::optional<QString> presentButtonLink;
    std::optional<QString> screen;
    std::optional<QString> webStyle;
    std::optional<QString> shareText;
    std::optional<QString> shareUrl;
    std::optional<QString> dialogTitle;
    std::optional<QString> dialogText;
    std::optional<QList<InfoAlertDialogButton>> dialogButtons;
    std::optional<QString> bgColor;
    std::optional<QString> textColor;
    std::optional<QString> icon;
    std::optional<QString> position;
    std::optional<bool> compact;
    std::optional<bool> dismissible;
    std::optional<bool> pulse;
    std::optional<QString> imageUrl;

    static std::optional<InfoAlert> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

} // namespace api
