#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {
class KeyValueStore;
}

namespace api {

struct IOSFixesConfig;
class TunnelExtrasPusher;

// The server's tunnel tuning flags, cached under "iosFixes." in the application group suite
// that the tunnel extension shares. No state in memory: everything lives in the suite.
//
// The gated readers return 0 / false until a main configuration has been cached with the
// master switch on ("iosFixes.everReceived" and "iosFixes.iosFixedEnable" both true).
class IOSFixesFlags {
public:
    IOSFixesFlags() = delete;

    static constexpr auto kPrefix = "iosFixes.";
    static constexpr auto kEnableKey = "iosFixes.iosFixedEnable";
    static constexpr auto kEverReceivedKey = "iosFixes.everReceived";

    // The 27 cached integers in the order they are written.
    static const QStringList &cachedKeys();
    // The 19 integers that go into the tunnel snapshot, in order.
    static const QStringList &snapshotKeys();

    // Rewrites all 29 keys (absent fields and an absent block become 0), then starts the
    // debounced extras push and the live "iosFixes" routing apply on `pusher` (the installed
    // tunnel extras receiver when none is given; nothing is started without one).
    static void cache(const std::optional<IOSFixesConfig> &fixes, bool enable);
    static void cache(const std::optional<IOSFixesConfig> &fixes, bool enable, TunnelExtrasPusher *pusher);

    // Gated: the stored integer under the full key, 0 when negative or when the flags are off.
    static qint64 integer(const QString &key);
    static bool preConnectNoInternet();
    // Not gated.
    static bool diagExportRawEnabled();
    // Not gated: the two flags as "1"/"0" and the 19 snapshot integers as decimal text.
    static QMap<QString, QString> tunnelSnapshot();

    // The local calendar day of a Unix time, "yyyy-mm-dd".
    static QString localDayStamp(qint64 unixSeconds);

private:
    static bool gateOpen(const platform::KeyValueStore &suite);
};

} // namespace api
