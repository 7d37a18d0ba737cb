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

// One quick-reply chip of the support chat. An object always reads: "label" and "query" default
// to the empty string, and "id" to the label.
struct SupportQuickReply {
    QString id;
    QString label;
    QString query;

    static std::optional<SupportQuickReply> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// Support chat settings ("support_config"). Every field falls back to its default on its own:
// no chips, all three buttons on, no idle time-out.
struct SupportConfig {
    QList<SupportQuickReply> quickReplies;
    bool manageSubscriptionButton = true;
    bool telegramButton = true;
    bool operatorButton = true;
    std::optional<qint64> ttlSeconds;

    static std::optional<SupportConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

bool operator==(const SupportQuickReply &a, const SupportQuickReply &b);
bool operator==(const SupportConfig &a, const SupportConfig &b);

} // namespace api
