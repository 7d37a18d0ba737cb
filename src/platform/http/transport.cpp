#include "platform/http/transport.h"

#include <algorithm>
#include <limits>

namespace platform::http {

Duration Request::transferLimit() const
{
    if (totalTimeout) return *totalTimeout;
    const qint64 maxSeconds = std::numeric_limits<qint64>::max() / 2000;
    const qint64 seconds = std::min(std::max<qint64>(maxBodyBytes, 0) / kSlowestBytesPerSecond, maxSeconds);
    return std::max(kTransferLimitFloor, timeout) + Duration(seconds * 1000);
}

std::optional<QByteArray> Response::header(QByteArrayView name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

} // namespace platform::http
