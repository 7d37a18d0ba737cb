#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace platform {
class KeyValueStore;
namespace netext {
class NetworkExtension;
}
} // namespace platform

namespace app {

class TunnelPort;

// Once per cleanup version, removes every tunnel profile of the application from the VPN
// preferences. The version's flag is set once all removals have answered, also when some of them
// (or the load) failed, so a version's cleanup never runs twice. When profiles were removed, the
// tunnel owner's configured flag is read again, so nothing offers to connect a removed profile.
// Main thread.
class ProfileCleanup : public QObject {
    Q_OBJECT
public:
    static constexpr auto kVersion = "3.0.11";
    static constexpr auto kFlagPrefix = "vpnProfileCleaned_";

    // `tunnel` may be absent (nothing is read again) or made on first need.
    ProfileCleanup(platform::netext::NetworkExtension &netext, platform::KeyValueStore &defaults,
                   std::function<TunnelPort *()> tunnel = {}, QString version = QLatin1String(kVersion),
                   QObject *parent = nullptr);

    QString flagKey() const { return QLatin1String(kFlagPrefix) + m_version; }
    // Returns at once; `finished` follows when a cleanup ran, not when it was already done.
    void perform();

signals:
    // The flag is set; `removed` profiles were asked to go.
    void finished(int removed);

private:
    void markDone(int removed);

    platform::netext::NetworkExtension &m_netext;
    platform::KeyValueStore &m_defaults;
    std::function<TunnelPort *()> m_tunnel;
    QString m_version;
};

} // namespace app
