/*
 * Declares the record of optional integer tuning flags, with its JSON conversion and equality. The
 * members only hold what was received; a new one also needs an entry in the field table of the
 * source file to take part in decoding and encoding.
 */
#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace api {

namespace json {
// A forward declaration is enough here, since the writer is only passed by reference.
class TextWriter;
}

// Tunnel tuning flags ("main"."iosFixes"): 32 optional signed 32-bit integers keyed by their own
// names. Strict: one flag that is not a whole number in the 32-bit range fails the record.
struct IOSFixesConfig {
    // Absent means no value was given, which differs from a present 0; code that reads a flag has
    // to handle both.
    std::optional<qint32> sockBufBytes;
    std::optional<qint32> enobufsRetryCount;
    std::optional<qint32> maxPaddingTransport;
    std::optional<qint32> preallocBufsPerPool;
    // On/off style names are integers too: JSON true or false here fails the whole record.
    std::optional<qint32> useShortHeaderAfterHandshake;
    std::optional<qint32> tunMTU;
    std::optional<qint32> disableIPv6;
    std::optional<qint32> selfCheckBlockSend;
    std::optional<qint32> debugLogEnabled;
    std::optional<qint32> smartIfaceProbeEnabled;
    std::optional<qint32> routingRuntimeFlagsEnabled;
    std::optional<qint32> delkeyVerifyViaMain;
    std::optional<qint32> healthCheckMode;
    std::optional<qint32> reconnectWaitMs;
    std::optional<qint32> selfHealMaxPerDay;
    std::optional<qint32> diagRecorderEnabled;
    std::optional<qint32> dpiDiag;
    std::optional<qint32> pathOfflineMode;
    std::optional<qint32> wakeRebind;
    std::optional<qint32> wakeRebindNewPort;
    std::optional<qint32> pathRebindCheck;
    std::optional<qint32> hopHygiene;
    std::optional<qint32> diagExportRaw;
    std::optional<qint32> memPressureTrim;
    std::optional<qint32> rebuildHygiene;
    std::optional<qint32> gvisorFlowBudget;
    std::optional<qint32> extGcPercent;
    std::optional<qint32> extMemLimitMb;
    std::optional<qint32> keySoftDelete;
    std::optional<qint32> keySoftDeleteDebug;
    std::optional<qint32> keyIpSeamless;
    std::optional<qint32> preConnectNoInternet;

    // Gives nullopt for a non-object or a bad flag, never a partial record.
    static std::optional<IOSFixesConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

bool operator==(const IOSFixesConfig &a, const IOSFixesConfig &b);

} // namespace api
