/*
 * Keeps the services and domains chosen for Sites mode in memory and in the key-value suite, and
 * derives from them the address and host lists the tunnel reads. An edit updates the members,
 * persists them and schedules an apply, and a further edit within the delay restarts it. The apply
 * merges fixed, per-service and resolved networks, writes both lists together, asks for a push and
 * sets Sites again if that is still the mode. Changes to the stored selection are reloaded into
 * the members without a new apply. Server configurations can add services to the selection, and an
 * empty selection can hand over to Smart.
 */
#include "routing/servicecatalogstore.h"

#include "api/client/domaininputnormalizer.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/defaults/keyvaluestore.h"
#include "routing/modesstore.h"
#include "routing/seedresolver.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace routing {

namespace {

ServiceCatalogStore *g_sharedCatalog = nullptr;

// A QSet has no stable order; sorting makes equal sets give equal stored values and equal lists
// for QML.
QStringList sortedList(const QSet<QString> &set)
{
    QStringList out(set.cbegin(), set.cend());
    std::sort(out.begin(), out.end());
    return out;
}

QVariantList variantList(const QStringList &list)
{
    QVariantList out;
    for (const QString &entry : list)
        out << entry;
    return out;
}

// A site as the store keeps it: the lower-case ASCII host addCustomDomain() stores. Whatever else
// the group file holds (an empty line, a line break inside, capitals) never reaches the tunnel's
// list, which is one host a line.
bool isStoredHost(const QString &domain)
{
    for (QChar c : domain)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.')) return false;
    // The loop alone would let an empty string through, so normalize() has the last word.
    return api::DomainInputNormalizer::normalize(domain).has_value();
}

// The seen set may hold entries that are not in the list: applySelection() fills it with the fixed
// entries first, which keeps them out of the service entries.
void appendOnce(QStringList &list, QSet<QString> &seen, const QString &entry)
{
    if (seen.contains(entry)) return;
    seen.insert(entry);
    list << entry;
}

} // namespace

const QStringList &ServiceCatalogStore::fixedEntries()
{
    static const QStringList entries{QStringLiteral("1.1.1.1/32"), QStringLiteral("1.0.0.1/32"),
                                     QStringLiteral("8.8.8.8/32"), QStringLiteral("8.8.4.4/32")};
    return entries;
}

ServiceCatalogStore::ServiceCatalogStore(RoutingEnvironment environment, QObject *parent)
    : QObject(parent), m_ctx(std::move(environment))
{
    loadSelection();
    // What another process stores (a second client, say) is followed: this store's own writes find
    // it already in place by the time the follow-up runs, and change nothing.
    platform::KeyValueStore &suite = m_ctx.suite();
    suite.watchOutsideChanges();
    connect(&suite, &platform::KeyValueStore::changed, this, [this](const QString &key) {
        // The two derived lists are not among these keys, so writing them in an apply asks for no
        // reload.
        if (key == kSelectedServices || key == kCustomDomains || key == kDisabledDomains) m_follow.ask();
    });
}

// A missing selection gives the default services, while a stored empty one stays empty: the user
// switched everything off. Only members and signals change here; nothing is written back and no
// apply is scheduled.
void ServiceCatalogStore::loadSelection()
{
    const platform::KeyValueStore &suite = m_ctx.suite();
    const auto stored = suite.stringArrayValue(kSelectedServices);
    setSelectedServices(stored ? QSet<QString>(stored->cbegin(), stored->cend()) : defaultSelectedServiceKeys());
    const QStringList disabled = suite.stringArrayValue(kDisabledDomains).value_or(QStringList());
    setCustomDomainList(suite.stringArrayValue(kCustomDomains).value_or(QStringList()),
                        QSet<QString>(disabled.cbegin(), disabled.cend()));
}

// Stops a waiting timer, whose callback holds this pointer, and withdraws the receiver only if it
// is this store, since another one may be installed.
ServiceCatalogStore::~ServiceCatalogStore()
{
    cancelApply();
    if (api::MainConfigReceivers::shared().serviceCatalog == this)
        api::MainConfigReceivers::shared().serviceCatalog = nullptr;
}

