#include "platform/pathmonitor/pathmonitor.h"

#include <QNetworkInformation>
#include <QTimer>

namespace platform {

namespace {

// Online is a working path. A network that reaches only the local link or a site is not: the
// user's traffic cannot leave it. Unknown means the backend cannot tell, which is no update.
std::optional<PathStatus> statusOf(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
        return PathStatus::Satisfied;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        return PathStatus::Unsatisfied;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return std::nullopt;
}

} // namespace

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
