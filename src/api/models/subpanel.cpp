/*
 * Reads, writes and compares the subscription panel along with its button and past payments. One
 * key table per type serves all three jobs, and the panel's table contains the two nested types.
 * The panel itself is read leniently while its parts are strict, so damage inside a part costs
 * that part and not the panel.
 */
#include "api/models/subpanel.h"

#include "api/models/equality.h"
#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

constexpr auto kPrimaryCtaFields =
    std::make_tuple(field("text", &SubPanel::PrimaryCTA::text), field("action", &SubPanel::PrimaryCTA::action),
                    field("link", &SubPanel::PrimaryCTA::link));

// "amount" is text and "amount_rub" a number, and the two are kept independently; neither is
// worked out from the other. The identifier's key is "payment_id", not the "id" used by
// PaymentHistoryData, so the two payment types cannot read each other's JSON in full.
constexpr auto kPanelPaymentFields = std::make_tuple(field("payment_id", &SubPanel::PaymentHistoryItem::paymentId),
                                                     field("date", &SubPanel::PaymentHistoryItem::date),
                                                     field("amount", &SubPanel::PaymentHistoryItem::amount),
                                                     field("amount_rub", &SubPanel::PaymentHistoryItem::amountRub),
                                                     field("description", &SubPanel::PaymentHistoryItem::description),
                                                     field("status", &SubPanel::PaymentHistoryItem::status));

// `state` is the one member here that is not optional. Its default "none" stands when the key
// gives no usable string, so code can read it without a check.
constexpr auto kPanelFields = std::make_tuple(
    field("state", &SubPanel::state), field("title", &SubPanel::title), field("subtitle", &SubPanel::subtitle),
    field("plan_name", &SubPanel::planName), field("price", &SubPanel::price), field("price_rub", &SubPanel::priceRub),
    field("currency", &SubPanel::currency), field("billing_period", &SubPanel::billingPeriod),
    field("valid_until", &SubPanel::validUntil), field("next_billing_date", &SubPanel::nextBillingDate),
    field("auto_renew", &SubPanel::autoRenew), field("can_cancel", &SubPanel::canCancel),
    field("primary_cta", &SubPanel::primaryCta), field("payment_history", &SubPanel::paymentHistory));

} // namespace

std::optional<SubPanel::PrimaryCTA> SubPanel::PrimaryCTA::fromJson(const QJsonValue &value)
{
    // With "text": 5 the button fails as a whole, even if "action" and "link" are good. The
    // lenient panel then carries on with an empty `primaryCta`.
    return json::decodeFields<PrimaryCTA>(value, json::Mode::Strict, kPrimaryCtaFields);
}

void SubPanel::PrimaryCTA::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kPrimaryCtaFields);
}

std::optional<SubPanel::PaymentHistoryItem> SubPanel::PaymentHistoryItem::fromJson(const QJsonValue &value)
{
    return json::decodeFields<PaymentHistoryItem>(value, json::Mode::Strict, kPanelPaymentFields);
}

void SubPanel::PaymentHistoryItem::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kPanelPaymentFields);
}

std::optional<SubPanel> SubPanel::fromJson(const QJsonValue &value)
{
    return json::decodeFields<SubPanel>(value, json::Mode::Lenient, kPanelFields);
}

void SubPanel::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kPanelFields);
}

bool operator==(const SubPanel &a, const SubPanel &b)
{
    // The nested button and payments are entries of this table, so a change in either makes the
    // panels differ.
    return eq::sameFields(a, b, kPanelFields);
}

bool operator==(const SubPanel::PrimaryCTA &a, const SubPanel::PrimaryCTA &b)
{
    return eq::sameFields(a, b, kPrimaryCtaFields);
}

bool operator==(const SubPanel::PaymentHistoryItem &a, const SubPanel::PaymentHistoryItem &b)
{
    return eq::sameFields(a, b, kPanelPaymentFields);
}

} // namespace api