ServiceCatalogStore &ServiceCatalogStore::shared()
{
    if (!g_sharedCatalog) {
        g_sharedCatalog = new ServiceCatalogStore();
        // A receiver that is already installed stays in place.
        if (!api::MainConfigReceivers::shared().serviceCatalog)
            api::MainConfigReceivers::shared().serviceCatalog = g_sharedCatalog;
    }
    return *g_sharedCatalog;
}

// Replaces the pointer only: the earlier store is not deleted and the installed receiver does not
// change. After a null, the next shared() creates a new store.
void ServiceCatalogStore::setShared(ServiceCatalogStore *store)
{
    g_sharedCatalog = store;
}

// ---- published state --------------------------------------------------------------------------

QStringList ServiceCatalogStore::selectedServiceList() const
{
    return sortedList(m_selected);
}

QStringList ServiceCatalogStore::disabledDomainList() const
{
    return sortedList(m_disabled);
}

// Changes memory and emits; the caller persists and schedules the apply. An equal set emits
// nothing, which makes reloading this store's own write silent.
void ServiceCatalogStore::setSelectedServices(const QSet<QString> &keys)
{
    if (keys == m_selected) return;
    m_selected = keys;
    emit selectedServicesChanged();
    emit selectionStateChanged();
}

void ServiceCatalogStore::setCustomDomainList(QStringList domains, QSet<QString> disabled)
{
    // Both comparisons come before the moves and both members are set before the first signal, so
    // a slot sees a matching pair of list and switched-off set.
    const bool domainsChanged = domains != m_customDomains;
    const bool disabledChanged = disabled != m_disabled;
    m_customDomains = std::move(domains);
    m_disabled = std::move(disabled);
    if (domainsChanged) emit customDomainsChanged();
    if (disabledChanged) emit disabledDomainsChanged();
    if (domainsChanged || disabledChanged) emit selectionStateChanged();
}

void ServiceCatalogStore::setDidAutoSmart(bool value)
{
    if (value == m_didAutoSmart) return;
    m_didAutoSmart = value;
    emit didAutoSmartChanged();
}

void ServiceCatalogStore::setPendingSmartNotice(bool value)
{
    if (value == m_pendingSmartNotice) return;
    m_pendingSmartNotice = value;
    emit pendingSmartNoticeChanged();
}

// Built anew from the current configuration on each call, so a new configuration shows up without
// any cache to clear.
ServiceList ServiceCatalogStore::services() const
{
    return serviceCatalog(m_ctx.routingBlock());
}

// A missing group or icon reaches QML as an empty string. The watch domains are not part of the
// model.
QVariantList ServiceCatalogStore::serviceModels() const
{
    QVariantList out;
    for (const RoutingServiceItem &service : services()) {
        QVariantMap model;
        model.insert(QStringLiteral("key"), service.key);
        model.insert(QStringLiteral("title"), service.title);
        model.insert(QStringLiteral("subtitle"), service.subtitle);
        model.insert(QStringLiteral("colorHex"), service.colorHex);
        model.insert(QStringLiteral("group"), service.group.value_or(QString()));
        model.insert(QStringLiteral("hasCidr"), service.hasCidr);
        model.insert(QStringLiteral("iconURL"), service.iconURL.value_or(QString()));
        out << model;
    }
    return out;
}

// Only an explicit false from the server forbids custom domains; without a configuration or
// without the field they are allowed.
bool ServiceCatalogStore::customDomainsAllowed() const
{
    const auto block = m_ctx.routingBlock();
    return !block || block->allowCustomDomain.value_or(true);
}

// Needs both a service in the catalog that calls for the text and a non-empty text from the
// server.
std::optional<QString> ServiceCatalogStore::serviceDisclaimer() const
{
    if (!containsDisclaimerServices(services())) return std::nullopt;
    const auto block = m_ctx.routingBlock();
    if (!block || !block->disclaimer || block->disclaimer->isEmpty()) return std::nullopt;
    return block->disclaimer;
}

// One switched-on domain is enough. With no services and three domains that are all switched off,
// the result is false. A selected key counts even if the catalog no longer holds it.
bool ServiceCatalogStore::hasActiveSelection() const
{
    if (!m_selected.isEmpty()) return true;
    for (const QString &domain : m_customDomains)
        if (!m_disabled.contains(domain)) return true;
    return false;
}

