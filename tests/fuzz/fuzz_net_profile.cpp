// The server's network profile: whatever it holds, the tunnel lines built from it are single
// "key=value" lines that cannot smuggle in a line of their own, and the profile encodes to text
// that decodes again to the same value.

#include "api/models/netprofileconfig.h"
#include "roundtrip.h"

namespace {

void checkLines(const QStringList &lines)
{
    for (const QString &line : lines) {
        fuzz::check(line.count(u'=') >= 1 && !line.startsWith(u'='), "a tunnel line is key=value", line.toUtf8());
        for (QChar c : line)
            fuzz::check(!c.isSpace() && c.category() != QChar::Other_Control, "a tunnel line holds no blank or break",
                        line.toUtf8());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<api::NetProfileConfig> profile =
        api::json::decode<api::NetProfileConfig>(fuzz::bytes(data, size));
    if (!profile) return 0;
    if (profile->settings) {
        checkLines(api::netProfileDeviceLines(*profile->settings));
        checkLines(api::netProfilePeerLines(*profile->settings));
    }
    fuzz::checkJsonRoundTrip<api::NetProfileConfig>(fuzz::bytes(data, size));
    return 0;
}
