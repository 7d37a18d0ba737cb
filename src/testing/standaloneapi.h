#pragma once

#include "api/client/deviceclockcheck.h"
#include "api/client/domainresolver.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"

namespace api {

// The API client's service on its own, as the developer tools and the benches run it outside the
// application: signed with the keys kept in `keychain`, on the domain `domain` (with its manifest
// and source list beside it), over `transport`, with a device clock check that opens nothing.
// Link velmora_api_client to use it.
struct StandaloneApi {
    StandaloneApi(const QString &domain, platform::http::Transport &transport, platform::KeyValueStore &defaults,
                  platform::Keychain &keychain, std::function<void(SupportLog::Event, const QString &)> log)
        : security([](std::uint8_t id) { return ObfuscatedValueStore::shared().value(id); }, keychain, defaults),
          resolver({domain, domain + QStringLiteral("/domain/manifest"), domain + QStringLiteral("/domain/source.txt")},
                   transport, defaults, platform::Clock::shared(), platform::Scheduler::shared()),
          clockCheck([] { return false; }, [] { return false; }),
          service(collaborators(transport, defaults, std::move(log)))
    {
    }

    SecurityManager security;
    DomainResolver resolver;
    DeviceClockCheck clockCheck;
    NetworkService service;

private:
    NetworkServiceCollaborators collaborators(platform::http::Transport &transport, platform::KeyValueStore &defaults,
                                              std::function<void(SupportLog::Event, const QString &)> log)
    {
        NetworkServiceCollaborators c;
        c.security = &security;
        c.resolver = &resolver;
        c.clockCheck = &clockCheck;
        c.transport = &transport;
        c.defaults = &defaults;
        c.log = std::move(log);
        return c;
    }
};

} // namespace api
