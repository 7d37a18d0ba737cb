#include "home/homeoffer.h"

#include "home/hometext.h"
#include "platform/defaults/keyvaluestore.h"

#include <QRegularExpression>

#include <cmath>

namespace home {

namespace {

constexpr auto kPerMonthKey = "homeOffer.price.perMonth";
constexpr auto kPlanTypeKey = "homeOffer.price.planType";
constexpr auto kTotalKey = "homeOffer.price.total";
constexpr auto kMonthlyKey = "homeOffer.price.monthly";

// Prices above this are no prices; it also keeps the rounding inside 64 bits.
constexpr double kLargestPrice = 1e12;

qint64 roundHalfAway(double value)
{
    return qint64(std::round(value));
}

bool isUsable(const std::optional<QString> &text)
{
    return text && !text->trimmed().isEmpty();
}

} // namespace

int OfferPrice::months(const api::OptionsConfig::FeatureMode &plan)
{
    const QString type = plan.modeType.value_or(QString());
    if (type == QLatin1String("year")) return 12;
    if (type == QLatin1String("three")) return 3;
    if (type == QLatin1String("month")) return 1;
    const QString name = plan.name.value_or(QString()).toLower();
    if (name.contains(QStringLiteral("год"))) return 12;
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QRegularExpressionMatch match = digits.match(name);
    if (!match.hasMatch()) return 1;
    bool ok = false;
    const int n = match.captured(0).toInt(&ok);
    return ok && n > 0 ? n : 1;
}

std::optional<double> OfferPrice::parseAmount(const QString &text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Separator_Space) continue;
        cleaned.append(c == u',' ? QChar(u'.') : c);
    }
    bool ok = false;
    const double value = cleaned.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > kLargestPrice) return std::nullopt;
    return value;
}

std::optional<OfferPrice> OfferPrice::resolve(const std::optional<QList<api::OptionsConfig::FeatureMode>> &plans,
                                              platform::KeyValueStore &store)
{
    if (!plans) return loadSaved(store);
    std::optional<OfferPrice> best;
    std::optional<qint64> oneMonth;
    for (const auto &plan : *plans) {
        if (plan.modeType == QStringLiteral("test") || !plan.priceCurrent) continue;
        const auto amount = parseAmount(*plan.priceCurrent);
        if (!amount) continue;
        const int m = months(plan);
        if (m == 1) oneMonth = roundHalfAway(*amount);
        const qint64 perMonth = roundHalfAway(*amount / m);
        if (!best || perMonth < best->perMonthRub)
            best = OfferPrice{perMonth, plan.modeType, roundHalfAway(*amount), std::nullopt};
    }
    if (!best) return std::nullopt;
    if (oneMonth && *oneMonth != best->totalRub) best->monthlyPlanRub = oneMonth;
    best->save(store);
    return best;
}

void OfferPrice::save(platform::KeyValueStore &store) const
{
    store.setValues({{QLatin1String(kPerMonthKey), perMonthRub},
                     {QLatin1String(kPlanTypeKey), planType.value_or(QString())},
                     {QLatin1String(kTotalKey), totalRub},
                     {QLatin1String(kMonthlyKey), monthlyPlanRub.value_or(0)}});
}

std::optional<OfferPrice> OfferPrice::loadSaved(const platform::KeyValueStore &store)
{
    const qint64 perMonth = store.intValue(QLatin1String(kPerMonthKey)).value_or(0);
    if (perMonth < 1) return std::nullopt;
    OfferPrice price;
    price.perMonthRub = perMonth;
    const QString type = store.stringValue(QLatin1String(kPlanTypeKey)).value_or(QString());
    if (!type.isEmpty()) price.planType = type;
    const qint64 total = store.intValue(QLatin1String(kTotalKey)).value_or(0);
    price.totalRub = total < 1 ? perMonth : total;
    const qint64 monthly = store.intValue(QLatin1String(kMonthlyKey)).value_or(0);
    if (monthly >= 1) price.monthlyPlanRub = monthly;
    return price;
}

