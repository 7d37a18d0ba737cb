/*
 * Moves the user's account block between JSON and plain structs. Three tables pair a JSON key with
 * a member, and the one table of a type drives both reading and writing, so a key cannot be read
 * under one name and written under another. The subscription keeps its times as raw seconds;
 * toServiceInfo makes the dated form for display.
 */
#include "api/models/serviceuser.h"

#include "api/models/jsonreader.h"

#include <QTimeZone>

namespace api {

namespace {

using json::field;

constexpr auto kPaymentHistoryFields = std::make_tuple(
    field("id", &PaymentHistoryData::id), field("date", &PaymentHistoryData::date),
    field("amount", &PaymentHistoryData::amount), field("description", &PaymentHistoryData::description),
    field("status", &PaymentHistoryData::status));

constexpr auto kServiceDataFields = std::make_tuple(
    field("plan_name", &ServiceData::planName), field("price", &ServiceData::price),
    field("billing_period", &ServiceData::billingPeriod), field("next_billing_date", &ServiceData::nextBillingDate),
    field("is_active", &ServiceData::isActive), field("cancelled_date", &ServiceData::cancelledDate));

// The key "subscription" fills the member `service`, so a search for the key alone misses its uses
// in code.
constexpr auto kServiceUserFields =
    std::make_tuple(field("available", &ServiceUser::available), field("subscription", &ServiceUser::service),
                    field("payment_history", &ServiceUser::paymentHistory));

// A missing time stays missing instead of turning into 1970. A value of 86400 gives 1970-01-02
// 00:00 UTC.
std::optional<QDateTime> dateFromSeconds(const std::optional<qint64> &seconds)
{
    if (!seconds) return std::nullopt;
    // The zone is given because Qt would otherwise build the date in local time.
    return QDateTime::fromSecsSinceEpoch(*seconds, QTimeZone::utc());
}

} // namespace

std::optional<PaymentHistoryData> PaymentHistoryData::fromJson(const QJsonValue &value)
{
    return json::decodeFields<PaymentHistoryData>(value, json::Mode::Strict, kPaymentHistoryFields);
}

void PaymentHistoryData::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kPaymentHistoryFields);
}

ServiceInfo ServiceData::toServiceInfo() const
{
    // The values go in by position, so their order must follow the members of ServiceInfo. The
    // first three are all strings, and swapping them would still compile.
    return ServiceInfo{
        planName, price, billingPeriod, dateFromSeconds(nextBillingDate), isActive, dateFromSeconds(cancelledDate)};
}

std::optional<ServiceData> ServiceData::fromJson(const QJsonValue &value)
{
    return json::decodeFields<ServiceData>(value, json::Mode::Lenient, kServiceDataFields);
}

void ServiceData::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kServiceDataFields);
}

std::optional<ServiceUser> ServiceUser::fromJson(const QJsonValue &value)
{
    return json::decodeFields<ServiceUser>(value, json::Mode::Lenient, kServiceUserFields);
}

void ServiceUser::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kServiceUserFields);
}

} // namespace api
