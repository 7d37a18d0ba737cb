// The chat's shared instance, wired to the application's services.

#include "support/linkopener.h"
#include "support/supportchatstorage.h"
#include "support/supportchatviewmodel.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/bundle/bundleinfo.h"
#include "tunnel/vpnmanager.h"
#include "ui/overlay/overlaycenter.h"

#include <QJSEngine>
#include <QRandomGenerator>
#include <QSysInfo>

namespace support {

namespace {
// Set through setShared(). While it is non-null, shared() returns it and does not build an
// instance of its own. It is a plain pointer: nothing here deletes the object, so whoever installs
// it keeps it alive and passes null before destroying it.
SupportChatViewModel *g_installed = nullptr;

} // namespace

// Fills the fields that need the network service. The service comes as a getter that each closure
// copies and calls on use, so it is looked up at the moment of the request and not when the
// environment is built.
void useService(SupportChatEnvironment &env, std::function<api::NetworkService &()> service)
{
    // The text is taken by value so that the coroutine holds its own copy while it is suspended on
    // the request.
    env.send = [service](QString text) -> QCoro::Task<std::optional<QString>> {
        const api::SupportChatResponse answer = co_await service().sendSupportMessage(text);
        co_return answer.response;
    };
    env.isActive = [service] { return service().isActive(); };
    env.mainDomain = [service] { return service().mainDomain(); };
    env.serviceHosts = [service] {
        const api::NetworkService &net = service();
        QStringList hosts{QUrl(net.mainDomain()).host()};
        if (const std::optional<QString> support = net.supportURL()) hosts << QUrl(*support).host();
        return hosts;
    };
    // No response yet gives an empty result, which SupportChatViewModel::apply() takes as "all
    // cards on, default time-out".
    env.currentConfig = [service]() -> std::optional<api::SupportConfig> {
        const std::optional<api::APIResponse> &response = service().currentResponse();
        if (!response) return std::nullopt;
        return response->supportConfig;
    };
}

// An installed instance wins on each call, even after the built one exists. The built one is made
// on the first call that finds none installed, and is then kept until the process ends.
SupportChatViewModel &SupportChatViewModel::shared()
{
    static SupportChatViewModel *owned = nullptr;
    if (g_installed) return *g_installed;
    if (!owned) {
        SupportChatEnvironment env;
        env.clock = &platform::Clock::shared();
        env.scheduler = &platform::Scheduler::shared();
        env.storage = &SupportChatStorage::shared();
        useService(env, []() -> api::NetworkService & { return api::NetworkService::shared(); });
        env.vpnConnected = [] { return tunnel::VPNManager::shared().connectionState() == ConnectionState::Connected; };
        env.appVersion = [] { return platform::BundleInfo::shared().shortVersion().value_or(QString()); };
        env.systemVersion = [] { return QSysInfo::prettyProductName(); };
        env.track = [](const QMap<QString, QString> &p) { AnalyticsManager::shared().track(p); };
        env.showToast = [](const ui::OverlayToast &toast) { ui::OverlayCenter::shared().show(toast); };
        env.presentDialog = [](const ui::OverlayDialog &dialog) { ui::OverlayCenter::shared().present(dialog); };
        env.openURL = [](const QUrl &url) { openExternalLink(url); };
        env.random = [] { return QRandomGenerator::global()->generateDouble(); };
        owned = new SupportChatViewModel(std::move(env));
        // Quick replies, card switches and the idle time-out follow each new main configuration.
        QObject::connect(&api::NetworkService::shared(), &api::NetworkService::currentResponseChanged, owned,
                         [] { SupportChatViewModel::shared().applyCurrentConfig(); });
    }
    return *owned;
}

SupportChatViewModel *SupportChatViewModel::create(QQmlEngine *, QJSEngine *)
{
    SupportChatViewModel *chat = &shared();
    // The QML engine would otherwise take ownership of the singleton that create() returns and
    // delete it on shutdown, while C++ still holds the same object.
    QJSEngine::setObjectOwnership(chat, QJSEngine::CppOwnership);
    return chat;
}

// Takes no ownership. Null brings back the built instance, and references that shared() handed out
// earlier keep pointing at the former one.
void SupportChatViewModel::setShared(SupportChatViewModel *viewModel)
{
    g_installed = viewModel;
}

} // namespace support
