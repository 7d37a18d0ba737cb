/*
 * Hands the settings of a main configuration on at once, then leaves the downloads to background
 * tasks. handleMainConfig passes the bypass permission and the tunables to the GeoIP cache first,
 * then starts the GeoIP refresh and the list sync, neither of which waits for the other.
 * installShared ties that handler to the API client's change signal. The stores are held by
 * reference and not owned, so they must outlive the feed.
 */
#include "routing/routingconfigfeed.h"

#include "api/client/networkservice.h"
#include "platform/tasks/cancellation.h"
#include "routing/geoipcache.h"
#include "routing/modesstore.h"
#include "routing/servicecatalogstore.h"
#include "routing/servicelistsync.h"

#include <QPointer>

namespace routing {

RoutingConfigFeed::RoutingConfigFeed(GeoIPCache &geoIP, ServiceListSync &serviceLists, ServiceCatalogStore &catalog,
                                     QObject *parent)
    : QObject(parent), m_geoIP(geoIP), m_serviceLists(serviceLists), m_catalog(catalog)
{
}

void RoutingConfigFeed::handleMainConfig(const api::APIResponse &response)
{
    const std::optional<bool> bypass = response.main.geoBypassEnabled;
    m_geoIP.applyGeoBypassAllowed(bypass.value_or(true));
    m_geoIP.applyRoutingTunables(response.routing);

    // Only an explicit false stops the refresh. With the field absent, the cache has been given
    // true above and the version check still runs.
    if (bypass != std::optional<bool>(false)) {
        QPointer<GeoIPCache> geoIP(&m_geoIP);
        const std::optional<QString> version = response.main.geoipVersion;
        platform::startTask(this, [geoIP, version]() -> QCoro::Task<> {
            if (geoIP) co_await geoIP->refreshGeoIPIfNeeded(version);
        });
    }
    QPointer<ServiceListSync> lists(&m_serviceLists);
    QPointer<ServiceCatalogStore> catalog(&m_catalog);
    const std::optional<QString> listsVersion =
        response.routing ? response.routing->listsVersion : std::optional<QString>();
    platform::startTask(this, [lists, catalog, listsVersion]() -> QCoro::Task<> {
        if (!lists) co_return;
        const bool arrived = co_await lists->syncServiceListsIfNeeded(listsVersion);
        // The catalog may have been destroyed while the sync was suspended, so its pointer is
        // tested only now.
        if (arrived && catalog) catalog->scheduleApply();
    });
}

void RoutingConfigFeed::installShared()
{
    static RoutingConfigFeed *feed =
        new RoutingConfigFeed(GeoIPCache::shared(), ServiceListSync::shared(), ServiceCatalogStore::shared());
    ModesStore::shared();
    api::NetworkService &service = api::NetworkService::shared();
    // Connected before the catalog's own slot: Qt calls directly connected slots in connection
    // order, so the cache has the new settings first.
    QObject::connect(&service, &api::NetworkService::currentResponseChanged, feed, [&service] {
        if (service.currentResponse()) feed->handleMainConfig(*service.currentResponse());
    });
    QObject::connect(&service, &api::NetworkService::currentResponseChanged, &ServiceCatalogStore::shared(),
                     &ServiceCatalogStore::routingBlockPublished);
}

} // namespace routing