// Hosts of the selected services come first, in catalog order, then the user's switched-on
// domains, each host once. A selected key that the catalog lacks adds nothing.
QStringList ServiceCatalogStore::effectiveWatchDomains() const
{
    QStringList out;
    QSet<QString> seen;
    for (const RoutingServiceItem &service : services()) {
        if (!m_selected.contains(service.key)) continue;
        // Server domains reach the tunnel only in the canonical form the user's own domains have.
        for (const QString &domain : service.watchDomains)
            if (const auto host = api::DomainInputNormalizer::normalize(domain)) appendOnce(out, seen, *host);
    }
    for (const QString &domain : m_customDomains)
        if (!m_disabled.contains(domain) && isStoredHost(domain)) appendOnce(out, seen, domain);
    return out;
}

// ---- selection --------------------------------------------------------------------------------

void ServiceCatalogStore::setService(const QString &key, bool enabled)
{
    // The whole group switches together: if a and b share a group, switching a off removes both.
    // Analytics gets only the key that was passed.
    const QSet<QString> keys = groupKeys(key, services());
    QSet<QString> selected = m_selected;
    if (enabled)
        selected.unite(keys);
    else
        selected.subtract(keys);
    setSelectedServices(selected);
    persistSelectedServices();
    m_ctx.analytics().trackServiceToggle(key, enabled);
    scheduleApply();
}

QStringList ServiceCatalogStore::groupKeysOf(const QString &key) const
{
    return sortedList(groupKeys(key, services()));
}

void ServiceCatalogStore::reconcileGroupSelection()
{
    // A selection that holds part of a group is completed. When it is already whole, nothing is
    // written and no apply starts.
    const QSet<QString> expanded = expandingGroups(m_selected, services());
    if (expanded == m_selected) return;
    setSelectedServices(expanded);
    persistSelectedServices();
    scheduleApply();
}

bool ServiceCatalogStore::addCustomDomain(const QString &input)
{
    // The limit comes before the other checks, so at 30 domains any input is refused, even one
    // already listed.
    if (m_customDomains.size() >= kMaxCustomDomains) return false;
    const std::optional<QString> host = api::DomainInputNormalizer::normalize(input);
    if (!host) return false;
    // A domain already listed counts as success and keeps its on or off state.
    if (m_customDomains.contains(*host)) return true;
    // A leftover switched-off mark for this host is dropped, so a newly added domain starts
    // switched on.
    QSet<QString> disabled = m_disabled;
    disabled.remove(*host);
    setCustomDomainList(m_customDomains + QStringList{*host}, disabled);
    persistCustomDomains();
    m_ctx.analytics().track({{QStringLiteral("count"), QString::number(m_customDomains.size())}});
    scheduleApply();
    return true;
}

// The switched-off mark goes along with the domain, so the set does not collect marks for hosts no
// longer listed.
void ServiceCatalogStore::removeCustomDomain(const QString &domain)
{
    QStringList domains = m_customDomains;
    domains.removeAll(domain);
    QSet<QString> disabled = m_disabled;
    disabled.remove(domain);
    setCustomDomainList(domains, disabled);
    persistCustomDomains();
    m_ctx.analytics().track({});
    scheduleApply();
}

// Switching off keeps the domain in the list and only marks it, so it still counts towards the
// limit.
void ServiceCatalogStore::setCustomDomain(const QString &domain, bool enabled)
{
    QSet<QString> disabled = m_disabled;
    if (enabled)
        disabled.remove(domain);
    else
        disabled.insert(domain);
    setCustomDomainList(m_customDomains, disabled);
    persistCustomDomains();
    m_ctx.analytics().track({{QStringLiteral("enabled"), enabled ? QStringLiteral("true") : QStringLiteral("false")}});
    scheduleApply();
}

void ServiceCatalogStore::persistSelectedServices()
{
    m_ctx.suite().setStringArray(kSelectedServices, selectedServiceList());
}

void ServiceCatalogStore::persistCustomDomains()
{
    // With nothing switched off the key is removed, which loadSelection() reads as an empty set.
    // Otherwise both keys go into one setValues() call.
    if (m_disabled.isEmpty()) {
        m_ctx.suite().setStringArray(kCustomDomains, m_customDomains);
        m_ctx.suite().remove(kDisabledDomains);
        return;
    }
    m_ctx.suite().setValues(
        {{kCustomDomains, variantList(m_customDomains)}, {kDisabledDomains, variantList(disabledDomainList())}});
}

