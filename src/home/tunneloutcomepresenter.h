#pragma once

#include "tunnel/tunneloutcome.h"

#include <QObject>

#include <functional>

namespace platform {
class NotificationHub;
}
namespace ui {
class OverlayCenter;
}

namespace home {

// What the presenter shows through; empty members take the shared instances.
struct TunnelOutcomePresenterEnvironment {
    platform::NotificationHub *notifications = nullptr;
    ui::OverlayCenter *overlays = nullptr;
    // The retry of the dialog shown when the reconnect after an extension update failed; none: a
    // user connect of the shared connection manager.
    std::function<void()> retryConnect;
};

// Turns what the tunnel's owner reports into what the user sees: the failure notifications the
// home screen answers with its dialogs (with the Russian text of the reason), and the toasts and
// the dialog of the extension update. Main thread.
class TunnelOutcomePresenter : public QObject {
    Q_OBJECT
public:
    using Environment = TunnelOutcomePresenterEnvironment;

    static constexpr auto kVPNConnectionFailed = "VPNConnectionFailed";
    static constexpr auto kVPNExtensionCrashed = "VPNExtensionCrashed";
    static constexpr auto kUpdateToastId = "sysext_update";

    explicit TunnelOutcomePresenter(Environment env = {}, QObject *parent = nullptr);

    void present(const tunnel::TunnelOutcome &outcome);

    // The text of a failed connect, by the error's domain and code.
    static QString connectionErrorMessage(const platform::netext::VPNError &error);
    static QString rebootInstruction();

private:
    platform::NotificationHub &notifications() const;
    ui::OverlayCenter &overlays() const;
    void postConnectionFailed(const QString &text);

    Environment m_env;
};

} // namespace home
