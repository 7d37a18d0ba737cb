#pragma once

#include "api/models/optionsconfig.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Texts of the tariff and subscription screens computed from the server's strings. Pure
// functions; the screens only bind to what they return.
namespace subscription {

// The price of a plan as a positive number for the pre-purchase snapshot: separators, currency
// signs and a trailing fraction of one or two digits are dropped ("1 490,50 ₽" gives 1490).
std::optional<double> parsePrice(const std::optional<QString> &text);

// A server message without web addresses, IPv4 addresses and host names, runs of white space
// folded to one space and trimmed.
QString redactForDisplay(const QString &text);

// A price text as a decimal number, for comparing and dividing: spaces of any kind (the server
// groups thousands with plain or non-breaking spaces) are removed and a decimal comma becomes a
// point. None when the rest is not entirely a number.
std::optional<double> readAmount(const QString &text);

// "1 490" -> "1 490,00 ₽ ": the detail line's amount, whole part as the server wrote it.
QString rubleAmount(const QString &text);

// "-34%" when the old price is above the current one.
std::optional<QString> discountBadgeText(const api::OptionsConfig::FeatureMode &plan);

// The old and the current amount of the detail line, each as rubleAmount() gives it (trailing
// blank included); none without an old price. The line is the old amount struck through, a plain
// space, then the current amount.
struct PriceDetail {
    QString oldAmount;
    QString currentAmount;
};
std::optional<PriceDetail> priceDetail(const api::OptionsConfig::FeatureMode &plan);

// The price at the card's trailing edge: the price, or the price per month when `format` is on.
QString trailingPriceText(const api::OptionsConfig::FeatureMode &plan, bool format);

// What a screen reader says of a plan after its name and trailing price: the amount charged
// and, with an old price, the discount and that price, as the card draws them
// ("К оплате 799,00 ₽, скидка -33%, старая цена 1 197,00 ₽"); empty without a price.
QString planSpokenDetail(const api::OptionsConfig::FeatureMode &plan);

// The tariff screen's footnote for the selected plan.
std::optional<QString> footnoteText(const std::optional<api::OptionsConfig> &options,
                                    const api::OptionsConfig::FeatureMode &plan);

// A date in Russian with the given pattern ("d MMMM yyyy", "d MMM yy"), in the local time zone.
QString russianDate(const QDateTime &when, const QString &pattern);

// "5 марта 2026" for Unix seconds; none when absent or below 1.
std::optional<QString> formatSubscriptionDate(std::optional<qint64> unixSeconds);

// The message of the confirmation that switches auto-renewal off.
QString cancelSubscriptionMessage(const std::optional<QString> &dateText);

// The two failure messages of a cancellation, naming the support address of the build.
QString cancelFailureMessage();
QString connectionFailureMessage();
QString supportEmail();

} // namespace subscription