QSet<QString> ServiceCatalogStore::loadSeenServiceKeys() const
{
    const QStringList keys = m_ctx.suite().stringArrayValue(kSeenServiceKeys).value_or(QStringList());
    return QSet<QString>(keys.cbegin(), keys.cend());
}

void ServiceCatalogStore::saveSeenServiceKeys(const QSet<QString> &keys)
{
    m_ctx.suite().setStringArray(kSeenServiceKeys, sortedList(keys));
}

// ---- applying ---------------------------------------------------------------------------------

void ServiceCatalogStore::cancelApply()
{
    if (m_applyTimer) {
        m_ctx.scheduler().cancel(m_applyTimer);
        m_applyTimer = 0;
    }
    // An apply already past its timer is reached through its token: resolve() launches no more
    // lookups and applyThenReselect() leaves the mode alone.
    if (m_applyCancel) m_applyCancel->cancel();
}

// Each call starts the delay again: edits at 0 and 300 ms lead to one apply at 800 ms. Each apply
// gets its own source, so cancelling the old one does not touch the new one.
void ServiceCatalogStore::scheduleApply()
{
    cancelApply();
    auto cancel = std::make_shared<platform::CancellationSource>();
    m_applyCancel = cancel;
    m_applyTimer = m_ctx.scheduler().schedule(kApplyDebounce, [this, cancel] {
        // The timer has fired, so hasPendingApply() turns false before the work starts and
        // cancelApply() will not cancel a spent id.
        m_applyTimer = 0;
        platform::startTask(this, [this, cancel]() -> QCoro::Task<> { co_await applyThenReselect(cancel); });
    });
}

// Skips the delay but still replaces a waiting or running apply. The task ends once the lists are
// written and any mode change has been awaited.
QCoro::Task<> ServiceCatalogStore::applyNow()
{
    cancelApply();
    auto cancel = std::make_shared<platform::CancellationSource>();
    m_applyCancel = cancel;
    co_await applyThenReselect(cancel);
}

QCoro::Task<> ServiceCatalogStore::applyThenReselect(std::shared_ptr<platform::CancellationSource> cancel)
{
    // The store may be destroyed during the wait, so members are touched only after the guard is
    // checked. The source is held by the coroutine's own parameter.
    QPointer<ServiceCatalogStore> guard(this);
    co_await applySelection(cancel->token());
    if (!guard || cancel->isCancelled()) co_return;
    ModesStore &modes = m_ctx.modes();
    // The mode the suite holds now: another process may have chosen another one while the lists
    // were made, and Sites is not written back over it.
    modes.reconcileMode();
    if (modes.currentMode() == VPNRoutingMode::Sites) co_await modes.setMode(VPNRoutingMode::Sites, true);
}

QCoro::Task<> ServiceCatalogStore::applySelection(platform::CancellationToken token)
{
    const QStringList watch = effectiveWatchDomains();

    // The address lists of the chosen services: their cache files, else the server's own list.
    QStringList serviceEntries;
    // Starting with the fixed entries means that a service listing nothing else counts as empty in
    // the check below.
    QSet<QString> seen(fixedEntries().cbegin(), fixedEntries().cend());
    const std::optional<api::RoutingConfig> block = m_ctx.routingBlock();
    const QString container = m_ctx.groupContainer();
    for (const RoutingServiceItem &service : services()) {
        if (!m_selected.contains(service.key)) continue;
        std::optional<QStringList> fallback;
        if (block && block->services)
            for (const api::RoutingServiceConfig &config : *block->services)
                if (config.key == service.key) {
                    // The first configuration with the key supplies the fallback; later duplicates
                    // are not looked at.
                    fallback = config.cidr;
                    break;
                }
        const std::optional<QString> text = readServiceListCache(container, service.key, fallback);
        // A service without any list adds no networks here, but its watch domains are already in
        // the other list.
        if (!text) continue;
        for (const QString &entry : listEntries(*text))
            if (isValidCIDR(entry)) appendOnce(serviceEntries, seen, entry);
    }

    platform::KeyValueStore &suite = m_ctx.suite();
    // Empty strings replace the lists of an earlier selection. The fixed entries are left out as
    // well, and no lookup is made.
    if (watch.isEmpty() && serviceEntries.isEmpty()) {
        suite.setValues({{kServiceCIDRs, QString()}, {kWatchDomains, QString()}});
        m_ctx.schedulePush();
        co_return;
    }

    QPointer<ServiceCatalogStore> guard(this);
    const QStringList blocks = co_await m_ctx.resolver().resolve(watch, token);
    if (!guard) co_return;
    // The order is fixed, service, then resolved networks. Duplicates are found by text, so a wide
    // network and a narrower one inside it both stay.
    QStringList cidrs = fixedEntries() + serviceEntries;
    for (const QString &entry : blocks)
        appendOnce(cidrs, seen, entry);

    m_ctx.suite().setValues(
        {{kServiceCIDRs, cidrs.join(QLatin1Char('\n'))}, {kWatchDomains, watch.join(QLatin1Char('\n'))}});
    m_ctx.schedulePush();
}

