#include "home/homeservices.h"

#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/linkopener.h"
#include "ui/overlay/overlaycenter.h"

#include <QPointer>
#include <QUuid>

namespace home {

HomeServices::HomeServices(HomeEnvironment env) : m_env(std::move(env))
{
    Q_ASSERT(m_env.api && m_env.tunnel);
}

platform::KeyValueStore &HomeServices::defaults() const
{
    return m_env.defaults ? *m_env.defaults : platform::KeyValueStore::standard();
}

platform::Clock &HomeServices::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}

platform::Scheduler &HomeServices::scheduler() const
{
    return m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
}

platform::NotificationHub &HomeServices::hub() const
{
    return m_env.hub ? *m_env.hub : platform::NotificationHub::shared();
}

ui::OverlayCenter &HomeServices::overlays() const
{
    return m_env.overlays ? *m_env.overlays : ui::OverlayCenter::shared();
}

AlertManager &HomeServices::alerts() const
{
    return m_env.alerts ? *m_env.alerts : AlertManager::shared();
}

AnalyticsManager &HomeServices::analytics() const
{
    return m_env.analytics ? *m_env.analytics : AnalyticsManager::shared();
}

bool HomeServices::onboardingEnded() const
{
    return m_env.onboardingEndedThisRun && m_env.onboardingEndedThisRun();
}

void HomeServices::track(QMap<QString, QString> parameters, bool firstRunMark) const
{
    if (firstRunMark && onboardingEnded()) parameters.insert(QStringLiteral("first_session"), QStringLiteral("true"));
    analytics().track(parameters);
    if (!api().currentResponse() || !api().currentResponse()->main.isActive.value_or(false))
        analytics().flushPendingAppOpened();
}

void HomeServices::log(SupportLog::Event event, const QString &message) const
{
    if (m_env.log)
        m_env.log(event, message);
    else
        SupportLog::log(event, message);
}

bool HomeServices::openLink(const std::optional<QString> &link) const
{
    if (!link || link->isEmpty()) return false;
    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    if (m_env.openUrl) return m_env.openUrl(url);
    return ui::LinkOpener::shared().open(url);
}

void HomeServices::present(ui::OverlayDialog dialog) const
{
    overlays().present(std::move(dialog));
}

void HomeServices::toast(const QString &text, ui::OverlayToastStyle style, std::optional<double> duration,
                         bool haptic) const
{
    ui::OverlayToast t;
    t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    t.text = text;
    t.style = style;
    t.haptic = haptic;
    t.duration = duration;
    overlays().show(std::move(t));
}

void HomeServices::after(const QObject *context, platform::Duration delay, std::function<void()> fn) const
{
    QPointer<const QObject> guard(context);
    scheduler().schedule(delay, [guard, fn = std::move(fn)] {
        if (guard) fn();
    });
}

} // namespace home
