#pragma once

#include "platform/clock/clock.h"

#include <QDateTime>
#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

namespace platform {
class NotificationHub;
}

namespace app {

class TunnelPort;
class WidgetCommandCenter;

struct UrlActionsEnvironment {
    TunnelPort *tunnel = nullptr;
    WidgetCommandCenter *widgets = nullptr;
    platform::Clock *clock = nullptr;
    platform::NotificationHub *notifications = nullptr;
    // A tunnel change from a link without the widget's token: runs `onConfirmed` when the user
    // agrees. Absent: refused.
    std::function<void(QString action, std::function<void()> onConfirmed)> confirm;
};

// The links other programs open under "velmora:" and "zelvane:": a disconnect, or one of the
// widget's links. The same link twice within a second acts once. A link that changes the tunnel
// acts at once only when it carries the widget's token ("?token=..."); otherwise the user is
// asked first. Main thread.
class UrlActions {
public:
    using Environment = UrlActionsEnvironment;
    static constexpr qint64 kRepeatWindowMs = 1000;

    explicit UrlActions(Environment env);

    void handleURLs(const QList<QUrl> &urls);
    void handleURL(const QUrl &url);

private:
    platform::Clock &clock() const;
    void disconnect();

    Environment m_env;
    std::optional<QUrl> m_lastHandledURL;
    QDateTime m_lastHandledURLTime;
};

} // namespace app
