/*
 * Builds the table of callables and pointers through which the transfer screens reach the rest of
 * the application. standard() wires every entry to a process-wide service, and completed() takes a
 * partly filled table and copies in the standard entry wherever one is empty. The callables look
 * their service up when they are called, while the store, clock, scheduler and analytics pointers
 * are taken as the table is built. The table owns none of those four objects, so they have to
 * outlive it and its copies.
 */
#include "transfer/transferservices.h"

#include "api/client/networkservice.h"
#include "api/client/securitymanager.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/linkopener.h"
#include "ui/kit/pasteboard.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaytoast.h"

#include <QUrl>

namespace transfer {

TransferServices TransferServices::standard()
{
    TransferServices s;
    s.currentResponse = [] { return api::NetworkService::shared().currentResponse(); };
    s.watchResponse = [](QObject *context, std::function<void()> changed) {
        // With `context` as the receiver, Qt drops the connection when that object is destroyed,
        // so `changed` is not called on a dead screen.
        QObject::connect(&api::NetworkService::shared(), &api::NetworkService::currentResponseChanged, context,
                         std::move(changed));
    };
    s.requestMoveCode = [](QString userAccount) {
        return api::NetworkService::shared().requestMoveCode(std::move(userAccount));
    };
    s.moveSubscription = [](QString userAccount, QString code) {
        return api::NetworkService::shared().moveSubscription(std::move(userAccount), std::move(code));
    };
    // This lambda is itself a coroutine and captures nothing. A capture would live in the closure
    // and not in the coroutine frame, and would dangle if the table went away while the request
    // was suspended.
    s.fetchMainConfig = []() -> QCoro::Task<> { co_await api::NetworkService::shared().fetchMainConfig(false); };
    s.deviceID = [] { return api::SecurityManager::shared().vendorID().id; };
    s.copyText = [](const QString &text) { ui::pasteboard::setString(text); };
    s.pasteText = [] { return ui::pasteboard::string(); };
    s.showSuccessToast = [](const QString &text) {
        ui::OverlayCenter::shared().show(ui::OverlayToast::success(text, false));
    };
    s.openExternal = [](const QString &url) { return ui::LinkOpener::shared().open(QUrl(url)); };
    s.post = [](const QString &name) { platform::NotificationHub::shared().post(name); };
    s.logTransfer = [](const QString &line) { SupportLog::log(SupportLog::Event::Transfer, line); };
    s.logMigration = [](const QString &line) { SupportLog::log(SupportLog::Event::Migration, line); };
    s.defaults = &platform::KeyValueStore::standard();
    s.clock = &platform::Clock::shared();
    s.scheduler = &platform::Scheduler::shared();
    s.analytics = &AnalyticsManager::shared();
    return s;
}

TransferServices TransferServices::completed(TransferServices s)
{
    // This obtains the four shared objects even if the caller supplied its own; the services
    // behind the callables are not looked up here.
    const TransferServices d = standard();
    // An empty std::function and a null pointer both test false, so a supplied entry is not
    // replaced. A new member needs a line here and one in standard(), or it stays empty for
    // callers with a partial table.
    if (!s.currentResponse) s.currentResponse = d.currentResponse;
    if (!s.watchResponse) s.watchResponse = d.watchResponse;
    if (!s.requestMoveCode) s.requestMoveCode = d.requestMoveCode;
    if (!s.moveSubscription) s.moveSubscription = d.moveSubscription;
    if (!s.fetchMainConfig) s.fetchMainConfig = d.fetchMainConfig;
    if (!s.deviceID) s.deviceID = d.deviceID;
    if (!s.copyText) s.copyText = d.copyText;
    if (!s.pasteText) s.pasteText = d.pasteText;
    if (!s.showSuccessToast) s.showSuccessToast = d.showSuccessToast;
    if (!s.openExternal) s.openExternal = d.openExternal;
    if (!s.post) s.post = d.post;
    if (!s.logTransfer) s.logTransfer = d.logTransfer;
    if (!s.logMigration) s.logMigration = d.logMigration;
    if (!s.defaults) s.defaults = d.defaults;
    if (!s.clock) s.clock = d.clock;
    if (!s.scheduler) s.scheduler = d.scheduler;
    if (!s.analytics) s.analytics = d.analytics;
    return s;
}

} // namespace transfer
