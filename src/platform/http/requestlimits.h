#pragma once

#include "platform/clock/clock.h"
#include "platform/http/transport.h"

#include <chrono>
#include <optional>

namespace platform::http {

// How long one kind of request may keep its user waiting, every attempt and every pause between
// attempts included, and how slowly a large download may move before its attempt ends.
struct RequestLimits {
    // The whole request, retries included.
    Duration total;
    // The longest wait for the next bytes; none: the request keeps its own (API endpoints have
    // one each).
    std::optional<Duration> idle;
    // A body that moves fewer bytes than this in Request::kSlowProgressWindow ends its attempt.
    qint64 slowProgressBytes = 0;
    // The longest one attempt may take; none: whatever is left of the total.
    std::optional<Duration> attempt = std::nullopt;
};

// Every kind of request the client makes, in one place (docs/api-requests.md lists them with the
// reasons for each figure).
namespace limits {
using namespace std::chrono_literals;
inline constexpr qint64 KiB = 1024;
// A call of the service's API (key, server change, store, codes, version check, main
// configuration): the user is looking at a spinner.
inline constexpr RequestLimits kApiCall{30s, std::nullopt};
// The payment activation after a purchase: the money is spent, so it gets more room.
inline constexpr RequestLimits kPaymentActivation{60s, std::nullopt};
// The support chat's message: a minute for each of its two attempts, with the pause between them.
inline constexpr RequestLimits kSupportMessage{125s, 60s, 0, 60s};
// Downloads of the routing lists, in the background, with all their attempts.
inline constexpr RequestLimits kServiceLists{2min, 30s, 16 * KiB};
inline constexpr RequestLimits kGeoIP{5min, 30s, 16 * KiB};
// The update feed, and the update package while the user watches its progress.
inline constexpr RequestLimits kUpdateFeed{30s, 15s};
inline constexpr RequestLimits kUpdatePackage{30min, 30s, 64 * KiB};
// An icon of a service, a site or an alert: a placeholder stands in meanwhile.
inline constexpr RequestLimits kIcon{10s, 10s};
} // namespace limits

// The time a request has left of its kind's limits, counted on the continuous clock from its
// creation: each attempt gets what is left (at most its kind's limit for one attempt), and a pause
// before a retry is taken only while time for an attempt remains after it.
class RequestBudget {
public:
    RequestBudget(const RequestLimits &limits, const Clock &clock);

    Duration left() const;
    bool spent() const { return left() <= Duration(0); }
    // Whether `pause` leaves time for another attempt.
    bool allows(Duration pause) const { return left() > pause; }
    // Sets the request's wait limits for its next attempt.
    void apply(Request &request) const;

private:
    RequestLimits m_limits;
    const Clock *m_clock;
    std::chrono::nanoseconds m_end;
};

} // namespace platform::http
