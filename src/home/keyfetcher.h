#pragma once

#include "api/models/apierror.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace home {

class HomeServices;
class ServerManager;

// The first VPN key: the notification-permission gate before it, the fetch from the service, its
// errors in words, installing the profile and connecting; and the deployment's placeholder profile
// in its place. Main thread.
class KeyFetcher : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // The tunnel's permission was refused: the dialog, whose retry runs `retry`.
        std::function<void(std::function<void()> retry)> permissionDenied;
        // The tunnel extension waits for approval: the dialog, and `resume` once it is approved.
        std::function<void(std::function<void()> resume)> needsApproval;
        // The switch's action, after the notification settings allowed notifications.
        std::function<void()> switchAction;
    };

    KeyFetcher(const HomeServices &services, ServerManager &switchPosition, Hooks hooks, QObject *parent = nullptr);

    // The placeholder profile in wg-quick form from the deployment's keys and endpoint; empty when
    // any of them is missing.
    static QString placeholderConfig(const QString &privateKey, const QString &presharedKey, const QString &peerKey,
                                     const QString &endpoint);

    bool isGettingKey() const { return m_isGettingKey; }
    std::optional<QString> keyError() const { return m_keyError; }

    QCoro::Task<> getVPNKey();
    QCoro::Task<> runPlaceholderKeyFlow();
    QCoro::Task<bool> pushPermissionGate();
    QCoro::Task<> waitForPushPermission();
    void cancelPushWait();
    // The application is active again: after a trip to the notification settings, the switch acts
    // when notifications are allowed now.
    void handleActivation();
    void keyErrorText(const api::APIError &error);

signals:
    void changed();

private:
    QCoro::Task<> resumeAfterNotificationSettings();
    void showKeyError(const QString &message, const QString &title);
    void showPushDenied();
    void onKeyInstallFailed();
    void setGettingKey(bool on);
    // Clears the busy flag on the next turn of the event loop, after the connect's own updates.
    void endGettingKeySoon();

    const HomeServices &m_services;
    ServerManager &m_switchPosition;
    Hooks m_hooks;
    bool m_isGettingKey = false;
    std::optional<QString> m_keyError;
    bool m_pushWaitCancelled = false;
    bool m_awaitingNotificationSettings = false;
};

} // namespace home
