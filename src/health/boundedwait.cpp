/*
 * Turns a wait's millisecond limit into its deadline's delay.
 */
#include "health/boundedwait.h"

#include <algorithm>

namespace health {

platform::Duration deadlineDelay(qint64 timeoutMs)
{
    return platform::Duration(std::max<qint64>(timeoutMs, 1));
}

} // namespace health
