// The VPN preferences file as it is read back: any content loads or is reported unreadable, and
// every profile that loads can be found by its identifier.

#include "fuzzinput.h"
#include "testing/fakekeychain.h"
#include "platform/netext/profilestore.h"
#include "storefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The keys go to an in-memory keychain: a fuzz run never talks to the user's.
    static platform::FakeKeychain keychain;
    const platform::netext::ProfileStore store(
        fuzz::storeFile(QStringLiteral("profiles.json"), fuzz::bytes(data, size)), &keychain);
    std::optional<platform::netext::VPNError> error;
    const auto profiles = store.loadAll(&error);
    fuzz::check(profiles.has_value() != error.has_value(), "the preferences load or report an error");
    if (!profiles) return 0;
    for (const platform::netext::StoredProfile &profile : *profiles) {
        fuzz::check(!profile.identifier.isEmpty(), "a loaded profile has an identifier");
        fuzz::check(store.find(profile.identifier).has_value(), "a loaded profile is found by its identifier",
                    profile.identifier.toUtf8());
    }
    return 0;
}
