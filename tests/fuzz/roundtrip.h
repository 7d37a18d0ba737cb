#pragma once

// Round trips of the service records: what the client decodes it may encode (the cached copy,
// logs) and read again.

#include "api/models/jsonreader.h"
#include "fuzzinput.h"

namespace fuzz {

// Whatever `decode` accepts must `encode` to text that decodes again to the same value (compared
// through its encoded form, so records without an equality are covered too).
template <class Decode, class Encode> void checkRoundTrip(const QByteArray &input, Decode decode, Encode encode)
{
    const auto decoded = decode(input);
    if (!decoded) return;
    const QByteArray encoded = encode(*decoded);
    const auto reread = decode(encoded);
    check(reread.has_value(), "the encoded value reads back", encoded);
    const QByteArray again = encode(*reread);
    check(again == encoded, "the encoded value reads back to the same value", encoded + "\n" + again);
}

// The same for a record read and written with the JSON kit.
template <class T> void checkJsonRoundTrip(const QByteArray &input)
{
    checkRoundTrip(
        input, [](const QByteArray &bytes) { return api::json::decode<T>(bytes); },
        [](const T &value) { return api::json::encode(value); });
}

} // namespace fuzz
