/*
 * Declares the server's policy for the connection health engine as nested value types.
 * SmartStatusConfig is the root and holds the texts and the debug overrides, which in turn hold
 * the probe override. Data comes in through the static fromJson, goes out through writeJson, and
 * can be compared as a whole with operator==. Every setting is optional, so what the server left
 * out stays distinct from what it set to false, zero or an empty string.
 */
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace api {

namespace json {
// The writer is only named by reference here, so a forward declaration is enough and users of this
// header need not include it.
class TextWriter;
}

// User-interface texts of the connection health engine ("smart_status"."texts"). Strict.
struct SmartStatusTexts {
    std::optional<QString> statusChecking;
    std::optional<QString> statusRepairing;
    std::optional<QString> statusRechecking;
    std::optional<QString> statusProtected;
    std::optional<QString> statusConnected;
    std::optional<QString> statusProblemOurSide;
    std::optional<QString> statusProblemWhitelist;
    std::optional<QString> statusProblemNoInternet;
    std::optional<QString> statusProblemSubExpired;
    std::optional<QString> statusRefreshing;
    std::optional<QString> statusRefreshOk;
    // The dialog texts form four sets of title, message, primary and secondary. The sets match the
    // four statusProblem texts above: our side, whitelist, no internet and expired subscription.
    std::optional<QString> dlgOurSideTitle;
    std::optional<QString> dlgOurSideMessage;
    std::optional<QString> dlgOurSidePrimary;
    std::optional<QString> dlgOurSideSecondary;
    std::optional<QString> dlgWhitelistTitle;
    std::optional<QString> dlgWhitelistMessage;
    std::optional<QString> dlgWhitelistPrimary;
    std::optional<QString> dlgWhitelistSecondary;
    std::optional<QString> dlgNoInternetTitle;
    std::optional<QString> dlgNoInternetMessage;
    std::optional<QString> dlgNoInternetPrimary;
    std::optional<QString> dlgNoInternetSecondary;
    std::optional<QString> dlgSubExpiredTitle;
    std::optional<QString> dlgSubExpiredMessage;
    std::optional<QString> dlgSubExpiredPrimary;
    std::optional<QString> dlgSubExpiredSecondary;

    static std::optional<SmartStatusTexts> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// Debug overrides of the health engine ("smart_status"."debug"). Strict.
struct SmartStatusDebugConfig {
    // Forced results of the probes outside the tunnel. Strict.
    struct ProbeOverride {
        // Three states are possible: empty forces nothing, while true and false both force a
        // result. Test has_value() before reading the boolean.
        std::optional<bool> ru;
        std::optional<bool> foreign;

        static std::optional<ProbeOverride> fromJson(const QJsonValue &value);
        void writeJson(json::TextWriter &out) const;
    };

    std::optional<qint64> forceFailCount;
    std::optional<qint64> forceInconclusiveCount;
    std::optional<ProbeOverride> probeOverride;
    // A single forced result, unlike the pair held by `probeOverride`.
    std::optional<bool> tunnelProbeOverride;
    std::optional<bool> gesture;
    std::optional<QString> scenario;

    static std::optional<SmartStatusDebugConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The health engine's policy as the server sends it ("smart_status"). Strict at every depth: one
// damaged value fails the whole block. Mode lists are numbered 0 Smart, 1 Full, 2 Sites and kept
// as sent. Holds no defaults; the engine fills absent settings itself.
struct SmartStatusConfig {
    // Writing `if (config.enabled)` asks whether the server sent the setting, not whether it is
    // on. Read the inner value, or use value_or with the engine's default. The same holds for the
    // other optional booleans below.
    std::optional<bool> enabled;
    std::optional<qint64> verifyDelayMs;
    std::optional<qint64> verifyWindowMs;
    std::optional<qint64> pollIntervalMs;
    std::optional<qint64> verifyFailFastMs;
    std::optional<qint64> handshakeLookbackMs;
    std::optional<qint64> handshakeStaleMs;
    // An empty list and an absent one differ: [] is a setting the server made, while absence
    // leaves the choice to the engine. For example, [0, 2] names Smart and Sites.
    std::optional<QList<qint64>> requireRxModes;
    std::optional<qint64> rxMinBytes;
    std::optional<qint64> repairAttempts;
    std::optional<bool> resumeRepair;
    std::optional<qint64> repairDelayMs;
    std::optional<qint64> monitorIntervalMs;
    std::optional<qint64> recheckAfterProblemMs;
    std::optional<qint64> diagDialogCooldownMs;
    std::optional<qint64> hsProofAgeMs;
    std::optional<bool> showDialogOurSide;
    std::optional<bool> showDialogWhitelist;
    std::optional<bool> showDialogNoInternet;
    std::optional<bool> subExpiryEnabled;
    // Counted in hours, while the durations around it are in milliseconds. A buffer of 24 equals
    // 86400000 ms, so convert before mixing them.
    std::optional<qint64> subExpiryBufferHours;
    std::optional<bool> showDialogSubExpired;
    std::optional<qint64> probeTimeoutMs;
    std::optional<QStringList> probeRuUrls;
    std::optional<QStringList> probeForeignUrls;
    std::optional<SmartStatusTexts> texts;
    std::optional<QStringList> probeTunnelUrls;
    std::optional<qint64> probeTunnelTimeoutMs;
    std::optional<qint64> resumeVisibleAfterMs;
    std::optional<qint64> resumeBeatMs;
    std::optional<qint64> coldStartProofMaxAgeMs;
    std::optional<QString> dpiProbeDownUrl;
    std::optional<QString> dpiProbeUpUrl;
    std::optional<QList<qint64>> probeTunnelModes;
    std::optional<bool> probeBypassEnabled;
    std::optional<QStringList> probeBypassDns;
    // QMap sorts by key, so the order in which the server listed the entries is lost; the order
    // inside each string list is separate from that.
    std::optional<QMap<QString, QStringList>> probeBypassPins;
    std::optional<qint64> netChangeGraceMs;
    std::optional<qint64> telemetryTimeoutMs;
    std::optional<qint64> repairConnectTimeoutMs;
    std::optional<SmartStatusDebugConfig> debug;

    // An object without any keys still gives a config, with all members empty.
    static std::optional<SmartStatusConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The operators stay in the namespace of their types so that argument-dependent lookup finds them
// from templates and other namespaces.
bool operator==(const SmartStatusTexts &a, const SmartStatusTexts &b);
bool operator==(const SmartStatusDebugConfig::ProbeOverride &a, const SmartStatusDebugConfig::ProbeOverride &b);
bool operator==(const SmartStatusDebugConfig &a, const SmartStatusDebugConfig &b);
bool operator==(const SmartStatusConfig &a, const SmartStatusConfig &b);

} // namespace api
