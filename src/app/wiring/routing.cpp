#include "app/wiring/appparts.h"

#include "routing/routingconfigfeed.h"
#include "routing/routingicons.h"

#include <QQmlApplicationEngine>

namespace app {

void installRouting(AppParts &parts)
{
    // Split routing follows the published main configuration: the mode rules, the catalog's
    // default-on services, the GeoIP and service-list caches.
    routing::RoutingConfigFeed::installShared();
    routing::installRoutingImageProviders(*parts.engine);
}

} // namespace app