// ---- server offers and the Smart fallback ------------------------------------------------------

void ServiceCatalogStore::applyDefaultOnServices(const std::optional<api::RoutingConfig> &routing)
{
    // Emitted before the early returns, because the catalog may have changed even when the server
    // offers no services.
    emit catalogChanged();
    if (!routing || !routing->services || routing->services->isEmpty()) return;
    QSet<QString> offered;
    // A service without an enabled field counts as offered; only an explicit false leaves it out.
    for (const api::RoutingServiceConfig &service : *routing->services)
        if (service.enabled != std::optional<bool>(false) && !service.key.isEmpty()) offered.insert(service.key);
    if (offered.isEmpty()) return;

    const QSet<QString> stored = loadSeenServiceKeys();
    // With no record yet, the default services count as seen. Example: seen is a and b, selected
    // is a, offered are a, b and c. Then c is fresh and b is declined, and c is added if it is on
    // by default and shares no group with b.
    const QSet<QString> seen = stored.isEmpty() ? defaultSelectedServiceKeys() : stored;
    const QSet<QString> fresh = QSet<QString>(offered).subtract(seen);
    const QSet<QString> declined = QSet<QString>(seen).subtract(m_selected);

    const ServiceList catalog = services();
    QSet<QString> collected;
    for (const api::RoutingServiceConfig &service : *routing->services) {
        if (service.enabled == std::optional<bool>(false) || !service.defaultOn.value_or(false)) continue;
        if (!fresh.contains(service.key) || m_selected.contains(service.key)) continue;
        // A new service does not switch on a group in which the user has turned a member off.
        if (groupKeys(service.key, catalog).intersects(declined)) continue;
        collected.insert(service.key);
    }
    if (!collected.isEmpty()) {
        setSelectedServices(QSet<QString>(m_selected).unite(collected));
        persistSelectedServices();
        scheduleApply();
    }
    // Every offered key is recorded, added or not, so a service the user later switches off is not
    // switched on again by the next configuration.
    if (!stored.contains(offered)) saveSeenServiceKeys(QSet<QString>(stored).unite(offered));
}

bool ServiceCatalogStore::autoSwitchToSmartIfEmpty(bool onScreen)
{
    ModesStore &modes = m_ctx.modes();
    // Acts only when Sites is current with nothing active, no mode is forced, the kill switch is
    // off and Smart is allowed. Otherwise it returns false and changes nothing.
    if (modes.currentMode() != VPNRoutingMode::Sites || hasActiveSelection() || modes.forcedMode() ||
        modes.killSwitchActive() || !modes.allowedModes().contains(VPNRoutingMode::Smart))
        return false;
    m_ctx.analytics().track({{QStringLiteral("reason"), onScreen ? QStringLiteral("empty_sites_on_screen")
                                                                 : QStringLiteral("empty_sites_off_screen")}});
    QPointer<ModesStore> target(&modes);
    // The switch runs as a separate task, so the return value true means it was requested, not
    // that it has finished.
    platform::startTask(this, [target]() -> QCoro::Task<> {
        if (target) co_await target->setMode(VPNRoutingMode::Smart, true);
    });
    // Exactly one of the two flags is raised, depending on whether the caller reports being on
    // screen.
    if (onScreen)
        setDidAutoSmart(true);
    else
        setPendingSmartNotice(true);
    return true;
}

} // namespace routing
