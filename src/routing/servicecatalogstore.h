#pragma once

#include "api/client/mainconfigreceivers.h"
#include "platform/tasks/cancellation.h"
#include "platform/tasks/lateronce.h"
#include "routing/routingenvironment.h"
#include "routing/routingservices.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace routing {

// What the user routes in Sites mode: the chosen services, the custom domains and which of those
// are switched off, kept in the group suite and turned into the two lists the tunnel extension
// reads ("routing.serviceCIDRs", "routing.watchDomains"). Switches on services the server newly
// offers as on by default, and falls back to Smart when Sites has nothing to route. Follows the
// selection and the mode another process stores. Main thread.
class ServiceCatalogStore : public QObject, public api::DefaultOnServicesReceiver {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The catalog store is the shared instance")
    Q_PROPERTY(QStringList selectedServices READ selectedServiceList NOTIFY selectedServicesChanged)
    Q_PROPERTY(QStringList customDomains READ customDomains NOTIFY customDomainsChanged)
    Q_PROPERTY(QStringList disabledDomains READ disabledDomainList NOTIFY disabledDomainsChanged)
    Q_PROPERTY(bool didAutoSmart READ didAutoSmart WRITE setDidAutoSmart NOTIFY didAutoSmartChanged)
    Q_PROPERTY(
        bool pendingSmartNotice READ pendingSmartNotice WRITE setPendingSmartNotice NOTIFY pendingSmartNoticeChanged)
    Q_PROPERTY(QVariantList services READ serviceModels NOTIFY catalogChanged)
    Q_PROPERTY(bool customDomainsAllowed READ customDomainsAllowed NOTIFY catalogChanged)
    Q_PROPERTY(QString serviceDisclaimer READ serviceDisclaimerText NOTIFY catalogChanged)
    Q_PROPERTY(bool hasActiveSelection READ hasActiveSelection NOTIFY selectionStateChanged)

public:
    static inline const QString kServiceCIDRs = QStringLiteral("routing.serviceCIDRs");
    static inline const QString kWatchDomains = QStringLiteral("routing.watchDomains");
    static inline const QString kSelectedServices = QStringLiteral("routing.selectedServices");
    static inline const QString kCustomDomains = QStringLiteral("routing.customDomains");
    static inline const QString kDisabledDomains = QStringLiteral("routing.disabledCustomDomains");
    static inline const QString kSeenServiceKeys = QStringLiteral("routing.seenServiceKeys");
    static constexpr platform::Duration kApplyDebounce{500};
    static constexpr int kMaxCustomDomains = 30;
    // Two public resolvers, always routed when Sites routes anything.
    static const QStringList &fixedEntries();

    explicit ServiceCatalogStore(RoutingEnvironment environment = {}, QObject *parent = nullptr);
    ~ServiceCatalogStore() override;

    // The process-wide store; the first call also installs it as the API client's receiver.
    static ServiceCatalogStore &shared();
    static void setShared(ServiceCatalogStore *store);

    const QSet<QString> &selectedServices() const { return m_selected; }
    QStringList selectedServiceList() const;
    void setSelectedServices(const QSet<QString> &keys);
    const QStringList &customDomains() const { return m_customDomains; }
    const QSet<QString> &disabledDomains() const { return m_disabled; }
    QStringList disabledDomainList() const;
    bool didAutoSmart() const { return m_didAutoSmart; }
    void setDidAutoSmart(bool value);
    bool pendingSmartNotice() const { return m_pendingSmartNotice; }
    void setPendingSmartNotice(bool value);

    ServiceList services() const;
    QVariantList serviceModels() const;
    bool customDomainsAllowed() const;
    std::optional<QString> serviceDisclaimer() const;
    QString serviceDisclaimerText() const { return serviceDisclaimer().value_or(QString()); }
    bool hasActiveSelection() const;
    QStringList effectiveWatchDomains() const;

    Q_INVOKABLE void setService(const QString &key, bool enabled);
    Q_INVOKABLE void reconcileGroupSelection();
    Q_INVOKABLE bool addCustomDomain(const QString &input);
    Q_INVOKABLE void removeCustomDomain(const QString &domain);
    Q_INVOKABLE void setCustomDomain(const QString &domain, bool enabled);
    // The group keys of a service in the current catalog.
    Q_INVOKABLE QStringList groupKeysOf(const QString &key) const;

    void persistSelectedServices();
    void persistCustomDomains();
    QSet<QString> loadSeenServiceKeys() const;
    void saveSeenServiceKeys(const QSet<QString> &keys);

    void scheduleApply();
    QCoro::Task<> applyNow();
    QCoro::Task<> applySelection(platform::CancellationToken token = {});
    bool hasPendingApply() const { return m_applyTimer != 0; }

    void applyDefaultOnServices(const std::optional<api::RoutingConfig> &routing) override;
    Q_INVOKABLE bool autoSwitchToSmartIfEmpty(bool onScreen);

    // The main configuration in force changed: the catalog and its rules may have.
    void routingBlockPublished() { emit catalogChanged(); }

signals:
    void selectedServicesChanged();
    void customDomainsChanged();
    void disabledDomainsChanged();
    void didAutoSmartChanged();
    void pendingSmartNoticeChanged();
    void catalogChanged();
    void selectionStateChanged();

private:
    void setCustomDomainList(QStringList domains, QSet<QString> disabled);
    // The selection the suite holds (the default services when it holds none).
    void loadSelection();
    void cancelApply();
    QCoro::Task<> applyThenReselect(std::shared_ptr<platform::CancellationSource> cancel);

    RoutingContext m_ctx;
    QSet<QString> m_selected;
    QStringList m_customDomains;
    QSet<QString> m_disabled;
    bool m_didAutoSmart = false;
    bool m_pendingSmartNotice = false;
    platform::Scheduler::TimerId m_applyTimer = 0;
    std::shared_ptr<platform::CancellationSource> m_applyCancel;
    // A selection key changed in the suite: read on a later turn, once for the keys of one change
    // (the domains and the switched-off ones are written one after the other).
    platform::LaterOnce m_follow{this, [this] { loadSelection(); }};
};

} // namespace routing
