#pragma once

#include "tunnel/connectionstate.h"
#include "routing/modesstore.h"
#include "routing/servicecatalogstore.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AnalyticsManager;
class QQmlEngine;
class QJSEngine;

namespace platform {
class NotificationHub;
}
namespace ui {
class OverlayCenter;
}

namespace routing {

// What the Modes tab shows and does: the mode cards and their rules, the Full-mode confirmation,
// the sites section's notice, activation of Sites from the catalog and custom-domain cards, the
// automatic-Smart notice and the tab's appear and disappear handling. The view only binds to it.
// Main thread.
class ModesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(tunnel::VPNRoutingMode currentMode READ currentMode NOTIFY stateChanged)
    Q_PROPERTY(QVariantList allowedModes READ allowedModes NOTIFY stateChanged)
    Q_PROPERTY(bool modeLocked READ modeLocked NOTIFY stateChanged)
    Q_PROPERTY(bool routingEnabled READ routingEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY stateChanged)
    Q_PROPERTY(bool sitesAllowed READ sitesAllowed NOTIFY stateChanged)
    Q_PROPERTY(bool servicesActive READ servicesActive NOTIFY stateChanged)
    Q_PROPERTY(Notice sitesNotice READ sitesNotice NOTIFY stateChanged)
    Q_PROPERTY(bool limitNoteVisible READ limitNoteVisible NOTIFY stateChanged)
    Q_PROPERTY(routing::ServiceCatalogStore *catalog READ catalog CONSTANT)

public:
    enum Notice { NoNotice = 0, HintNotice = 1, VpnOffNotice = 2 };
    Q_ENUM(Notice)
    enum SubmitResult { SubmitIgnored = 0, SubmitAccepted = 1, SubmitRejected = 2 };
    Q_ENUM(SubmitResult)

    static inline const QString kKeyboardFocus = QStringLiteral("modes.keyboardFocus");
    static inline const QString kFullModeDialogId = QStringLiteral("modes_full_mode_confirm");
    static inline const QString kAutoSmartToastId = QStringLiteral("modes_auto_smart_notice");
    static constexpr int kDomainInputLimit = 253;

    struct Environment {
        ModesStore *modes = nullptr;
        ServiceCatalogStore *catalog = nullptr;
        // The routing block in force; the API client's when empty.
        std::function<std::optional<api::RoutingConfig>()> routingBlock;
        std::function<ConnectionState()> connectionState;
        ui::OverlayCenter *overlays = nullptr;
        AnalyticsManager *analytics = nullptr;
        platform::NotificationHub *notifications = nullptr;
    };

    explicit ModesController(Environment environment, QObject *parent = nullptr);
    // The tab's controller over the shared stores; follows the tunnel and the API client.
    static ModesController &shared();
    // Installs the instance QML gets (tests and the gallery use their own).
    static void setShared(ModesController *controller);
    static ModesController *create(QQmlEngine *, QJSEngine *);

    VPNRoutingMode currentMode() const { return m_modes->currentMode(); }
    QVariantList allowedModes() const { return m_modes->allowedModesRaw(); }
    bool modeLocked() const { return m_modes->modeLocked(); }
    bool routingEnabled() const;
    QString caption() const;
    bool sitesAllowed() const;
    bool servicesActive() const;
    Notice sitesNotice() const;
    bool limitNoteVisible() const;
    ServiceCatalogStore *catalog() const { return m_catalog; }

    Q_INVOKABLE static QString modeTitle(int mode);
    Q_INVOKABLE static QString modeDescription(int mode);
    Q_INVOKABLE static QString limitNoteText();

    Q_INVOKABLE void handleAppear();
    Q_INVOKABLE void handleDisappear();
    Q_INVOKABLE void selectMode(int mode);
    Q_INVOKABLE void activateSites();
    Q_INVOKABLE void handleFieldFocusChange(bool focused);
    // The user pressed the pointer on the custom-domain field or typed in it: Sites mode is asked
    // for. The field's focus alone (reached by Tab, say) changes no mode.
    Q_INVOKABLE void useField();
    Q_INVOKABLE void openHome();
    // The catalog card: the row's switch and a tap on the row.
    Q_INVOKABLE void toggleService(const QString &key, bool isOn);
    Q_INVOKABLE void tapServiceRow(const QString &key);
    // The custom-domains card: the submit routine (Return or the add button).
    Q_INVOKABLE int submitCustomDomain(const QString &input);
    // What the domain field keeps of a typed or pasted text.
    Q_INVOKABLE static QString limitDomainInput(const QString &text);
    // Image sources of the service icons and favicons, and the shown name of a stored domain.
    Q_INVOKABLE static QString serviceIconSource(const QString &key, const QColor &tint);
    Q_INVOKABLE static QString assetSource(const QString &name, const QColor &tint);
    Q_INVOKABLE static QString remoteIconSource(const QString &iconURL);
    Q_INVOKABLE static QString faviconSource(const QString &host);
    Q_INVOKABLE static QString displayHost(const QString &domain);

    void presentFullModeConfirmation();
    void confirmFullMode();
    void switchModeIfAllowed(VPNRoutingMode mode);
    void switchMode(VPNRoutingMode to);
    QCoro::Task<> applyMode(VPNRoutingMode mode);
    void showPendingSmartNotice();
    void showAutoSmartNotice();
    // The tunnel's state changed: a connection with an empty Sites selection falls back to Smart.
    void connectionStateChanged();

signals:
    void stateChanged();
    // The tab bar asked this tab to scroll to its top.
    void scrollToTopRequested();
    // The custom-domain field gained focus: scroll its caption to the centre (after 0.05 s).
    void scrollToCustomDomainsRequested();

private:
    std::optional<api::RoutingConfig> routingBlock() const;
    ConnectionState connection() const;
    ui::OverlayCenter &overlays() const;
    AnalyticsManager &analytics() const;
    platform::NotificationHub &notifications() const;
    bool guardAllowsSwitch(VPNRoutingMode mode) const;

    Environment m_env;
    QPointer<ModesStore> m_modes;
    QPointer<ServiceCatalogStore> m_catalog;
};

} // namespace routing
