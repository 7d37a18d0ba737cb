// WireGuard configurations as the service hands them out and as the tunnel profile stores them.

#include "fuzzinput.h"
#include "tunnel/wgconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::text(data, size);
    const QString stored = tunnel::normalizedWgQuickConfig(text);
    fuzz::check(tunnel::normalizedWgQuickConfig(stored) == stored, "the stored form is stable", stored.toUtf8());
    tunnel::profileServerAddress(stored);
    tunnel::wgEndpoint(text);
    tunnel::wgConfigDifference(text, stored);
    return 0;
}
