#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace api {

namespace json {
class TextWriter;
}

// The subscription as the subscription management screen displays it.
struct ServiceInfo {
    QString planName;
    QString price;
    QString billingPeriod;
    std::optional<QDateTime> nextBillingDate;
    bool isActive = false;
    std::optional<QDateTime> cancelledDate;
};

// One payment of the user's history. Strict: all five fields are required.
struct PaymentHistoryData {
    QString id;
    qint64 date = 0;
    QString amount;
    QString description;
    QString status;

    static std::optional<PaymentHistoryData> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The user's subscription ("service_user"."subscription"). Lenient: a damaged field takes its
// default.
struct ServiceData {
    QString planName;
    QString price;
    QString billingPeriod;
    std::optional<qint64> nextBillingDate;
    bool isActive = false;
    std::optional<qint64> cancelledDate;

    // Times are seconds since 1970-01-01 UTC, used as they are.
    ServiceInfo toServiceInfo() const;

    static std::optional<ServiceData> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The user's account block ("service_user"). Lenient; one damaged payment drops the whole history.
struct ServiceUser {
    bool available = false;
    std::optional<ServiceData> service;
    std::optional<QList<PaymentHistoryData>> paymentHistory;

    static std::optional<ServiceUser> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

} // namespace api
