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

// The subscription as the subscription panel shows it ("sub_panel"). Lenient; `state` is "none"
// when missing or not a string.
struct SubPanel {
    // The panel's main button. Strict: a key holding anything but a string or null fails it.
    struct PrimaryCTA {
        std::optional<QString> text;
        std::optional<QString> action;
        std::optional<QString> link;

        static std::optional<PrimaryCTA> fromJson(const QJsonValue &value);
        void writeJson(json::TextWriter &out) const;
    };

    // One past payment. Strict.
    struct PaymentHistoryItem {
        std::optional<QString> paymentId;
        std::optional<qint64> date;
        std::optional<QString> amount;
        std::optional<double> amountRub;
        std::optional<QString> description;
        std::optional<QString> status;

        static std::optional<PaymentHistoryItem> fromJson(const QJsonValue &value);
        void writeJson(json::TextWriter &out) const;
    };

    QString state = QStringLiteral("none");
    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::optional<QString> planName;
    std::optional<QString> price;
    std::optional<double> priceRub;
    std::optional<QString> currency;
    std::optional<QString> billingPeriod;
    std::optional<qint64> validUntil;
    std::optional<qint64> nextBillingDate;
    std::optional<bool> autoRenew;
    std::optional<bool> canCancel;
    std::optional<PrimaryCTA> primaryCta;
    std::optional<QList<PaymentHistoryItem>> paymentHistory;

    static std::optional<SubPanel> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

bool operator==(const SubPanel &a, const SubPanel &b);
bool operator==(const SubPanel::PrimaryCTA &a, const SubPanel::PrimaryCTA &b);
bool operator==(const SubPanel::PaymentHistoryItem &a, const SubPanel::PaymentHistoryItem &b);

} // namespace api
