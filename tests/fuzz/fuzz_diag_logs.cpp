// What the log export reads back: the tunnel extension's diagnostic files (rewritten so that no
// address leaves the machine) and the support log's own day files (trimmed when they grow, read
// whole for the export). The first byte picks the reader, the rest is the input.

#include "diagnostics/supportlogstore.h"
#include "diagnostics/tunneldiagnostics.h"
#include "fuzzinput.h"
#include "storefile.h"
#include "testing/manualclock.h"

#include <QRegularExpression>

#include <cstring>

namespace {

using namespace std::chrono_literals;

// A rewritten line holds only the characters the rewrite keeps, in pieces of at most 32, and
// nothing that reads as an address: no dotted quad that stands alone (a longer run of dotted
// numbers is no address), no "::", no three colons between hex groups.
void checkRewritten(const QString &line)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9+\\-.:_=/, ]*$"));
    static const QRegularExpression address(QStringLiteral(
        "(?<![0-9]|[0-9]\\.)[0-9]{1,3}(\\.[0-9]{1,3}){3}(?![0-9]|\\.[0-9])|::|([0-9A-Fa-f]{1,4}:){3,}[0-9A-Fa-f]"));
    const QByteArray detail = line.toUtf8();
    fuzz::check(allowed.match(line).hasMatch(), "a rewritten line keeps only the safe characters", detail);
    for (const QString &piece : line.split(QRegularExpression(QStringLiteral("[ =/,]"))))
        fuzz::check(piece.size() <= 32, "a rewritten piece is at most 32 characters", detail);
    fuzz::check(!address.match(line).hasMatch(), "no address survives the rewrite", detail);
}

void rewrite(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const QStringList lines = TunnelDiagnostics::sanitizeLines(text);
    fuzz::check(lines.size() == text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(),
                "one rewritten line for each line", input);
    for (const QString &line : lines)
        checkRewritten(line);
}

// The events of the two event files as the export shows them: complete lines only, unless a file
// holds a single line.
QStringList expectedEvents(const QList<std::optional<QByteArray>> &files)
{
    QStringList events;
    for (const std::optional<QByteArray> &file : files) {
        if (!file) continue;
        QString text = QString::fromUtf8(*file);
        const qsizetype lastBreak = text.lastIndexOf(QLatin1Char('\n'));
        if (lastBreak >= 0) text.truncate(lastBreak + 1);
        events += TunnelDiagnostics::sanitizeLines(text);
    }
    return events;
}

// Input: the most event lines to show, which of the four files exist, then their contents cut at
// "\0|".
void diagnosticFolder(const QByteArray &input)
{
    fuzz::Cursor in(input);
    const int maxLines = 1 + in.byte() % 64;
    const quint8 present = in.byte();
    const QList<QByteArray> contents = fuzz::pieces(in.rest(), "\0|", 4);
    const QString folder = fuzz::storeFolder(QStringLiteral("diag"));
    const char *const names[] = {"session.rec", "hb.rec", "events.1.log", "events.log"};
    QList<std::optional<QByteArray>> files;
    qsizetype next = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(present & (1 << i))) {
            files.append(std::nullopt);
            continue;
        }
        const QByteArray content = next < contents.size() ? contents[next++] : QByteArray();
        fuzz::writeFile(folder, QLatin1String(names[i]), content);
        files.append(content);
    }

    const std::optional<QString> block = TunnelDiagnostics::text(folder, maxLines);
    const QStringList events = expectedEvents({files[2], files[3]});
    if (!files[0] && !files[1] && events.isEmpty()) {
        fuzz::check(!block, "no block without a file that gives a section");
        return;
    }
    fuzz::check(block && block->endsWith(QLatin1Char('\n')), "the block is there and ends with a line break");
    QStringList lines = block->split(QLatin1Char('\n'));
    lines.removeLast();
    static const QRegularExpression eventsHeader(
        QStringLiteral("^--- events\\.log \\((\\d+) строк, скрыто ранних: (\\d+)\\) ---$"));
    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = eventsHeader.match(lines[i]);
        if (!match.hasMatch()) {
            checkRewritten(lines[i]);
            continue;
        }
        fuzz::check(header < 0, "one events section", block->toUtf8());
        header = i;
        fuzz::check(match.captured(1).toLongLong() == events.size(), "the events section counts every event",
                    block->toUtf8());
        fuzz::check(match.captured(2).toLongLong() == qMax<qsizetype>(0, events.size() - maxLines),
                    "the events section counts the hidden ones", block->toUtf8());
    }
    fuzz::check((header >= 0) == !events.isEmpty(), "an events section exactly when there are events", block->toUtf8());
    if (header >= 0) {
        const QStringList shown = lines.mid(header + 1);
        fuzz::check(shown == events.mid(qMax<qsizetype>(0, events.size() - maxLines)),
                    "the events section shows the newest events, oldest first", block->toUtf8());
    }
}

