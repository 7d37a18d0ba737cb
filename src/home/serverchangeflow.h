#pragma once

#include "api/models/apierror.h"
#include "api/models/apiresponse.h"
#include "home/hometypes.h"
#include "platform/clock/clock.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace home {

class HomeServices;
class KeyFetcher;
class ServerChangeChip;

// Moving the tunnel to another server: the change the user asks for (down, a new key from the
// service, installed, up again when the service allows it), the check of the installed key against
// the one the main configuration carries (a changed key is installed, and reconnected while the
// tunnel is up; a missing one removes the profile), and a plain reconnect. Drives the server-change
// chip and tells the health engine how a change ended. Main thread.
class ServerChangeFlow : public QObject {
    Q_OBJECT

public:
    static constexpr platform::Duration kPoll{150};

    // What the flows need of the switch and of the loaded configuration.
    struct Hooks {
        // The configuration's switch route ("exp": the subscription has expired).
        std::function<QString()> switchState;
        // The configuration's accepted flag: no key check then.
        std::function<bool()> accepted;
        std::function<bool()> switchEnabled;
        std::function<bool()> switchBlocked;
        std::function<QCoro::Task<>()> connect;
        std::function<QCoro::Task<>()> disconnect;
        std::function<void(const QString &text)> connectionFailure;
        std::function<void(std::function<void()> retry)> permissionDenied;
    };

    ServerChangeFlow(const HomeServices &services, ServerChangeChip &chip, KeyFetcher &keys, Hooks hooks,
                     QObject *parent = nullptr);

    bool connectFailedDuringChange() const { return m_connectFailedDuringChange; }
    // A connection failure reported while a change is busy: the change does not report it again.
    void noteConnectFailed();

    QCoro::Task<> changeServerAction();
    QCoro::Task<> checkAndUpdateVPNKey(api::APIResponse response);
    // Down (when up) and up again on the same profile, unless the switch is blocked or a change or
    // a self-heal runs.
    QCoro::Task<> reconnect();

private:
    bool autoReconnectEnabled() const;
    QCoro::Task<> removeProfileForMissingKey();
    QCoro::Task<> checkKeyByFullConfig(QString keyData, api::APIResponse response);
    QCoro::Task<> applyKeyIpChange(QString keyData, QString newIP);
    QCoro::Task<bool> waitUntilDisconnected(platform::Duration limit);
    QCoro::Task<ReconnectOutcome> reconnectAndWait();
    // How a change that took the tunnel down tells the end of connecting it again.
    struct ReconnectSteps {
        QString logPrefix;    // before the support log's "ok" and "fail reconnect"
        QString failText;     // the connection failed (unless the failure was already reported)
        QString timeoutText;  // it did not come up in time and was taken down
        QString successToast; // none when empty
        // The change the user asked for closes after it has returned, as its other ends do; the
        // key refresh closes before.
        bool finishAfterReturn = false;
    };
    // The last step of a change: connects on the new profile, waits for the outcome, reports it
    // (log, chip, health engine, failure text) and finishes the change.
    QCoro::Task<> reconnectAfterChange(std::optional<QString> newIP, ReconnectSteps steps);
    void finish();
    void finishSoon();
    void showDialog(const QString &message, const QString &title = QStringLiteral("Смена сервера"));
    void showError(const api::APIError &error);

    const HomeServices &m_services;
    ServerChangeChip &m_chip;
    KeyFetcher &m_keys;
    Hooks m_hooks;
    bool m_connectFailedDuringChange = false;
};

} // namespace home
