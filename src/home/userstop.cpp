/*
 * Completes a stop the user asked for elsewhere, as recorded by a flag in the group store, by
 * turning the tunnel profile's on-demand rule off. The steps run one after another: read the flag,
 * load the profiles, change and save the one found, clear the flag. Any failure leaves the flag
 * set, so a later call tries again. The store and the network object are held by reference across
 * these steps and must outlive them.
 */
#include "home/userstop.h"

#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"
#include "tunnel/crossprocessrequests.h"
#include "tunnel/vpnviewmodel.h"

#include <QMetaObject>
#include <QPointer>

namespace home {

namespace {

using platform::netext::ManagerList;
using platform::netext::VPNError;

// Runs `fn` on `context`'s thread unless it is gone by then.
void onContext(const QPointer<QObject> &context, std::function<void()> fn)
{
    if (!context) return;
    QMetaObject::invokeMethod(
        context.data(),
        [context, fn = std::move(fn)] {
            // Checked again on arrival. With the context gone the function is dropped, and the
            // caller's done callback is not called.
            if (context) fn();
        },
        Qt::QueuedConnection);
}

} // namespace

void reconcileUserInitiatedStop(QObject *context, UserStopEnvironment env, std::function<void()> done)
{
    platform::KeyValueStore &group = env.group ? *env.group : platform::KeyValueStore::group();
    platform::netext::NetworkExtension &network =
        env.network ? *env.network : platform::netext::NetworkExtension::shared();
    const QString key = QString::fromLatin1(tunnel::CrossProcessRequests::kUserInitiatedStopKey);
    const auto finish = [done] {
        if (done) done();
    };
    // Without the flag, done runs at once, before the call returns; on the other paths it comes
    // through the context's event queue.
    if (!group.boolValue(key).value_or(false)) {
        finish();
        return;
    }
    const QPointer<QObject> ctx(context);
    network.loadAllFromPreferences(
        [ctx, &group, &network, key, finish](std::optional<ManagerList> managers, std::optional<VPNError> error) {
            onContext(ctx, [ctx, &group, &network, key, finish, managers, error] {
                // A failed load may have missed the profile: the flag waits for the next activation.
                if (error) return finish();
                const auto manager = managers ? tunnel::findTunnelManager(*managers) : nullptr;
                // No profile, or on-demand already off: nothing is left to stop, so the request
                // counts as fulfilled.
                if (!manager || !manager->isOnDemandEnabled) {
                    group.setBool(key, false);
                    return finish();
                }
                manager->isOnDemandEnabled = false;
                network.saveToPreferences(manager, [ctx, &group, key, finish](std::optional<VPNError> saveError) {
                    onContext(ctx, [&group, key, finish, saveError] {
                        // Cleared only after a successful save; clearing it earlier would lose the
                        // request if the save failed.
                        if (!saveError) group.setBool(key, false);
                        finish();
                    });
                });
            });
        });
}

} // namespace home