// A day file over the trim threshold keeps a marker and then some of its own lines, in order,
// within the trim target. The file: the input a few times over, then long lines of each kind up
// to the threshold (a file of short lines only would make each run slow).
void trimmedDayFile(const QByteArray &input)
{
    if (input.isEmpty()) return;
    const QString folder = fuzz::storeFolder(QStringLiteral("logs"));
    const QString path = folder + QStringLiteral("/2026-12-13.log");
    const SupportLogStore::Limits limits = SupportLogStore::limits(false);
    QByteArray day = input.repeated(1 + quint8(input[0]) % 4);
    const char *const fillers[] = {"vpn_on", "vpn_traffic", "dpi probe", "app_open", "api_error"};
    for (int i = 0; day.size() <= limits.trimAbove; ++i)
        day += "\n2026-12-13 14:00:00 " + QByteArray(fillers[i % 5]) + ' ' + QByteArray(12'000 + i * 1'000, 'x');
    fuzz::writeFile(folder, QStringLiteral("2026-12-13.log"), day);
    platform::ManualClock clock;
    SupportLogStore store({folder, {}, &clock, {}, {}, {}});
    store.trimIfNeeded(path, clock.now(), false);

    const QByteArray marker = SupportLogStore::lineStamp(clock.now()) + " log_trimmed\n";
    const QByteArray trimmed = fuzz::readFile(path);
    fuzz::check(trimmed.startsWith(marker), "a trimmed file starts with its marker", trimmed.left(200));
    fuzz::check(trimmed.size() <= limits.trimTarget + marker.size(), "a trimmed file is within its target",
                QByteArray::number(trimmed.size()));
    QList<QByteArray> kept = trimmed.mid(marker.size()).split('\n');
    fuzz::check(kept.takeLast().isEmpty(), "a trimmed file ends with a line break", trimmed.right(200));
    const QByteArray whole = QUtf8StringView(day).isValidUtf8() ? day : QString::fromUtf8(day).toUtf8();
    const QList<QByteArray> original = whole.split('\n');
    qsizetype at = 0;
    for (const QByteArray &line : std::as_const(kept)) {
        while (at < original.size() && original[at] != line)
            ++at;
        fuzz::check(at < original.size() && !line.isEmpty(), "a trimmed file keeps lines of its own, in order",
                    line.left(200));
        ++at;
    }
}

// Records written with growing pauses (so no rate budget drops one) read back from the day files
// as one line each, in order, whatever the messages hold. Input: records of an event byte, a
// pause byte, a length byte and that many bytes of message; odd event bytes take the message as
// UTF-16, which may hold lone surrogates.
void writtenRecords(const QByteArray &input)
{
    const QString folder = fuzz::storeFolder(QStringLiteral("written"));
    const QString exportFolder = fuzz::storeFolder(QStringLiteral("export"));
    platform::ManualClock clock;
    SupportLogStore store({folder, exportFolder, &clock, {}, {}, {}});
    fuzz::Cursor in(input);
    QStringList expected{QStringLiteral("header")};
    for (int records = 0; records < 16 && !in.atEnd(); ++records) {
        const quint8 kind = in.byte();
        clock.advance(61s + std::chrono::minutes(in.byte() * 11));
        const QByteArray raw = in.take(in.byte());
        QString message = QString::fromUtf8(raw);
        if (kind % 2) {
            message = QString(raw.size() / 2, Qt::Uninitialized);
            std::memcpy(message.data(), raw.constData(), size_t(message.size()) * sizeof(QChar));
        }
        const auto event = LogEvent(kind / 2 % logevent::kCount);
        fuzz::check(store.write(clock.now(), event, message), "a record within its budget is taken");
        const QString escaped = SupportLogStore::escapeMessage(message);
        QString line =
            QString::fromLatin1(SupportLogStore::lineStamp(clock.now())) + QLatin1Char(' ') + logevent::rawValue(event);
        if (!escaped.isEmpty()) line += QLatin1Char(' ') + escaped;
        // The file holds UTF-8: a lone surrogate reads back as U+FFFD. The whole line goes through
        // it, since a text that starts with U+FEFF loses it on the way (a byte order mark to
        // Qt), and a message's own U+FEFF stays where it is in its line.
        expected.append(QString::fromUtf8(line.toUtf8()));
    }
    store.flush();
    const LogSnapshot snapshot = store.buildExport(QStringLiteral("header\n"));
    fuzz::check(snapshot.lines == expected, "every record reads back as its own line, in order",
                snapshot.text.toUtf8());
    fuzz::check(snapshot.file && fuzz::readFile(*snapshot.file) == snapshot.text.toUtf8(),
                "the export file holds the export", snapshot.text.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(data, size, rewrite, diagnosticFolder, trimmedDayFile, writtenRecords);
    return 0;
}
