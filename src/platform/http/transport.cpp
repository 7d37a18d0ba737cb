/*
 * Works out a request's time limits: a budget fixes its end once, when constructed, and each
 * apply() cuts a request to what is left, so successive attempts share one total.
 */
#include "platform/http/transport.h"
#include "platform/http/requestlimits.h"

#include <algorithm>

namespace platform::http {

Duration Request::transferLimit() const
{
    // A given limit wins even when it is zero or shorter than `timeout`.
    if (totalTimeout) return *totalTimeout;
    return std::max(kTransferLimitFloor, timeout);
}

std::optional<QByteArray> Response::header(QByteArrayView name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

// Keeps only the clock's address, so the clock must outlive the budget.
RequestBudget::RequestBudget(const RequestLimits &limits, const Clock &clock)
    : m_limits(limits), m_clock(&clock), m_end(clock.continuous() + limits.total)
{
}

// Negative once the end has passed; apply() raises that to zero.
Duration RequestBudget::left() const
{
    return std::chrono::duration_cast<Duration>(m_end - m_clock->continuous());
}

void RequestBudget::apply(Request &request) const
{
    Duration remaining = std::max(left(), Duration(0));
    if (m_limits.attempt) remaining = std::min(remaining, *m_limits.attempt);
    request.totalTimeout = remaining;
    if (m_limits.idle) request.timeout = *m_limits.idle;
    // With 10 s left, an idle limit of 60 s becomes 10 s.
    request.timeout = std::min(request.timeout, remaining);
    request.minProgressBytes = m_limits.slowProgressBytes;
}

} // namespace platform::http
