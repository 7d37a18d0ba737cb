#pragma once

#include "api/models/apiresponse.h"

#include <QObject>

namespace routing {

class GeoIPCache;
class ServiceListSync;
class ServiceCatalogStore;

// The routing share of handling a main configuration: the bypass permission and the tunnel
// tunables go to the group suite, a new GeoIP version is downloaded (unless the backend forbids
// the bypass), a new service-list version is synced and, when lists arrived, the catalog applies
// its selection again. Main thread.
class RoutingConfigFeed : public QObject {
    Q_OBJECT
public:
    RoutingConfigFeed(GeoIPCache &geoIP, ServiceListSync &serviceLists, ServiceCatalogStore &catalog,
                      QObject *parent = nullptr);

    void handleMainConfig(const api::APIResponse &response);

    // Follows the API client's published answers with the shared instances.
    static void installShared();

private:
    GeoIPCache &m_geoIP;
    ServiceListSync &m_serviceLists;
    ServiceCatalogStore &m_catalog;
};

} // namespace routing
