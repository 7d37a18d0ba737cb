// The GeoIP download (plain CIDR text or JSON around it) and the service lists. The first byte
// picks the reader, the rest is the answer.

#include "api/client/networkservice.h"
#include "api/models/routingconfig.h"
#include "roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray answer = fuzz::bytes(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        if (const std::optional<QString> list = api::NetworkService::readGeoIPAnswer(answer))
            fuzz::check(!list->isEmpty(), "a GeoIP list that is taken is not empty");
        return 0;
    }
    fuzz::checkJsonRoundTrip<api::ServiceListsResponse>(answer);
    return 0;
}
