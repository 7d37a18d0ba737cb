/*
 * Turns the prices, texts and dates of subscription plans into the Russian strings shown or spoken
 * to the user. The plan functions take prices as text: where a number is needed they go through
 * readAmount(), and a price it cannot read leads to a plainer text or to none. Where the amount is
 * just shown, rubleAmount() reshapes the text without reading it. parsePrice() is the lenient
 * reader, which picks the digits out of surrounding text. Nothing is kept between calls except
 * compiled patterns, held per thread.
 */
#include "subscription/paymenttexts.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <utility>

#ifndef VELMORA_SUPPORT_EMAIL
// The build may define its own value. It has to be a string literal, because supportEmail() wraps
// it in QStringLiteral.
#define VELMORA_SUPPORT_EMAIL "support@velmora.com"
#endif

namespace subscription {

namespace {

QString replaced(QString text, const char *pattern, const QString &with,
                 QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    // Keyed by the pattern's address, not its characters, so callers must pass string literals: a
    // reused buffer would get the expression compiled for its earlier contents. One cache per
    // thread needs no lock.
    static thread_local QHash<std::pair<const char *, int>, QRegularExpression> cache;
    const std::pair<const char *, int> key(pattern, int(options));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, QRegularExpression(QString::fromUtf8(pattern), options));
    return text.replace(*it, with);
}

// Matches the letters anywhere in the code and minds their case. footnoteText() has a narrower
// test of its own, for two exact codes.
bool isTestCode(const QString &code)
{
    return code.contains(QLatin1String("test"));
}

} // namespace

