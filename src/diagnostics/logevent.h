#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The kinds of lines of the diagnostic log, their words in the day files and how much a trim
// values them: what the log's front (SupportLog) and its store (SupportLogStore) both speak.
enum class LogEvent {
    AppOpen,
    PaymentPageOpen,
    SubscriptionPurchased,
    ServerChange,
    KeyReceived,
    VpnOn,
    VpnOff,
    VpnConnected,
    VpnDisconnected,
    VpnTraffic,
    NetworkLost,
    NetworkRestored,
    ModeChange,
    ApiError,
    AppUpdate,
    VpnVerified,
    VpnVerifyFail,
    VpnRepair,
    VpnDiagnosis,
    SmartProof,
    DPI,
    HostSwitch,
    HostDown,
    ResolverDead,
    SubVerify,
    KeyDelete,
    Migration,
    Transfer,
    UpdateGate,
    VpnPath,
    VpnHop,
    LogTrimmed,
};

// The order is also the order in which a trim keeps lines.
enum class LogImportance { Critical, Normal, Noise };

namespace logevent {

inline constexpr int kCount = int(LogEvent::LogTrimmed) + 1;

// The word written into the day files ("app_open" ... "log_trimmed").
QString rawValue(LogEvent event);
std::optional<LogEvent> fromRawValue(QStringView raw);

// Importance of a raw value; for "dpi" the first word of the message decides. Strings that are
// not raw values are normal.
LogImportance importance(QStringView raw, std::optional<QStringView> word);

} // namespace logevent

// The export: the device header, every day file oldest first and, when the tunnel's raw
// diagnostics export is switched on, the sanitised tunnel files.
struct LogSnapshot {
    QString text;                // the whole export
    QStringList lines;           // header and day files split at line breaks, no tunnel block
    std::optional<QString> file; // the export file holding `text`; absent when writing failed
    int fileError = 0;           // why it failed (an errno value); 0 when written or not asked for
};

inline constexpr auto kSupportLogExportFileName = "velmora_support_log.txt";
