/*
 * Turns log events into stamped text lines and keeps the day files that hold them within limits of
 * age and size. write() escapes a message, charges it to its key's budget and appends it to a
 * buffer in memory; flush() prunes the folder, moves the buffer into its day file and trims that
 * file when it is over its cap. The buffer holds lines of a single day, so write() flushes by
 * itself when the day changes. The export reads from disk, so buffered lines appear in it only
 * after a flush. Nothing here locks, so calls must not overlap.
 */
#include "diagnostics/supportlogstore.h"

#include "diagnostics/tunneldiagnostics.h"
#include "platform/clock/clock.h"
#include "platform/paths/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUtf8StringView>

#include <algorithm>
#include <vector>

namespace {

constexpr auto kTrimMarker = "log_trimmed";

// Lines a key may write per window of kWindowMs. The final return gives a value outside the enum
// no lines at all.
int budgetOf(LogEvent event, LogImportance importance)
{
    switch (importance) {
    case LogImportance::Critical:
        return 60;
    case LogImportance::Normal:
        return event == LogEvent::DPI ? 40 : 15;
    case LogImportance::Noise:
        return 10;
    }
    return 0;
}

// The first run of characters other than U+0020; tabs and newlines belong to the word.
std::optional<QStringView> firstWord(QStringView message)
{
    qsizetype start = 0;
    while (start < message.size() && message[start] == u' ')
        ++start;
    // A message that is empty or all spaces has no word. Otherwise the result is a view into the
    // caller's text, which must outlive it.
    if (start == message.size()) return std::nullopt;
    qsizetype end = start;
    while (end < message.size() && message[end] != u' ')
        ++end;
    return message.mid(start, end - start);
}

// The log files of a folder with their sizes, as listed.
QFileInfoList logFiles(const QString &folder)
{
    QFileInfoList result;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &info : entries) {
        if (info.fileName().endsWith(QLatin1String(".log"))) result.append(info);
    }
    // Names of the form yyyy-MM-dd sort by date, so this puts the oldest day first; the export
    // relies on that order and pruning reverses it.
    std::sort(result.begin(), result.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
    return result;
}

} // namespace

SupportLogStore::Limits SupportLogStore::limits(bool diagEnabled)
{
    // Each figure is eight times its counterpart below. The target lies under the trim threshold
    // so that a trimmed file can grow again before the next trim, by 64 KiB with the small limits;
    // the critical cap lies under the target, which leaves 48 KiB there for other lines.
    if (diagEnabled) return {8 * 1024 * 1024, 2 * 1024 * 1024, 1536 * 1024, 1152 * 1024};
    return {1024 * 1024, 256 * 1024, 192 * 1024, 144 * 1024};
}

SupportLogStore::SupportLogStore(Options options) : m_options(std::move(options)) {}

QString SupportLogStore::escapeMessage(const QString &message)
{
    // Covers the C0 and C1 controls, DEL and the Unicode line and paragraph separators. A raw line
    // break would split the entry in two when trimIfNeeded() or the export cuts the file at '\n'.
    const auto needsEscape = [](char16_t c) {
        return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
    };
    const auto *begin = message.constData();
    const auto *end = begin + message.size();
    const auto *first = std::find_if(begin, end, [&](QChar c) { return needsEscape(c.unicode()); });
    if (first == end) return message;

    QString out;
    out.reserve(message.size() + 8);
    out.append(QStringView(begin, first));
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar *p = first; p != end; ++p) {
        const char16_t c = p->unicode();
        if (!needsEscape(c)) {
            out.append(*p);
            continue;
        }
        switch (c) {
        case u'\n':
            out.append(u"\\n");
            break;
        case u'\r':
            out.append(u"\\r");
            break;
        case u'\t':
            out.append(u"\\t");
            break;
        default:
            if (c < 0x100) {
                out.append(u"\\x");
                out.append(QLatin1Char(hex[c >> 4]));
                out.append(QLatin1Char(hex[c & 0xF]));
            } else {
                out.append(u"\\u");
                for (int shift = 12; shift >= 0; shift -= 4)
                    out.append(QLatin1Char(hex[(c >> shift) & 0xF]));
            }
        }
    }
    return out;
}

QByteArray SupportLogStore::lineStamp(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
}