// Strips the text in three steps: "1 299,50 ₽" becomes "1299,50", then "1299", and gives 1299. The
// fraction is cut, not rounded. A separator before three final digits counts as a thousands mark,
// so "1.299" gives 1299 too.
std::optional<double> parsePrice(const std::optional<QString> &text)
{
    if (!text || text->isEmpty()) return std::nullopt;
    QString digits = replaced(*text, "[^0-9.,]", {});
    digits = replaced(digits, "[.,]\\d{1,2}$", {});
    digits = replaced(digits, "[^0-9]", {});
    if (digits.isEmpty()) return std::nullopt;
    bool ok = false;
    const double value = digits.toDouble(&ok);
    // Digits alone cannot be negative, so the lower bound turns away zero. A run of digits too
    // long for a double is refused as well.
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

QString redactForDisplay(const QString &text)
{
    // A space is any Unicode space (a no-break space after a link too), as in the chat's links.
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    // Whole links go first: the host pattern below would take just the name out of one and leave
    // its scheme and path behind.
    QString out = replaced(text, "(?i)(https?://|www\\.)\\S+", {}, unicode);
    out = replaced(out, "\\b\\d{1,3}(\\.\\d{1,3}){3}(:\\d+)?\\b", {}, unicode);
    // The last label needs two or more Latin letters, which leaves an amount like "3.50" in place.
    out = replaced(out, "\\b([a-zA-Z0-9-]+\\.)+[a-zA-Z]{2,}(:\\d+)?\\b", {}, unicode);
    // Runs after the removals, since taking a word out leaves the blanks from both its sides.
    out = replaced(out, "\\s{2,}", QStringLiteral(" "), unicode);
    return out.trimmed();
}

// Strict where parsePrice() is lenient: the whole text must be a number once blanks are dropped.
// "1 299,50" gives 1299.5, while "299 ₽" and "1,299.50" (two points after the replacement) give
// nothing. Zero and negative amounts pass, so callers check the range themselves.
std::optional<double> readAmount(const QString &text)
{
    QString normal;
    normal.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace()) continue;
        normal.append(c == u',' ? QChar(u'.') : c);
    }
    if (normal.isEmpty()) return std::nullopt;
    // Digits, one optional point and an optional leading sign: nothing a C reader would skip or
    // read as infinity.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!number.match(normal).hasMatch()) return std::nullopt;
    bool ok = false;
    // The C locale reads the point as the decimal mark whatever the system's language is.
    const double value = QLocale::c().toDouble(normal, &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Works on the text, without rounding: "299" gives "299,00 ₽ " and "299,5" gives "299,50 ₽ ".
// split() returns at least one piece even for an empty text, so at(0) exists.
QString rubleAmount(const QString &text)
{
    const QStringList pieces = text.split(u',');
    QString fraction = pieces.size() >= 2 ? pieces.at(1) : QStringLiteral("00");
    while (fraction.size() < 2)
        fraction.append(u'0');
    return pieces.at(0) + u',' + fraction + QStringLiteral(" ₽ ");
}

std::optional<QString> discountBadgeText(const api::OptionsConfig::FeatureMode &plan)
{
    if (!plan.priceHigh || plan.priceHigh->isEmpty() || !plan.priceCurrent) return std::nullopt;
    const auto oldPrice = readAmount(*plan.priceHigh);
    const auto current = readAmount(*plan.priceCurrent);
    // Past this line the old price is above zero and above the current one, so the division is
    // defined and the badge does announce a reduction.
    if (!oldPrice || !current || *oldPrice <= 0 || *current >= *oldPrice) return std::nullopt;
    // For 1200 and 899 the share is 25.08, shown as "-25%".
    const auto percent = qint64(std::round(100.0 * (1.0 - *current / *oldPrice)));
    return u'-' + QString::number(percent) + u'%';
}

// Asks that both prices are there, not that they are numbers or that the old one is higher, so it
// can return a pair where discountBadgeText() returns none.
std::optional<PriceDetail> priceDetail(const api::OptionsConfig::FeatureMode &plan)
{
    if (!plan.priceCurrent || !plan.priceHigh || plan.priceHigh->isEmpty()) return std::nullopt;
    // Each amount keeps its trailing blank: the old one's is struck through with it.
    return PriceDetail{rubleAmount(*plan.priceHigh), rubleAmount(*plan.priceCurrent)};
}

QString trailingPriceText(const api::OptionsConfig::FeatureMode &plan, bool format)
{
    if (!plan.priceCurrent) return QStringLiteral("- ₽");
    const QString plain = *plan.priceCurrent + QStringLiteral(" ₽");
    if (!format) return plain;
    const QString code = plan.modeType.value_or(QString());
    const auto amount = readAmount(*plan.priceCurrent);
    if (!amount || isTestCode(code)) return plain;
    // Codes not matched below count as one month, a missing code among them. A "year" plan at
    // "2388" is divided by 12 and reads "199,00 ₽/мес".
    int months = 1;
    if (code.contains(QLatin1String("year")))
        months = 12;
    else if (code == QLatin1String("three") || code == QLatin1String("3month"))
        months = 3;
    QString perMonth = QString::asprintf("%.2f", *amount / months);
    perMonth.replace(u'.', u',');
    return perMonth + QStringLiteral(" ₽/мес");
}

QString planSpokenDetail(const api::OptionsConfig::FeatureMode &plan)
{
    if (!plan.priceCurrent || plan.priceCurrent->trimmed().isEmpty()) return {};
    // A price that is no number is said as the card's trailing edge says it.
    const QString charged =
        readAmount(*plan.priceCurrent) ? rubleAmount(*plan.priceCurrent).trimmed() : trailingPriceText(plan, false);
    // The charged amount comes first and the optional parts are left out when absent. Prices "899"
    // and "1200" give "К оплате 899,00 ₽, скидка -25%, старая цена 1200,00 ₽".
    QStringList parts{QStringLiteral("К оплате ") + charged};
    if (const auto badge = discountBadgeText(plan)) parts << QStringLiteral("скидка ") + *badge;
    if (const auto detail = priceDetail(plan)) parts << QStringLiteral("старая цена ") + detail->oldAmount.trimmed();
    return parts.join(QStringLiteral(", "));
}

std::optional<QString> footnoteText(const std::optional<api::OptionsConfig> &options,
                                    const api::OptionsConfig::FeatureMode &plan)
{
    if (!options || !options->depend) return std::nullopt;
    const QString code = plan.modeType.value_or(QString());
    const bool test = code == QLatin1String("test") || code == QLatin1String("test1");
    // A plan without a code takes the second text, like any plan that is not one of the two test
    // codes.
    const std::optional<QString> &text = test ? options->depend->aboutView : options->depend->aboutViewTwo;
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

// Month names are Russian whatever the system's language, while the day follows the user's time
// zone: one instant can fall on different dates for two users.
QString russianDate(const QDateTime &when, const QString &pattern)
{
    return QLocale(QLocale::Russian, QLocale::Russia).toString(when.toLocalTime(), pattern);
}

std::optional<QString> formatSubscriptionDate(std::optional<qint64> unixSeconds)
{
    // Zero and negative times count as no date, so callers get nothing instead of a day around
    // 1970.
    if (!unixSeconds || *unixSeconds < 1) return std::nullopt;
    return russianDate(QDateTime::fromSecsSinceEpoch(*unixSeconds), QStringLiteral("d MMMM yyyy"));
}

// Without a date the text speaks of the end of the paid period instead. The closing sentence is
// shared, so both variants warn alike about turning renewal back on.
QString cancelSubscriptionMessage(const std::optional<QString> &dateText)
{
    const QString tail =
        QStringLiteral("Включить автопродление снова можно будет только при следующей покупке подписки.");
    if (dateText)
        return QStringLiteral("Подписка перестанет продлеваться: после ") + *dateText +
               QStringLiteral(" доступ отключится, списаний больше не будет.\n\n") + tail;
    return QStringLiteral("Подписка перестанет продлеваться, и в конце оплаченного периода доступ отключится. "
                          "Списаний больше не будет.\n\n") +
           tail;
}

// Both failure messages below take the address from here, so a value set by the build reaches them
// together.
QString supportEmail()
{
    return QStringLiteral(VELMORA_SUPPORT_EMAIL);
}

QString cancelFailureMessage()
{
    return QStringLiteral("Произошла ошибка при отмене подписки. Пожалуйста, попробуйте ещё раз или свяжитесь с "
                          "поддержкой:\n\n") +
           supportEmail() + QStringLiteral("\n\nили в чате в приложении");
}

QString connectionFailureMessage()
{
    return QStringLiteral("Проверьте подключение к интернету и повторите попытку.\n\nЕсли проблема сохраняется, "
                          "свяжитесь с поддержкой:\n\n") +
           supportEmail() + QStringLiteral("\n\nили в чате в приложении");
}

} // namespace subscription
