/*
 * Filters links opened from outside and carries out the few it knows. A link passes the repeat
 * check, the scheme check and the token check in that order, then goes to the widget handler or to
 * the disconnect branch. Whatever matches neither is dropped silently.
 */
#include "app/urlactions.h"

#include "app/tunnelport.h"
#include "app/widgetcommandcenter.h"
#include "home/homesignals.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"

#include <QUrlQuery>

namespace app {

UrlActions::UrlActions(Environment env) : m_env(std::move(env)) {}

platform::Clock &UrlActions::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}

void UrlActions::handleURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls)
        handleURL(url);
}

void UrlActions::handleURL(const QUrl &url)
{
    const QDateTime now = clock().now();
    // Only the last link is remembered, and a dropped repeat does not renew its time: of the same
    // link at 0, 600 and 1100 ms, the second is dropped and the third acts.
    if (m_lastHandledURL && *m_lastHandledURL == url && m_lastHandledURLTime.msecsTo(now) < kRepeatWindowMs) return;
    m_lastHandledURL = url;
    m_lastHandledURLTime = now;

    const QString scheme = url.scheme();
    if (scheme != QLatin1String("zelvane") && scheme != QLatin1String("velmora")) return;
    // Keeps a missing token apart from an empty one.
    const std::optional<QString> token =
        QUrlQuery(url).hasQueryItem(QStringLiteral("token"))
            ? std::optional<QString>(QUrlQuery(url).queryItemValue(QStringLiteral("token")))
            : std::nullopt;
    const bool trusted = m_env.widgets && m_env.widgets->isWidgetToken(token);
    // A link the widget handler declines falls through to the disconnect check.
    if (scheme == QLatin1String("velmora") && m_env.widgets && m_env.widgets->handleWidgetURL(url, trusted)) return;
    if (url.host() != QLatin1String("disconnect")) return;
    if (trusted)
        disconnect();
    else if (m_env.confirm)
        m_env.confirm(QStringLiteral("disconnect"), [this] { disconnect(); });
}

void UrlActions::disconnect()
{
    TunnelPort *tunnel = m_env.tunnel;
    platform::NotificationHub *hub = m_env.notifications ? m_env.notifications : &platform::NotificationHub::shared();
    platform::startTask(tunnel, [tunnel, hub]() -> QCoro::Task<> {
        co_await tunnel->disconnect();
        // Posted only after the disconnect has finished; an exception from it would skip the
        // notification.
        hub->post(home::vpnDisconnectedViaDynamicIsland);
    });
}

} // namespace app
