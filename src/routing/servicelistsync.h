#pragma once

#include "routing/routingenvironment.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace routing {

// Downloads the per-service address lists when the routing block announces a new version and
// writes one cache file per service into the group container. Main thread.
class ServiceListSync : public QObject {
    Q_OBJECT
public:
    static inline const QString kVersion = QStringLiteral("routing.serviceLists.version");

    struct WriteResult {
        int files = 0;
        int entries = 0;
        bool complete = false; // every file of the version is in place
    };

    explicit ServiceListSync(RoutingEnvironment environment = {}, QObject *parent = nullptr);
    static ServiceListSync &shared();

    // True when an answer arrived (its lists went to the cache writer).
    QCoro::Task<bool> syncServiceListsIfNeeded(std::optional<QString> version);
    // Writes the files and, when all of them were written, stores the version.
    WriteResult writeServiceListsCache(const QMap<QString, QStringList> &lists, const QString &version);

    std::optional<QString> serviceListsCacheDirectoryPath() const;
    std::optional<QString> storedServiceListsVersion() const;
    void storeServiceListsVersion(const QString &version);

    bool syncInFlight() const { return m_inFlight; }

private:
    RoutingContext m_ctx;
    bool m_inFlight = false;
    std::optional<QString> m_failedVersion;
};

} // namespace routing
