#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace api {

namespace json {
class TextWriter;
}

// One routable service of the routing block. Strict: "key" is required and any damaged field fails
// the service (the block then leaves that service out).
struct RoutingServiceConfig {
    QString key;
    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::optional<QString> icon;
    std::optional<QString> iconURL;
    std::optional<QString> color;
    std::optional<QString> group;
    std::optional<bool> defaultOn;
    std::optional<bool> hasList;
    std::optional<QStringList> cidr;
    std::optional<QStringList> domains;
    std::optional<bool> enabled;

    static std::optional<RoutingServiceConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The server's split-routing settings ("routing"). Lenient. Modes are numbered 0 Smart, 1 Full,
// 2 Sites; numbers outside that range are kept as sent. `services` keeps, in order, the services
// that decoded and whose key is not empty; it is absent only when "services" is not an array.
struct RoutingConfig {
    std::optional<bool> enabled;
    std::optional<bool> showModeTab;
    std::optional<QList<qint64>> allowedModes;
    std::optional<qint64> forcedMode;
    std::optional<qint64> defaultMode;
    std::optional<QString> disclaimer;
    std::optional<bool> killSwitch;
    std::optional<bool> allowCustomDomain;
    std::optional<bool> showDnsHint;
    std::optional<QString> listsVersion;
    std::optional<QString> fullModeAlertTitle;
    std::optional<QString> fullModeAlertMessage;
    std::optional<QString> fullModeAlertConfirm;
    std::optional<QString> fullModeAlertCancel;
    std::optional<QList<RoutingServiceConfig>> services;
    std::optional<bool> onDemandEnabled;
    std::optional<bool> fullModeLightDatapath;
    std::optional<bool> relayHardenEnabled;
    std::optional<qint64> extensionMemLimitMb;

    static std::optional<RoutingConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The answer of "service_lists": per service name its address ranges, as sent. One damaged list
// empties the whole dictionary.
struct ServiceListsResponse {
    std::optional<QString> version;
    QMap<QString, QStringList> services;

    static std::optional<ServiceListsResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

bool operator==(const RoutingServiceConfig &a, const RoutingServiceConfig &b);
bool operator==(const RoutingConfig &a, const RoutingConfig &b);
bool operator==(const ServiceListsResponse &a, const ServiceListsResponse &b);

} // namespace api
