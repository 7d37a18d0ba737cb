/*
 * Keeps the active tab and one navigation path per tab, and turns requests into changes of these
 * two. Requests come as calls from the screens or as three hub notifications, and they end in
 * setActiveTab() or setPath(), which ignore a call that changes nothing and otherwise store the
 * value before they emit. The bar's visibility and the canvas colour are not stored but computed
 * from that state, so both setters announce them as well.
 */
#include "app/tabrouter.h"

#include "home/homesignals.h"
#include "platform/notify/notificationhub.h"

#include <QTimer>

namespace app {

TabRouter::TabRouter(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env))
{
    // Without the callback the modes tab counts as offered.
    m_modesShown = !m_env.showModeTab || m_env.showModeTab();
    auto &hub = m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared();
    hub.observe(home::switchToHome, this, [this](const QVariantMap &) { resetToHome(); });
    hub.observe(home::switchToTab, this, [this](const QVariantMap &info) { switchToTab(info); });
    hub.observe(home::openPaywall, this, [this](const QVariantMap &info) {
        openPaywall(info.value(QStringLiteral("source")).toString(),
                    info.value(home::openPaywallFrom).toString() == QLatin1String("home"));
    });
    // Reported here because the router starts on the home tab: setActiveTab(Tab::Main) would
    // return early and tell nobody.
    if (m_env.setHomeVisible) m_env.setHomeVisible(true);
}

QString TabRouter::title(Tab tab)
{
    // Indexed by the enum's value, so the entries must stay in the order of Tab. The tables in
    // symbol(), word() and fromSwitchWord() depend on the same order.
    static const char *const titles[] = {"Главная", "Режимы", "Поддержка", "Настройки"};
    return QString::fromUtf8(titles[int(tab)]);
}

QString TabRouter::barLabel(Tab tab)
{
    return tab == Tab::Modes ? QStringLiteral("Режим") : title(tab);
}

QString TabRouter::symbol(Tab tab)
{
    static const char *const symbols[] = {"house.fill", "ic_tab_mode", "headphones", "gearshape.fill"};
    return QLatin1String(symbols[int(tab)]);
}

QString TabRouter::word(Tab tab)
{
    static const char *const words[] = {"home", "mode", "support", "settings"};
    return QLatin1String(words[int(tab)]);
}

std::optional<TabRouter::Tab> TabRouter::fromSwitchWord(const QString &word)
{
    static const char *const words[] = {"home", "modes", "support", "settings"};
    // The position of the match is the tab: "support" is found at 2, which is Tab::Support.
    for (int i = 0; i < 4; ++i)
        if (word == QLatin1String(words[i])) return Tab(i);
    return std::nullopt;
}

QList<TabRouter::Tab> TabRouter::visibleTabs() const
{
    QList<Tab> tabs{Tab::Main, Tab::Modes, Tab::Support, Tab::Settings};
    if (!m_modesShown) tabs.removeOne(Tab::Modes);
    return tabs;
}

QVariantList TabRouter::visibleTabsVariant() const
{
    QVariantList out;
    for (Tab t : visibleTabs())
        out << QVariant::fromValue(t);
    return out;
}

QVariantList TabRouter::visitedTabsVariant() const
{
    QVariantList out;
    // A QSet has no fixed order, so the tabs are tried in the order of the enum.
    for (Tab t : {Tab::Main, Tab::Modes, Tab::Support, Tab::Settings})
        if (m_visited.contains(t)) out << QVariant::fromValue(t);
    return out;
}

QVariantList TabRouter::pathsVariant() const
{
    QVariantList out;
    // Each path becomes one element, an empty one too, so the index of a tab in the result is its
    // enum value.
    for (const QStringList &p : m_paths)
        out << QVariant(p);
    return out;
}

void TabRouter::setActiveTab(Tab tab)
{
    if (tab == m_active) return;
    m_active = tab;
    // An open FAQ does not survive a change of tab.
    setFaqOpen(false);
    if (m_env.trackTabSelected) m_env.trackTabSelected(word(tab));
    // Must come before the signals: visitedTabs is announced by activeTabChanged, so its readers
    // have to find the new tab in the set.
    m_visited.insert(tab);
    if (m_env.setHomeVisible) m_env.setHomeVisible(tab == Tab::Main);
    emit activeTabChanged();
    emit tabBarVisibleChanged();
    emit canvasColorChanged();
}

