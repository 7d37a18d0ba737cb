/*
 * Fixes the record's three outside references, creates the QML engine up front and makes the
 * tunnel adapter on demand, with the headers of the owned types included so that the record can be
 * destroyed here.
 */
#include "app/wiring/appparts.h"

#include "app/appdelegate.h"
#include "app/loginitem.h"
#include "app/profilecleanup.h"
#include "app/pushdelegate.h"
#include "app/pushnotificationmanager.h"
#include "app/memorytrim.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "app/traymenu.h"
#include "app/urlactions.h"
#include "app/vpnmanagertunnel.h"
#include "app/wakewatcher.h"
#include "health/smartstatusengine.h"
#include "home/homeadapters.h"
#include "home/homecontroller.h"
#include "home/iconcache.h"
#include "home/tunneloutcomepresenter.h"
#include "home/updatebannermodel.h"
#include "onboarding/onboardingflow.h"
#include "platform/activity/clockchangewatcher.h"
#include "platform/autostart/autostart.h"
#include "platform/http/networktransport.h"
#include "platform/notify/notificationhub.h"
#include "platform/queue/serialqueue.h"
#include "platform/tray/tray.h"
#include "platform/usernotify/usernotifications.h"
#include "tunnel/vpnmanager.h"
#include "ui/overlay/overlaycenter.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"
#include "update/feedupdater.h"
#include "update/updatestatus.h"

#include <QApplication>
#include <QQmlApplicationEngine>

namespace app {

AppParts::AppParts(QApplication &application, platform::SingleInstance &singleInstance)
    : app(application), instance(singleInstance), hub(platform::NotificationHub::shared()),
      engine(std::make_unique<QQmlApplicationEngine>())
{
}

// Defaulted here rather than in the header, because unique_ptr can only delete complete types and
// the header merely forward-declares them.
AppParts::~AppParts() = default;

TunnelPort &AppParts::ensureTunnel()
{
    // Repeated calls return the same object. A non-null tunnelPort is also what lets the health
    // engine's callbacks reach VPNManager::shared(), so the first call opens that path too.
    if (!tunnelPort) tunnelPort = std::make_unique<VPNManagerTunnel>(tunnel::VPNManager::shared());
    return *tunnelPort;
}

} // namespace app
