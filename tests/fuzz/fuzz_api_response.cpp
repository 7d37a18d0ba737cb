// The main configuration as the service sends it and as the client caches it: whatever decodes
// must encode to text that decodes again to the same value.

#include "api/models/apiresponse.h"
#include "roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::checkRoundTrip(
        fuzz::bytes(data, size), [](const QByteArray &bytes) { return api::APIResponse::fromJsonData(bytes); },
        [](const api::APIResponse &response) { return response.toJsonData(); });
    return 0;
}
