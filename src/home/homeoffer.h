#pragma once

#include "api/models/homeofferconfig.h"
#include "api/models/optionsconfig.h"

#include <QList>
#include <QString>

#include <optional>

namespace platform {
class KeyValueStore;
}

// What the home screen's offer says: the lowest price per month from the tariff list (remembered
// across launches) and the offer's texts, the service's own merged with built-in Russian ones.
namespace home {

struct OfferPrice {
    qint64 perMonthRub = 0;
    std::optional<QString> planType;
    qint64 totalRub = 0;
    // The one-month plan's price, when the list has one and it differs from `totalRub`.
    std::optional<qint64> monthlyPlanRub;

    // How many months a tariff covers: by its type, else "год" in its name, else the first number
    // in its name, else 1.
    static int months(const api::OptionsConfig::FeatureMode &plan);
    // The plan with the lowest price per month (the earlier one on a tie), saved in `store`.
    // Without a list: the saved price; a list with no usable tariff: none, and nothing is saved.
    static std::optional<OfferPrice> resolve(const std::optional<QList<api::OptionsConfig::FeatureMode>> &plans,
                                             platform::KeyValueStore &store);
    void save(platform::KeyValueStore &store) const;
    static std::optional<OfferPrice> loadSaved(const platform::KeyValueStore &store);
    // A price text from the service as a number: every space separator dropped, a decimal comma
    // taken as a point; none when it is no positive finite number.
    static std::optional<double> parseAmount(const QString &text);

    friend bool operator==(const OfferPrice &, const OfferPrice &) = default;
};

struct OfferTexts {
    struct Benefit {
        std::optional<QString> iconKey;
        QString text;
        // The row's symbol: by its key, else by its position in the list.
        QString symbolName(int row) const;
        friend bool operator==(const Benefit &, const Benefit &) = default;
    };

    QString title;
    QList<Benefit> benefits; // at most four
    QString cta;
    std::optional<QString> terms;
    QString trust;

    // The template with "{price}", "{total}", "{per_month}" and "{monthly}" filled in; unchanged
    // without a price.
    static QString fill(QString templ, const std::optional<OfferPrice> &price);
    static OfferTexts defaults(const std::optional<api::HomeOfferConfig> &config,
                               const std::optional<OfferPrice> &price, bool expired);
    // The terms template for a price; none without one.
    static std::optional<QString> priceLine(const std::optional<OfferPrice> &price,
                                            const std::optional<api::HomeOfferConfig> &config);
    static QString readyText(const std::optional<api::HomeOfferConfig> &config);
    static QString yearlyHint(const std::optional<api::HomeOfferConfig> &config, const OfferPrice &price);

    friend bool operator==(const OfferTexts &, const OfferTexts &) = default;
};

} // namespace home
