#include "platform/http/transport.h"

namespace platform::http {

std::optional<QByteArray> Response::header(QByteArrayView name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

} // namespace platform::http
