#include "platform/pathmonitor/pathmonitor.h"

#include <QNetworkInformation>
#include <QTimer>

namespace platform {

// Online is a working path, and so is a network the system is connected to whose connectivity check
// failed (a captive portal, a network that lets through only some sites): its traffic may still
// leave, and through the tunnel it often does. Reaching only the local link is no path. Unknown
// means the backend cannot tell, which is no update.
std::optional<PathStatus> SystemPathMonitor::statusOf(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
        return PathStatus::Satisfied;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
        return PathStatus::Unsatisfied;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return std::nullopt;
}

void SystemPathMonitor::start()
{
    if (m_started) return;
    m_started = true;
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    auto *info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this](auto reachability) {
        if (const auto status = statusOf(reachability)) emit pathUpdated(*status);
    });
    // The first report comes on a later turn, as it would from a system monitor.
    QTimer::singleShot(0, this, [this, info] {
        if (const auto status = statusOf(info->reachability())) emit pathUpdated(*status);
    });
}

} // namespace platform
