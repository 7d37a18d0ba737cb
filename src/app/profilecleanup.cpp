/*
 * Removes the application's VPN profiles once per version. perform() checks the version's flag,
 * loads the managers and asks for the removal of each; the callbacks share a counter, and the last
 * answer calls markDone(), which sets the flag, may refresh the tunnel's configured state and
 * emits finished.
 */
#include "app/profilecleanup.h"

#include "app/tunnelport.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"
#include "platform/tasks/cancellation.h"

#include <QPointer>

namespace app {

ProfileCleanup::ProfileCleanup(platform::netext::NetworkExtension &netext, platform::KeyValueStore &defaults,
                               std::function<TunnelPort *()> tunnel, QString version, QObject *parent)
    : QObject(parent), m_netext(netext), m_defaults(defaults), m_tunnel(std::move(tunnel)),
      m_version(std::move(version))
{
}

void ProfileCleanup::markDone(int removed)
{
    m_defaults.setBool(flagKey(), true);
    // With nothing removed the getter isn't called, so a tunnel made on first need isn't made just
    // for this.
    TunnelPort *tunnel = removed > 0 && m_tunnel ? m_tunnel() : nullptr;
    if (tunnel) {
        platform::startTask(tunnel, [tunnel]() -> QCoro::Task<> {
            tunnel->setConfigured(co_await tunnel->checkConfigurationExists());
        });
    }
    emit finished(removed);
}

void ProfileCleanup::perform()
{
    if (m_defaults.boolValue(flagKey()).value_or(false)) return;
    QPointer<ProfileCleanup> self(this);
    // Completions may come on the layer's thread: every step hops back to ours.
    auto onMain = [self](std::function<void()> fn) {
        if (self) QMetaObject::invokeMethod(self.data(), std::move(fn), Qt::AutoConnection);
    };
    m_netext.loadAllFromPreferences([this, onMain](std::optional<platform::netext::ManagerList> managers,
                                                   std::optional<platform::netext::VPNError> error) {
        onMain([this, managers = std::move(managers), error, onMain] {
            // An empty list has to end here, since the loop below would never count down to zero
            // and finished would not come.
            if (error || !managers || managers->isEmpty()) {
                markDone(0);
                return;
            }
            // Set to the full count before the first request, so an answer that comes at once
            // can't reach zero early. With three managers it goes 2, 1, 0 and the third answer
            // calls markDone(3). The decrements run on this object's thread, so a plain int is
            // enough.
            auto left = std::make_shared<int>(int(managers->size()));
            const int total = *left;
            for (const auto &manager : *managers) {
                m_netext.removeFromPreferences(manager, [this, left, total, onMain](auto) {
                    onMain([this, left, total] {
                        if (--*left == 0) markDone(total);
                    });
                });
            }
        });
    });
}

} // namespace app
