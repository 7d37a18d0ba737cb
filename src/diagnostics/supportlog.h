#pragma once

#include "diagnostics/logevent.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace platform {
class Clock;
class KeyValueStore;
class SerialQueue;
} // namespace platform

// The application's diagnostic log: one short line per call, rate-limited per key and minute,
// written to one file per local day under "support_logs" in the application support folder.
//
// log() may be called from any thread and never waits: it reads the clock and posts the line to
// the log's own serial queue, which does all formatting and file work. A message is written as one
// line; line breaks and control characters in it are escaped.
class SupportLog {
public:
    using Event = LogEvent;
    using Importance = LogImportance;
    using Snapshot = LogSnapshot;
    static constexpr int kEventCount = logevent::kCount;

    static QString rawValue(Event event) { return logevent::rawValue(event); }
    static std::optional<Event> fromRawValue(QStringView raw) { return logevent::fromRawValue(raw); }
    static Importance importance(QStringView raw, std::optional<QStringView> word)
    {
        return logevent::importance(raw, word);
    }

    // Records one line. Returns at once; never fails.
    static void log(Event event, const QString &message);

    // Deletes every file of the log folder and the export file. The callback variant runs
    // `completion` on the main thread once the files are gone.
    static QCoro::Task<> clearAll();
    static void clearAll(std::function<void()> completion);

    // Two lines: the device identifier and the application/system line. Runs on the caller's
    // thread.
    static QString exportHeader();
    static QCoro::Task<Snapshot> exportSnapshot(QString header);
    // Runs `completion` on the main thread.
    static void exportSnapshot(QString header, std::function<void(Snapshot)> completion);

    // The device identifier printed in the export header. The API client installs it; without
    // one (or with an empty result) the header says "unknown".
    static void setDeviceIdProvider(std::function<QString()> provider);

    // Where the log runs and what it reads. Every member left empty takes the system default:
    // the shared clock, a queue of its own, "support_logs" in the application support folder,
    // the private runtime folder for the export file, the group container's "diag" folder and the
    // application group defaults suite. Tests install their own before logging anything.
    struct Environment {
        platform::SerialQueue *queue = nullptr;
        platform::Clock *clock = nullptr;
        QString logsDirectory;
        QString exportDirectory;
        std::function<std::optional<QString>()> tunnelDiagDirectory;
        // Read on the queue only. Absent: the application group suite, opened on the queue.
        platform::KeyValueStore *groupDefaults = nullptr;
    };
    static void setEnvironment(const Environment &environment);

    static constexpr auto kExportFileName = kSupportLogExportFileName;
};