QString SupportLogStore::dayName(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

void SupportLogStore::stampFor(const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Rounds down for times before 1970 too: -1 ms gives second -1, where plain division would
    // give 0 and share a stamp with the second after it.
    const qint64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // Lines within the same second reuse the formatted stamp and day. The initial m_stampSecs is
    // the smallest qint64, so the first call formats them.
    if (secs == m_stampSecs) return;
    m_stampSecs = secs;
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
    m_stamp = lineStamp(whole);
    m_day = dayName(whole);
}

std::optional<QString> SupportLogStore::logsDirectory() const
{
    if (m_options.directory.isEmpty() || !platform::paths::ensurePrivateDir(m_options.directory)) return std::nullopt;
    return m_options.directory;
}

bool SupportLogStore::write(const QDateTime &date, LogEvent event, const QString &rawMessage)
{
    const qint64 now = date.toMSecsSinceEpoch();
    const QString message = escapeMessage(rawMessage);
    const std::optional<QStringView> word = firstWord(message);
    const QString raw = logevent::rawValue(event);
    // DPI lines are budgeted per first word, so one busy word does not use up the lines of
    // another; other events have one budget each.
    const QString key = event == LogEvent::DPI ? QStringLiteral("dpi ") + (word ? word->toString() : QString()) : raw;

    Rate &rate = m_rates[key];
    // The window is fixed and starts with the line that opens it: after a start at 10 000 ms, a
    // line at 69 999 still counts there and one at 70 000 opens a new window. The skipped count is
    // kept across windows until a line reports it.
    if (now - rate.windowStart >= kWindowMs) {
        rate.windowStart = now;
        rate.count = 0;
    }
    const auto importance = logevent::importance(raw, word);
    if (rate.count >= budgetOf(event, importance)) {
        // m_keysWithSkipped counts keys, not lines, so it goes up just on a key's first unreported
        // drop.
        if (rate.skipped++ == 0) ++m_keysWithSkipped;
        return false;
    }
    ++rate.count;

    stampFor(date);
    // stampFor() has already moved m_day on, while m_pendingDay still names the day of the
    // buffered lines. They must be written under the old name before the buffer takes a line of
    // the new day.
    if (!m_pending.isEmpty() && m_day != m_pendingDay) flush();
    if (m_pending.isEmpty()) {
        const auto folder = logsDirectory();
        if (!folder) return false; // lost; the budget unit stays used
        m_pendingFolder = *folder;
        m_pendingDay = m_day;
    }

    // Reports for other keys go in front of this line. The call looks up only keys already in the
    // hash, so nothing is inserted and the reference `rate` stays valid.
    appendReports(key, m_stamp);
    m_pending += m_stamp;
    m_pending += ' ';
    m_pending += raw.toLatin1();
    if (!message.isEmpty()) {
        m_pending += ' ';
        m_pending += message.toUtf8();
    }
    // With a budget of 15, 18 lines in one window drop 3; if no other key's line reports them
    // first, this key's next accepted line ends in " skipped=3".
    if (rate.skipped > 0) {
        m_pending += " skipped=";
        m_pending += QByteArray::number(rate.skipped);
        rate.skipped = 0;
        --m_keysWithSkipped;
    }
    m_pending += '\n';
    // The last line's time becomes the stamp of the marker if the flush trims the file.
    m_pendingDate = date;
    return true;
}

void SupportLogStore::appendReports(const QString &ownKey, const QByteArray &stamp)
{
    if (m_keysWithSkipped == 0) return;
    QStringList keys;
    for (auto it = m_rates.cbegin(); it != m_rates.cend(); ++it) {
        // The key being written is left out because its own line carries its count.
        if (it.value().skipped > 0 && it.key() != ownKey) keys.append(it.key());
    }
    // QHash iterates in no defined order; sorting keeps the order of the reports stable.
    std::sort(keys.begin(), keys.end());
    for (const QString &k : keys) {
        Rate &r = m_rates[k];
        m_pending += stamp;
        m_pending += ' ';
        m_pending += k.toUtf8();
        m_pending += " skipped=";
        m_pending += QByteArray::number(r.skipped);
        m_pending += '\n';
        r.skipped = 0;
        --m_keysWithSkipped;
    }
}

bool SupportLogStore::takeFlushRequest()
{
    if (m_pending.isEmpty() || m_flushRequested) return false;
    m_flushRequested = true;
    return true;
}

void SupportLogStore::flush()
{
    // Reset even when there is nothing to write: removeAllFiles() empties the buffer but leaves
    // the flag set, and a flag left standing would stop takeFlushRequest() from asking for later
    // batches.
    m_flushRequested = false;
    if (m_pending.isEmpty()) return;
    const bool diagEnabled = m_options.diagFlags && m_options.diagFlags();
    // Pruning comes before the write, so the folder budget is measured without this batch, and a
    // day file about to be created is not yet in the list.
    pruneOldFiles(m_pendingFolder, diagEnabled);

    const QString file = m_pendingFolder + QLatin1Char('/') + m_pendingDay + QStringLiteral(".log");
    // The buffer is emptied before any file work, so lines that cannot be written are dropped
    // rather than retried.
    const QByteArray data = std::exchange(m_pending, {});
    if (!QFileInfo::exists(file)) {
        // A new file that exceeds the cap and cannot be trimmed is removed, since it has no
        // earlier content to go back to.
        if (platform::paths::writeFileAtomically(file, data) && !trimIfNeeded(file, m_pendingDate, diagEnabled))
            QFile::remove(file);
        return;
    }
    QFile out(file);
    // Unbuffered: a write the disk refuses is seen here, not at the close.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    const qint64 before = out.size();
    // What the disk took of a refused append is taken back: the file keeps whole lines. So are
    // lines that bring the file over its cap when the disk has no room for the trimmed copy: the
    // file keeps its cap (and its older lines) while the disk is that full.
    if (out.write(data) != data.size() || !trimIfNeeded(file, m_pendingDate, diagEnabled)) out.resize(before);
}

void SupportLogStore::pruneOldFiles(const QString &folder, bool diagEnabled)
{
    const platform::Clock &clock = m_options.clock ? *m_options.clock : platform::Clock::shared();
    const qint64 cutoff = clock.now().toSecsSinceEpoch() - kMaxAgeSecs;
    qint64 budget = limits(diagEnabled).folderBudget;
    QFileInfoList files = logFiles(folder);
    std::reverse(files.begin(), files.end()); // newest day first
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QFileInfo &info = files[i];
        QString base = info.fileName();
        base.chop(4);
        // A name that is not a date gives an invalid day: such a file does not expire by age but
        // still counts against the budget.
        const QDate day = QDate::fromString(base, QStringLiteral("yyyy-MM-dd"));
        // Age is measured from the day's local midnight. At 10:00 on 31 March the cutoff is 10:00
        // on 1 March, so the file of 1 March goes, its later lines included.
        const bool old = day.isValid() && QDateTime(day, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch() < cutoff;
        const qint64 size = info.size();
        // The first file is exempt from the size test, whatever its size. A removed file uses no
        // budget, so an older, smaller one may still fit: with 1024 KiB and files of 200, 900 and
        // 300 KiB, the 900 exceeds the 824 left and goes, and the 300 stays.
        if (old || (i >= 1 && size > budget))
            QFile::remove(info.filePath());
        else
            budget -= size;
    }
}

bool SupportLogStore::trimIfNeeded(const QString &path, const QDateTime &date, bool diagEnabled)
{
    const QFileInfo info(path);
    if (!info.exists()) return true;
    const Limits lim = limits(diagEnabled);
    if (info.size() <= lim.trimAbove) return true;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray text = in.readAll();
    in.close();
    // Invalid bytes become replacement characters. This has to happen before the lines are cut,
    // because they are views into `text`, which must stay unchanged until the output is built.
    if (!QUtf8StringView(text).isValidUtf8()) text = QString::fromUtf8(text).toUtf8();

    struct Line {
        QByteArrayView bytes;
        LogImportance importance;
    };
    std::vector<Line> lines;
    const QByteArrayView all(text);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype stop = all.indexOf('\n', start);
        if (stop < 0) stop = all.size();
        const QByteArrayView piece = all.sliced(start, stop - start);
        start = stop + 1;
        if (piece.isEmpty()) continue;
        // Fields: date, time, raw value, first word; at most four splits.
        qsizetype spaces[4];
        // "DATE TIME RAW WORD rest" has its four spaces here: the raw value lies between the
        // second and third, the word between the third and fourth. A line that ends early gives a
        // shorter last field or none.
        int found = 0;
        for (qsizetype i = 0; i < piece.size() && found < 4; ++i) {
            if (piece[i] == ' ') spaces[found++] = i;
        }
        QString raw;
        std::optional<QString> word;
        if (found >= 2) {
            const qsizetype end = found >= 3 ? spaces[2] : piece.size();
            raw = QString::fromUtf8(piece.sliced(spaces[1] + 1, end - spaces[1] - 1));
        }
        if (found >= 3) {
            const qsizetype end = found >= 4 ? spaces[3] : piece.size();
            word = QString::fromUtf8(piece.sliced(spaces[2] + 1, end - spaces[2] - 1));
        }
        // The file does not store importance, so it is worked out again from the raw value and the
        // first word.
        lines.push_back({piece, logevent::importance(raw, word ? std::optional<QStringView>(*word) : std::nullopt)});
    }

    std::vector<bool> selected(lines.size(), false);
    qint64 remaining = lim.trimTarget;
    qint64 usedCritical = 0;
    for (auto importance : {LogImportance::Critical, LogImportance::Normal, LogImportance::Noise}) {
        // Each class is walked from newest to oldest, so recent lines get the space first. A line
        // that does not fit is passed over and a shorter, older one may still be taken.
        for (std::size_t i = lines.size(); i-- > 0;) {
            if (lines[i].importance != importance) continue;
            const qint64 len = lines[i].bytes.size() + 1;
            if (importance == LogImportance::Critical) {
                // Critical lines are checked against their own cap alone; as that is below the
                // target, `remaining` cannot go negative. With 200 KiB of them and the small
                // limits, at most 144 KiB stay.
                if (usedCritical + len > lim.criticalCap) continue;
                usedCritical += len;
            } else if (len > remaining) {
                continue;
            }
            remaining -= len;
            selected[i] = true;
        }
    }

    QByteArray out;
    out.reserve(lim.trimTarget + 64);
    // The marker line takes 32 bytes on top of the target, still well below the trim threshold.
    out += lineStamp(date);
    out += ' ';
    out += kTrimMarker;
    out += '\n';
    // Lines were picked by class but are copied by index, which restores their original order.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!selected[i]) continue;
        out += lines[i].bytes;
        out += '\n';
    }
    return platform::paths::writeFileAtomically(path, out);
}

