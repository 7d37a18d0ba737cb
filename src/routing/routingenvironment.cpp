/*
 * Resolves each dependency of the routing stores at the moment it is used: a member set in the
 * environment wins, otherwise the shared instance is taken. Since the choice sits inside each
 * call, a shared instance is not touched by a call whose member is set. The context copies the
 * environment but owns none of the objects its pointers name, so these must outlive it.
 */
#include "routing/routingenvironment.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/paths/paths.h"
#include "routing/modesstore.h"
#include "routing/seedresolver.h"
#include "tunnel/tunnelextrassync.h"
#include "tunnel/vpnmanager.h"

namespace routing {

platform::KeyValueStore &RoutingContext::suite() const
{
    return m_env.group ? *m_env.group : platform::KeyValueStore::group();
}

std::optional<api::RoutingConfig> RoutingContext::routingBlock() const
{
    // A set function has the last word: when it returns nullopt, the API client's response is not
    // consulted.
    if (m_env.routingBlock) return m_env.routingBlock();
    const auto &response = api::NetworkService::shared().currentResponse();
    if (!response) return std::nullopt;
    return response->routing;
}

QString RoutingContext::groupContainer() const
{
    return m_env.groupContainer ? m_env.groupContainer() : platform::paths::groupContainer();
}

void RoutingContext::schedulePush() const
{
    if (m_env.extras)
        m_env.extras->schedulePush();
    else
        tunnel::TunnelExtrasSync::shared().schedulePush();
}

QCoro::Task<> RoutingContext::applyRoutingGroup() const
{
    // The group list is a local of the coroutine, so it stays alive until the awaited call has
    // finished.
    const QStringList groups{tunnel::TunnelExtrasSync::rawValue(tunnel::TunnelExtrasSync::LiveGroup::Routing)};
    api::TunnelExtrasPusher *extras = m_env.extras ? m_env.extras : &tunnel::TunnelExtrasSync::shared();
    co_await extras->applyRoutingConfig(groups);
}

QCoro::Task<> RoutingContext::reconnectIfActive() const
{
    api::ActiveTunnelReconnector *tunnel = m_env.tunnel ? m_env.tunnel : &tunnel::VPNManager::shared();
    co_await tunnel->reconnectIfActive();
}

QCoro::Task<> RoutingContext::pushGeoIP() const
{
    if (m_env.pushGeoIP) {
        // The function may be a lambda coroutine, whose captures live in m_env, so the context has
        // to outlive the returned task. The same holds for the two fetch functions below.
        co_await m_env.pushGeoIP();
        co_return;
    }
    co_await tunnel::TunnelExtrasSync::shared().pushGeoIPIfNeeded(true);
}

QCoro::Task<std::optional<QString>> RoutingContext::fetchGeoIP() const
{
    if (m_env.fetchGeoIP) {
        std::optional<QString> list = co_await m_env.fetchGeoIP();
        co_return list;
    }
    std::optional<QString> list = co_await api::NetworkService::shared().fetchGeoIP();
    co_return list;
}

QCoro::Task<std::optional<QMap<QString, QStringList>>> RoutingContext::fetchServiceLists() const
{
    if (m_env.fetchServiceLists) {
        std::optional<QMap<QString, QStringList>> lists = co_await m_env.fetchServiceLists();
        co_return lists;
    }
    const std::optional<api::ServiceListsResponse> answer = co_await api::NetworkService::shared().fetchServiceLists();
    std::optional<QMap<QString, QStringList>> lists;
    // Without an answer the result stays nullopt and does not become an empty map, so a caller can
    // tell a failed download from an answer that lists nothing.
    if (answer) lists = answer->services;
    co_return lists;
}

AnalyticsManager &RoutingContext::analytics() const
{
    return m_env.analytics ? *m_env.analytics : AnalyticsManager::shared();
}

platform::Clock &RoutingContext::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}

platform::Scheduler &RoutingContext::scheduler() const
{
    return m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
}

ModesStore &RoutingContext::modes() const
{
    return m_env.modes ? *m_env.modes : ModesStore::shared();
}

SeedResolver &RoutingContext::resolver() const
{
    return m_env.resolver ? *m_env.resolver : SeedResolver::shared();
}

} // namespace routing