void TabRouter::select(Tab tab)
{
    // setActiveTab() tracks the choice itself; the tracking below is only for a choice of the tab
    // already active.
    if (tab != m_active) {
        setActiveTab(tab);
        return;
    }
    if (m_env.trackTabSelected) m_env.trackTabSelected(word(tab));
    (m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared())
        .post(home::tabBarScrollToTop, {{QStringLiteral("object"), word(tab)}});
}

void TabRouter::setPath(Tab tab, QStringList path)
{
    // Equal paths emit nothing, so resetToHome() can clear paths that are already empty without
    // waking the bindings.
    if (m_paths[int(tab)] == path) return;
    m_paths[int(tab)] = std::move(path);
    emit pathChanged(tab);
    emit pathsChanged();
    emit tabBarVisibleChanged();
    emit canvasColorChanged();
}

void TabRouter::push(Tab tab, const QString &destination)
{
    QStringList p = m_paths[int(tab)];
    p << destination;
    setPath(tab, p);
}

void TabRouter::pop(Tab tab)
{
    QStringList p = m_paths[int(tab)];
    // removeLast() needs a non-empty list, so a pop at the root does nothing.
    if (p.isEmpty()) return;
    p.removeLast();
    setPath(tab, p);
}

bool TabRouter::tabBarVisible() const
{
    return m_paths[int(m_active)].isEmpty() && !m_sheetOpen;
}

void TabRouter::setSheetOpen(bool open)
{
    if (open == m_sheetOpen) return;
    m_sheetOpen = open;
    emit tabBarVisibleChanged();
}

void TabRouter::setEffectiveDark(bool dark)
{
    if (dark == m_dark) return;
    m_dark = dark;
    emit canvasColorChanged();
}

QColor TabRouter::canvasColor() const
{
    const QStringList &support = m_paths[int(Tab::Support)];
    if (m_active == Tab::Support && !support.isEmpty() && support.last() == QLatin1String("chat"))
        return m_dark ? QColor(Qt::black) : QColor(Qt::white);
    // An invalid colour stands for none, and hasCanvasColor() tests for it.
    return {};
}

void TabRouter::setFaqOpen(bool open)
{
    if (open == m_faqOpen) return;
    m_faqOpen = open;
    emit faqOpenChanged();
}

void TabRouter::refreshVisibleTabs()
{
    const bool shown = !m_env.showModeTab || m_env.showModeTab();
    if (shown == m_modesShown) return;
    // Stored before the switch below, so that handlers of activeTabChanged already read a tab list
    // without the modes tab.
    m_modesShown = shown;
    if (!shown && m_active == Tab::Modes) setActiveTab(Tab::Main);
    emit visibleTabsChanged();
}

void TabRouter::resetToHome()
{
    setActiveTab(Tab::Main);
    setPath(Tab::Main, {});
    setPath(Tab::Settings, {});
    setPath(Tab::Support, {});
}

void TabRouter::switchToTab(const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(QStringLiteral("tab"));
    // A missing key gives an invalid variant and is dropped here, as is a value that is not a
    // string.
    if (value.typeId() != QMetaType::QString) return;
    const auto tab = fromSwitchWord(value.toString());
    if (!tab) return;
    // Home also clears navigation paths, whereas the other tabs come up with the path they had.
    if (*tab == Tab::Main) {
        resetToHome();
        return;
    }
    // A tab that is not offered has no screen to show.
    if (!visibleTabs().contains(*tab)) return;
    setActiveTab(*tab);
}

void TabRouter::openPaywall(const QString &source, bool fromHome)
{
    if (!m_env.launchStore) return;
    // Noted at the call, since the active tab may have changed by the time the store falls back.
    const Tab noted = m_active;
    // The callbacks may run after the router is destroyed; the guarded pointer is null then.
    QPointer<TabRouter> self(this);
    if (fromHome) {
        // The home screen's own tariff screen opens on the home tab a moment later.
        m_env.launchStore(source.isEmpty() ? QStringLiteral("manage_subscription") : source, [self] {
            QTimer::singleShot(kHomeTariffDelay, self, [self] {
                if (self) self->push(Tab::Main, QStringLiteral("config_selection"));
            });
        });
        return;
    }
    m_env.launchStore(source.isEmpty() ? QStringLiteral("manage_subscription") : source, [self, noted] {
        if (!self) return;
        // Home and support take the tariff screen on their own path; modes and settings both lead
        // to settings.
        const Tab target = noted == Tab::Main ? Tab::Main : noted == Tab::Support ? Tab::Support : Tab::Settings;
        self->push(target, QStringLiteral("config_selection"));
    });
}

} // namespace app
