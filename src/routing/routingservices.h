#pragma once

#include "api/models/routingconfig.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace routing {

// One routable service of Sites mode, identified by its key.
struct RoutingServiceItem {
    QString key;
    QString title;
    QString subtitle;
    QString colorHex;
    std::optional<QString> group;
    bool hasCidr = false;
    QStringList watchDomains;
    std::optional<QString> iconURL;

    friend bool operator==(const RoutingServiceItem &, const RoutingServiceItem &) = default;
};

using ServiceList = QList<RoutingServiceItem>;

// The eight services shown when the server sends no usable list, and the selection of a user who
// has never chosen.
const ServiceList &builtInServices();
const QSet<QString> &defaultSelectedServiceKeys();
std::optional<RoutingServiceItem> builtInService(const QString &key);

// The server's enabled services as catalog items, or the built-in list when none is left.
ServiceList serviceCatalog(const std::optional<api::RoutingConfig> &routing);
// The key with every service of its group (in the list and among the built-ins).
QSet<QString> groupKeys(const QString &key, const ServiceList &services);
QSet<QString> expandingGroups(const QSet<QString> &keys, const ServiceList &services);
// The catalog holds a service whose terms need the server's disclaimer.
bool containsDisclaimerServices(const ServiceList &services);

// A service key may name a cache file: [a-z0-9][a-z0-9._-]{0,63}.
bool isSafeServiceKey(const QString &key);
// "<container>/geodata", "<container>/geodata/services_cache" and the file of one key.
QString geodataDirectory(const QString &container);
QString serviceListsCacheDirectory(const QString &container);
QString serviceListCachePath(const QString &container, const QString &key);

// The text of the key's cache file, or the fallback entries joined by line feeds, or nothing.
// A key that cannot name a file, an empty or unreadable file and text that is not UTF-8 all go
// to the fallback.
std::optional<QString> readServiceListCache(const QString &container, const QString &name,
                                            const std::optional<QStringList> &fallback);

// The entries of a list text: split at line feeds (a carriage return before one is dropped),
// trimmed of spaces and tabs, without empty lines and "#" comments.
QStringList listEntries(const QString &text);
// An IPv4 or IPv6 network in CIDR form whose prefix fits its address family.
bool isValidCIDR(const QString &entry);

} // namespace routing
