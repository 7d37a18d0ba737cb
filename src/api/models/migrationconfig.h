/*
 * Declares the record for the migration screen's settings, where an unset optional means that no
 * usable value came, which differs from an empty text or a zero.
 */
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace api {

namespace json {
// A forward declaration is enough here, as writeJson only takes the writer by reference.
class TextWriter;
}

// Settings of the app-migration screen ("migration"). Lenient.
struct MigrationConfig {
    std::optional<bool> enabled;
    std::optional<QString> title;
    std::optional<QString> text;
    std::optional<QString> button;
    std::optional<QString> link;
    std::optional<QString> dismiss;
    std::optional<qint64> delayHours;
    std::optional<qint64> maxShows;
    std::optional<QString> mode;
    std::optional<qint64> intervalMin;
    std::optional<QString> code;
    std::optional<QString> codeButton;
    std::optional<qint64> codePollSec;
    std::optional<QString> step1Title;
    std::optional<QString> step2Title;
    std::optional<QString> step3Title;
    std::optional<QString> idCaption;
    std::optional<QString> codeHint;
    std::optional<QString> codeCaption;

    // Gives nothing when the value is not an object.
    static std::optional<MigrationConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

} // namespace api
