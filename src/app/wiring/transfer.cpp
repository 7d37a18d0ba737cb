/*
 * Supplies the shared migration model with a source made of callbacks over the home controller.
 * The controller must exist before this runs and outlive the source, because the callbacks keep a
 * raw pointer to it. Reads, change notices, dismissal and code requests go to the controller,
 * while starting a migration is only logged and tracked here.
 */
#include "app/wiring/appparts.h"

#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "home/homecontroller.h"
#include "transfer/appmigrationmodel.h"

namespace app {

void installMigrationSource(AppParts &parts)
{
    // The migration sheet reads the home screen's migration block and asks it for the code.
    home::HomeController *homeForMigration = parts.homeController.get();
    transfer::MigrationSource migration;
    migration.config = [homeForMigration] { return homeForMigration->appMigrationConfig(); };
    migration.transferCode = [homeForMigration]() -> std::optional<QString> {
        // The code in the latest response wins; without one, the home screen's migration block is
        // asked, and with neither the result is empty.
        const auto &latest = homeForMigration->apiResponse();
        if (latest && latest->main.migration && latest->main.migration->code) return latest->main.migration->code;
        const auto block = homeForMigration->appMigrationConfig();
        return block ? block->code : std::nullopt;
    };
    // The caller's context object bounds the connection: once it is destroyed, changed is no
    // longer called.
    migration.watchCode = [homeForMigration](QObject *context, std::function<void()> changed) {
        QObject::connect(homeForMigration, &home::HomeController::stateChanged, context, std::move(changed));
    };
    migration.onMigrate = [] {
        SupportLog::log(SupportLog::Event::Migration, QStringLiteral("install"));
        AnalyticsManager::shared().track({});
    };
    migration.onDismiss = [homeForMigration] { homeForMigration->appMigrationLater(); };
    migration.requestCode = [homeForMigration] { return homeForMigration->requestMigrationCode(); };
    transfer::AppMigrationModel::setSharedSource(std::move(migration));
}

} // namespace app
