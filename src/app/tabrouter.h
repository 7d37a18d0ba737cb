#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace platform {
class NotificationHub;
}

namespace app {

// The four tabs of the main window, which tab is on screen, the navigation stack of each, and the
// routing that other screens ask for with "SwitchToHome", "SwitchToTab" and "OpenPaywall". The tab
// view only binds to it. Main thread.
class TabRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell makes the one router")
    Q_PROPERTY(Tab activeTab READ activeTab WRITE setActiveTab NOTIFY activeTabChanged)
    Q_PROPERTY(QVariantList visibleTabs READ visibleTabsVariant NOTIFY visibleTabsChanged)
    Q_PROPERTY(QVariantList visitedTabs READ visitedTabsVariant NOTIFY activeTabChanged)
    Q_PROPERTY(bool tabBarVisible READ tabBarVisible NOTIFY tabBarVisibleChanged)
    Q_PROPERTY(bool sheetOpen READ sheetOpen WRITE setSheetOpen NOTIFY tabBarVisibleChanged)
    Q_PROPERTY(QColor canvasColor READ canvasColor NOTIFY canvasColorChanged)
    Q_PROPERTY(bool hasCanvasColor READ hasCanvasColor NOTIFY canvasColorChanged)
    Q_PROPERTY(bool effectiveDark READ effectiveDark WRITE setEffectiveDark NOTIFY canvasColorChanged)
    Q_PROPERTY(bool faqOpen READ faqOpen WRITE setFaqOpen NOTIFY faqOpenChanged)
    // The navigation path of each tab, in Tab order: a screen binds `router.paths[TabRouter.Support]`.
    Q_PROPERTY(QVariantList paths READ pathsVariant NOTIFY pathsChanged)
public:
    enum class Tab { Main, Modes, Support, Settings };
    Q_ENUM(Tab)

    struct Environment {
        platform::NotificationHub *notifications = nullptr;
        // Whether the modes tab is offered (the main configuration decides).
        std::function<bool()> showModeTab;
        std::function<void(QString word)> trackTabSelected;
        std::function<void(bool visible)> setHomeVisible;
        // Opens the store; `openNative` runs when it falls back to the built-in tariff screen.
        std::function<void(QString source, std::function<void()> openNative)> launchStore;
    };

    explicit TabRouter(Environment env, QObject *parent = nullptr);

    static QString title(Tab tab);
    static QString barLabel(Tab tab);
    static QString symbol(Tab tab);
    // The word of analytics and "tabBarScrollToTop" ("mode" for the modes tab).
    static QString word(Tab tab);
    // The word "SwitchToTab" takes ("modes" for the modes tab); none for any other text.
    static std::optional<Tab> fromSwitchWord(const QString &word);

    Tab activeTab() const { return m_active; }
    void setActiveTab(Tab tab);
    QList<Tab> visibleTabs() const;
    Q_INVOKABLE bool isVisited(app::TabRouter::Tab tab) const { return m_visited.contains(tab); }
    QStringList path(Tab tab) const { return m_paths[int(tab)]; }
    bool tabBarVisible() const;
    bool sheetOpen() const { return m_sheetOpen; }
    void setSheetOpen(bool open);
    bool effectiveDark() const { return m_dark; }
    void setEffectiveDark(bool dark);
    QColor canvasColor() const;
    bool hasCanvasColor() const { return canvasColor().isValid(); }
    bool faqOpen() const { return m_faqOpen; }
    void setFaqOpen(bool open);

    Q_INVOKABLE QString titleOf(app::TabRouter::Tab tab) const { return barLabel(tab); }
    Q_INVOKABLE QString symbolOf(app::TabRouter::Tab tab) const { return symbol(tab); }
    Q_INVOKABLE bool visited(app::TabRouter::Tab tab) const { return isVisited(tab); }
    // The bar's choice: another tab switches, the active one scrolls its screen to the top.
    Q_INVOKABLE void select(app::TabRouter::Tab tab);
    Q_INVOKABLE void push(app::TabRouter::Tab tab, const QString &destination);
    Q_INVOKABLE void pop(app::TabRouter::Tab tab);
    Q_INVOKABLE QStringList pathOf(app::TabRouter::Tab tab) const { return path(tab); }
    // Re-reads whether the modes tab is offered (after a new main configuration).
    Q_INVOKABLE void refreshVisibleTabs();

    void resetToHome();
    void switchToTab(const QVariantMap &userInfo);
    // Opens the store with `source` for the analytics ("manage_subscription" when empty); the
    // notification "OpenPaywall" may name it under "source". Its fallback, the tariff screen, opens
    // on the tab that was active; on the home tab `kHomeTariffDelay` later when the home screen
    // asked (`fromHome`).
    void openPaywall(const QString &source = {}, bool fromHome = false);
    static constexpr std::chrono::milliseconds kHomeTariffDelay{300};

signals:
    void activeTabChanged();
    void visibleTabsChanged();
    void tabBarVisibleChanged();
    void canvasColorChanged();
    void faqOpenChanged();
    void pathChanged(app::TabRouter::Tab tab);
    void pathsChanged();

private:
    QVariantList visibleTabsVariant() const;
    QVariantList visitedTabsVariant() const;
    QVariantList pathsVariant() const;
    void setPath(Tab tab, QStringList path);

    Environment m_env;
    Tab m_active = Tab::Main;
    QSet<Tab> m_visited{Tab::Main};
    QStringList m_paths[4];
    bool m_sheetOpen = false;
    bool m_dark = false;
    bool m_faqOpen = false;
    bool m_modesShown = true;
};

} // namespace app
