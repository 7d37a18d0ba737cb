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

// Once per cleanup version, removes every tunnel profile of the application from the VPN
// preferences. The version's flag is set once all removals have answered, also when some of them
// (or the load) failed, so a version's cleanup never runs twice. Main thread.
class ProfileCleanup : public QObject {
    Q_OBJECT
public:
    static constexpr auto kVersion = "3.0.11";
    static constexpr auto kFlagPrefix = "vpnProfileCleaned_";

    ProfileCleanup(platform::netext::NetworkExtension &netext, platform::KeyValueStore &defaults,
                   QString version = QLatin1String(kVersion), QObject *parent = nullptr);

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
    QString m_version;
};

} // namespace app
