/*
 * Sorts connection errors: a missing error, one outside the POSIX domain and an unlisted code are
 * not blamed on the interface.
 */
#include "health/boundconnection.h"

#include <cerrno>

namespace health {

bool isInterfaceUnavailable(const std::optional<platform::sockets::ConnectionError> &error)
{
    if (!error || error->domain != platform::sockets::ConnectionError::Domain::Posix) return false;
    switch (error->code) {
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

} // namespace health
