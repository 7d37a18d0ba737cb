#pragma once

#include "platform/http/transport.h"
#include "testing/waitfor.h"

#include <chrono>

namespace httptest {

// Runs a transfer to its end on the test's event loop.
inline platform::http::Result run(platform::http::Transport &transport, platform::http::Request request,
                                  platform::CancellationToken token = {})
{
    return platform::testing::waitFor(transport.send(std::move(request), token));
}

inline platform::http::Request get(const QString &url, platform::Duration timeout = std::chrono::seconds(10))
{
    platform::http::Request r;
    r.url = QUrl(url);
    r.timeout = timeout;
    return r;
}

} // namespace httptest
