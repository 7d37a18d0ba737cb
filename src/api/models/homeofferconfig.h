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

// One benefit row of the home offer card. Lenient: an object element never fails.
struct HomeOfferBenefit {
    std::optional<QString> icon;
    std::optional<QString> text;

    static std::optional<HomeOfferBenefit> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// Texts of the subscription offer card on the home screen ("home_offer"). Lenient; `benefits`
// is dropped as a whole when it is not an array or one element is not an object.
struct HomeOfferConfig {
    std::optional<bool> enabled;
    std::optional<QString> title;
    std::optional<QString> titleExpired;
    std::optional<QList<HomeOfferBenefit>> benefits;
    std::optional<QString> cta;
    std::optional<QString> ctaExpired;
    std::optional<QString> status;
    std::optional<QString> priceLine;
    std::optional<QString> termsYear;
    std::optional<QString> termsYearOnly;
    std::optional<QString> termsGeneric;
    std::optional<QString> trust;

    static std::optional<HomeOfferConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

bool operator==(const HomeOfferBenefit &a, const HomeOfferBenefit &b);
bool operator==(const HomeOfferConfig &a, const HomeOfferConfig &b);

} // namespace api