QString OfferTexts::Benefit::symbolName(int row) const
{
    static const QHash<QString, QString> table{
        {QStringLiteral("bank"), QStringLiteral("building.columns")},
        {QStringLiteral("zap"), QStringLiteral("bolt.fill")},
        {QStringLiteral("cancel"), QStringLiteral("calendar.badge.minus")},
        {QStringLiteral("support"), QStringLiteral("headphones")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("shield"), QStringLiteral("checkmark.shield")},
        {QStringLiteral("phone"), QStringLiteral("iphone")},
        {QStringLiteral("wallet"), QStringLiteral("wallet.pass")},
        {QStringLiteral("check"), QStringLiteral("checkmark.circle")},
    };
    if (iconKey) {
        const auto it = table.constFind(*iconKey);
        if (it != table.constEnd()) return *it;
    }
    if (row == 0) return QStringLiteral("building.columns");
    if (row == 1) return QStringLiteral("bolt.fill");
    return QStringLiteral("calendar.badge.minus");
}

QString OfferTexts::fill(QString templ, const std::optional<OfferPrice> &price)
{
    if (!price) return templ;
    templ.replace(QStringLiteral("{price}"), QString::number(price->perMonthRub) + QStringLiteral(" ₽/мес"));
    templ.replace(QStringLiteral("{total}"), QString::number(price->totalRub));
    templ.replace(QStringLiteral("{per_month}"), QString::number(price->perMonthRub));
    templ.replace(QStringLiteral("{monthly}"), QString::number(price->monthlyPlanRub.value_or(price->perMonthRub)));
    return templ;
}

std::optional<QString> OfferTexts::priceLine(const std::optional<OfferPrice> &price,
                                             const std::optional<api::HomeOfferConfig> &config)
{
    if (!price) return std::nullopt;
    const auto field = [&](std::optional<QString> api::HomeOfferConfig::*member) {
        return config ? (*config).*member : std::nullopt;
    };
    if (price->planType != QStringLiteral("year"))
        return usableOr(field(&api::HomeOfferConfig::termsGeneric),
                        QStringLiteral("От {per_month} ₽ в месяц"));
    if (price->monthlyPlanRub)
        return usableOr(
            field(&api::HomeOfferConfig::termsYear),
            QStringLiteral("{total} ₽ за год ({per_month} ₽/мес) или {monthly} ₽ помесячно"));
    return usableOr(field(&api::HomeOfferConfig::termsYearOnly),
                    QStringLiteral("{total} ₽ за год ({per_month} ₽/мес)"));
}

OfferTexts OfferTexts::defaults(const std::optional<api::HomeOfferConfig> &config,
                                const std::optional<OfferPrice> &price, bool expired)
{
    const api::HomeOfferConfig empty;
    const api::HomeOfferConfig &c = config ? *config : empty;
    OfferTexts texts;
    texts.title = expired ? usableOr(c.titleExpired, QStringLiteral("Подписка закончилась"))
                          : usableOr(c.title, QStringLiteral("Подключите за минуту"));
    texts.cta = expired ? usableOr(c.ctaExpired, QStringLiteral("Продлить и включить"))
                        : usableOr(c.cta, QStringLiteral("Оформить и включить"));
    if (c.benefits) {
        for (const auto &benefit : *c.benefits)
            if (isUsable(benefit.text)) texts.benefits.append(Benefit{benefit.icon, *benefit.text});
    }
    if (texts.benefits.isEmpty())
        texts.benefits = {{QStringLiteral("bank"), QStringLiteral("Банки, Госуслуги, Ozon без сбоев")},
                          {QStringLiteral("zap"), QStringLiteral("Один тап, без настроек")},
                          {QStringLiteral("cancel"), QStringLiteral("Отмена в любой момент")}};
    texts.benefits = texts.benefits.mid(0, 4);
    if (const auto templ = priceLine(price, config)) texts.terms = fill(*templ, price);
    texts.trust = usableOr(c.trust, QStringLiteral("СБП или карта · поддержка 24/7 в приложении"));
    return texts;
}

QString OfferTexts::readyText(const std::optional<api::HomeOfferConfig> &config)
{
    return usableOr(config ? config->status : std::nullopt, QStringLiteral("Готов к подключению"));
}

QString OfferTexts::yearlyHint(const std::optional<api::HomeOfferConfig> &config, const OfferPrice &price)
{
    const QString fallback = price.planType == QStringLiteral("year") ? QStringLiteral("от {price} при оплате за год")
                                                                      : QStringLiteral("от {price}");
    return fill(usableOr(config ? config->priceLine : std::nullopt, fallback), price);
}

} // namespace home