void SupportLogStore::removeAllFiles()
{
    // Without this, a flush already queued would write lines from before the clear back to disk.
    // The rate counters stay, so drops from before the clear can still be reported.
    m_pending.clear();
    if (const auto folder = logsDirectory()) {
        const QFileInfoList entries = QDir(*folder).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            // A link to a folder is removed as a link; recursing into it would delete the contents
            // of its target.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }
    if (!m_options.exportDirectory.isEmpty())
        QFile::remove(m_options.exportDirectory + QLatin1Char('/') + QLatin1String(kSupportLogExportFileName));
}

QString SupportLogStore::readOwnLogs(const QString &header)
{
    // The log text follows the header directly, so the header has to end with a line break for the
    // first log line to stand alone.
    QString result = header;
    const auto folder = logsDirectory();
    if (!folder) return result;
    for (const QFileInfo &info : logFiles(*folder)) {
        QFile in(info.filePath());
        if (!in.open(QIODevice::ReadOnly)) continue;
        result += QString::fromUtf8(in.readAll());
    }
    return result;
}

LogSnapshot SupportLogStore::buildExport(const QString &header)
{
    LogSnapshot snapshot;
    const QString own = readOwnLogs(header);
    snapshot.text = own;
    if (m_options.exportRawEnabled && m_options.exportRawEnabled()) {
        const std::optional<QString> folder =
            m_options.tunnelDiagDirectory ? m_options.tunnelDiagDirectory() : std::nullopt;
        // The heading is added only when there is text to go under it. The block goes into
        // snapshot.text but not into snapshot.lines, which is built from `own`.
        if (const auto block = TunnelDiagnostics::text(folder, TunnelDiagnostics::kMaxEventLines))
            snapshot.text += QStringLiteral("\n=== diag (raw, diagExportRaw=1) ===\n") + *block;
    }

    if (!m_options.exportDirectory.isEmpty()) {
        // The write makes the folder when it is missing, and names why it failed.
        platform::paths::ensurePrivateDir(m_options.exportDirectory);
        const QString path = m_options.exportDirectory + QLatin1Char('/') + QLatin1String(kSupportLogExportFileName);
        if (platform::paths::writeFileAtomically(path, snapshot.text.toUtf8(), platform::paths::Durability::Synced,
                                                 &snapshot.fileError))
            snapshot.file = path;
    }

    snapshot.lines = own.split(QLatin1Char('\n'));
    // Text ending in a line break splits into a last empty entry, "a\nb\n" into "a", "b" and "",
    // which is not a line of the log.
    if (!snapshot.lines.isEmpty() && snapshot.lines.last().isEmpty()) snapshot.lines.removeLast();
    return snapshot;
}
