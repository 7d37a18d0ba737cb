#pragma once

#include "diagnostics/logevent.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

namespace platform {
class Clock;
}

// The work behind the diagnostic log (SupportLog), confined to the log's serial queue: rate
// budgets, day files, prune, trim, clear and the export. Lines are formatted as they arrive and
// written to their day file in batches: flush() writes everything formatted so far. It knows the
// log's front only through the records both share (logevent.h) and never calls back into it.
class SupportLogStore {
public:
    struct Options {
        QString directory;                      // the log folder; made private (0700) on use
        QString exportDirectory;                // where the export file is written
        platform::Clock *clock = nullptr;       // none: the shared clock
        std::function<bool()> diagFlags;        // large budgets for the tunnel's diagnostics
        std::function<bool()> exportRawEnabled; // add the tunnel's files to the export
        std::function<std::optional<QString>()> tunnelDiagDirectory;
    };

    // Budgets of the folder and of one day file, in bytes.
    struct Limits {
        qint64 folderBudget;
        qint64 trimAbove;
        qint64 trimTarget;
        qint64 criticalCap;
    };
    static Limits limits(bool diagEnabled);

    static constexpr qint64 kWindowMs = 60'000;
    static constexpr qint64 kMaxAgeSecs = 30 * 24 * 3600;

    explicit SupportLogStore(Options options);

    // Applies the key's budget and formats the line, with any pending skipped reports, for its
    // day file. Returns false when the budget dropped it.
    bool write(const QDateTime &date, LogEvent event, const QString &message);
    bool hasPending() const { return !m_pending.isEmpty(); }
    // True once per batch: the caller then queues one flush() behind the lines already queued.
    bool takeFlushRequest();
    // Writes the formatted lines to their day file, then prunes the folder and trims the file.
    void flush();

    void removeAllFiles();
    LogSnapshot buildExport(const QString &header);

    // The log folder, created and made private; absent when that fails.
    std::optional<QString> logsDirectory() const;
    void pruneOldFiles(const QString &folder, bool diagEnabled);
    // Keeps the day file within its cap (trimAbove): true when it is, trimmed or not; false when its
    // trimmed copy could not be written (the file as it was).
    bool trimIfNeeded(const QString &file, const QDateTime &date, bool diagEnabled);
    QString readOwnLogs(const QString &header);

    // One line of the log: line breaks and other control characters become visible escapes.
    static QString escapeMessage(const QString &message);
    static QByteArray lineStamp(const QDateTime &date);
    static QString dayName(const QDateTime &date);

private:
    struct Rate {
        qint64 windowStart = 0;
        int count = 0;
        int skipped = 0;
    };

    void appendReports(const QString &ownKey, const QByteArray &stamp);
    void stampFor(const QDateTime &date);

    Options m_options;
    QHash<QString, Rate> m_rates;
    int m_keysWithSkipped = 0;
    bool m_flushRequested = false;

    // Lines formatted but not written yet, all for one day file.
    QByteArray m_pending;
    QString m_pendingDay;
    QDateTime m_pendingDate;
    QString m_pendingFolder;

    // The stamp and day name of the last second seen.
    qint64 m_stampSecs = std::numeric_limits<qint64>::min();
    QByteArray m_stamp;
    QString m_day;
};
