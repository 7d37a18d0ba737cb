// The answers of the smaller service requests. The first byte picks the record, the rest is the
// answer; whatever decodes must encode to text that decodes again to the same value.

#include "api/models/endpointresponses.h"
#include "roundtrip.h"

#include <iterator>

namespace {

using Check = void (*)(const QByteArray &);
constexpr Check kRecords[] = {
    &fuzz::checkJsonRoundTrip<api::VPNKeyResponse>,        &fuzz::checkJsonRoundTrip<api::AppVersionResponse>,
    &fuzz::checkJsonRoundTrip<api::ActivationResponse>,    &fuzz::checkJsonRoundTrip<api::StoreOpenResponse>,
    &fuzz::checkJsonRoundTrip<api::PushTokenResponse>,     &fuzz::checkJsonRoundTrip<api::SupportChatResponse>,
    &fuzz::checkJsonRoundTrip<api::MoveCodeResponse>,      &fuzz::checkJsonRoundTrip<api::TransferResponse>,
    &fuzz::checkJsonRoundTrip<api::CancelServiceResponse>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    kRecords[data[0] % std::size(kRecords)](fuzz::bytes(data + 1, size - 1));
    return 0;
}
