#pragma once

#include "health/nwoncebox.h"
#include "platform/sockets/connection.h"

#include <functional>
#include <optional>

namespace health {

// The POSIX errors with which a connection bound to one interface says the interface cannot reach
// the network: EPERM, ENETDOWN, ENETUNREACH, EHOSTUNREACH. Any other error is the destination's.
bool isInterfaceUnavailable(const std::optional<platform::sockets::ConnectionError> &error);

// How the state reports of a bound connection end a wait: an interface error while waiting or on
// failure ends it with `unavailable`; any other failure, and the cancelled state, with `other`;
// `ready` runs `onReady`. Waiting with any other error changes nothing: the deadline decides.
template <typename T>
void finishOnBoundState(platform::sockets::ConnectionState state,
                        const std::optional<platform::sockets::ConnectionError> &error, NWOnceBox<T> &box,
                        const T &unavailable, const T &other, const std::function<void()> &onReady)
{
    using platform::sockets::ConnectionState;
    switch (state) {
    case ConnectionState::Waiting:
        if (isInterfaceUnavailable(error)) box.finish(unavailable);
        break;
    case ConnectionState::Failed:
    case ConnectionState::Cancelled:
        box.finish(isInterfaceUnavailable(error) ? unavailable : other);
        break;
    case ConnectionState::Ready:
        onReady();
        break;
    case ConnectionState::Setup:
    case ConnectionState::Preparing:
        break;
    }
}

} // namespace health
