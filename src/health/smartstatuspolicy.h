#pragma once

#include "api/models/smartstatusconfig.h"
#include "health/healthtypes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace health {

// Title, body and the two button captions of one diagnosis dialog.
struct SmartStatusDialogTexts {
    QString title;
    QString message;
    QString primary;
    QString secondary;
    bool operator==(const SmartStatusDialogTexts &) const = default;
};

// The engine's whole configuration, built from the server's "smart_status" block over built-in
// defaults. Every number is clamped into its range and every list validated, so the engine never
// sees a missing or absurd value. Times are milliseconds. Immutable once built.
//
// Mode lists use the engine's numbering: 0 Smart, 1 Full, 2 Sites.
struct SmartStatusPolicy {
    bool enabled = false;
    qint64 verifyDelayMs = 1200;
    qint64 verifyWindowMs = 5000;
    qint64 pollIntervalMs = 800;
    qint64 verifyFailFastMs = 2500;
    qint64 handshakeLookbackMs = 10000;
    qint64 handshakeStaleMs = 180000;
    QList<qint64> requireRxModes{0, 1};
    qint64 rxMinBytes = 400;
    qint64 repairAttempts = 2;
    qint64 repairDelayMs = 700;
    bool resumeRepair = false;
    qint64 monitorIntervalMs = 60000;
    qint64 recheckAfterProblemMs = 30000;
    qint64 diagDialogCooldownMs = 300000;
    qint64 hsProofAgeMs = 30000;
    bool showDialogOurSide = true;
    bool showDialogWhitelist = true;
    bool showDialogNoInternet = true;
    bool subExpiryEnabled = false;
    qint64 subExpiryBufferHours = 24;
    bool showDialogSubExpired = true;
    qint64 probeTimeoutMs = 3000;
    QList<QUrl> probeRuUrls;
    QList<QUrl> probeForeignUrls;
    std::optional<api::SmartStatusTexts> texts;
    QList<QUrl> probeTunnelUrls;
    qint64 probeTunnelTimeoutMs = 4000;
    qint64 resumeVisibleAfterMs = 60000;
    qint64 resumeBeatMs = 1000;
    qint64 coldStartProofMaxAgeMs = 86400000;
    QList<qint64> probeTunnelModes{0, 1};
    bool probeBypassEnabled = false;
    QStringList probeBypassDns;
    // Lower-case probe host -> fixed IPv4 addresses.
    QMap<QString, QStringList> probeBypassPins;
    qint64 netChangeGraceMs = 1500;
    qint64 telemetryTimeoutMs = 1500;
    qint64 repairConnectTimeoutMs = 10000;
    std::optional<api::SmartStatusDebugConfig> debug;

    bool operator==(const SmartStatusPolicy &) const = default;

    // None while the main configuration's `isActive` ("ccept") is true, without a block, or when
    // the block does not enable the engine.
    static std::optional<SmartStatusPolicy> make(const std::optional<api::SmartStatusConfig> &config, bool ccept);
    // The built-in policy (`enabled` false); the builder takes every missing field from it.
    static const SmartStatusPolicy &defaults();

    // Converts a mode as the routing store keeps it (0 Smart, 1 Sites, 2 Full) into the
    // engine's numbering.
    static qint64 engineMode(qint64 storedMode);
    // Whether the verification window may send its tunnel probe in the stored routing mode.
    bool shouldProbeTunnel(qint64 storedMode) const;

    // The status caption; a problem without a diagnosis reads as our side.
    QString statusText(SmartStatusHealth health, std::optional<SmartStatusDiagnosis> diagnosis) const;
    QString problemText(SmartStatusDiagnosis diagnosis) const;
    // Shown when a visible re-verification succeeded.
    QString refreshOkText() const;
    SmartStatusDialogTexts dialogTexts(SmartStatusDiagnosis diagnosis) const;

    // Strict dotted quad: four pieces of 1-3 ASCII digits, no leading zero, each at most 255.
    // Nothing is trimmed.
    static bool isValidIPv4(QStringView text);
    // A probe URL: trimmed, https, with a host; none otherwise.
    static std::optional<QUrl> validatedProbeUrl(const QString &text);
};

} // namespace health
