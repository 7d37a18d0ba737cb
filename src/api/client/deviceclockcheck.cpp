/*
 * Judges the device clock by comparing a server's Date header with the middle of the request, or
 * by certificate date errors, and opens the desktop's time settings. Both observe() overloads end
 * in apply(), which changes m_wrong on the object's own thread and emits only on a change. A
 * missing or unreadable date leaves the flag alone, and a certificate error can only set it, so
 * clearing it takes a readable date close to the device's time.
 */
#include "api/client/deviceclockcheck.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QThread>
#include <QTimeZone>

#include <cmath>

namespace api {

namespace {

// Tries the commands in order of preference; each needs at least the program name. Success means
// only that the program started, not that it showed the wanted panel.
bool startFirst(const QList<QStringList> &commands)
{
    for (const QStringList &cmd : commands)
        if (QProcess::startDetached(cmd.first(), cmd.mid(1))) return true;
    return false;
}

bool openDesktopDateTimePanel()
{
    return startFirst({{QStringLiteral("gnome-control-center"), QStringLiteral("datetime")},
                       {QStringLiteral("kcmshell6"), QStringLiteral("kcm_clock")},
                       {QStringLiteral("kcmshell5"), QStringLiteral("clock")}});
}

bool openDesktopSettings()
{
    return startFirst({{QStringLiteral("gnome-control-center")}, {QStringLiteral("systemsettings")}});
}

// Offset in seconds of a zone name: GMT, UTC, UT, GMT+h[:mm] / GMT+hhmm, or +hhmm.
std::optional<int> zoneOffset(QString zone)
{
    if (zone == QLatin1String("GMT") || zone == QLatin1String("UTC") || zone == QLatin1String("UT") ||
        zone == QLatin1String("Z"))
        return 0;
    // Leaves the bare offset: "GMT+0530" becomes "+0530".
    for (const char *prefix : {"GMT", "UTC"})
        if (zone.startsWith(QLatin1String(prefix))) zone = zone.mid(3);
    if (zone.size() < 2 || (zone[0] != QLatin1Char('+') && zone[0] != QLatin1Char('-'))) return std::nullopt;
    const int sign = zone[0] == QLatin1Char('-') ? -1 : 1;
    QString digits = zone.mid(1).remove(QLatin1Char(':'));
    bool ok = false;
    int hours = 0, minutes = 0;
    // One or two digits are whole hours, so "+2" gives 7200; four are hours and minutes, so
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800.
    if (digits.size() <= 2) {
        hours = digits.toInt(&ok);
    } else if (digits.size() == 4) {
        hours = digits.left(2).toInt(&ok);
        if (ok) minutes = digits.mid(2).toInt(&ok);
    }
    if (!ok || hours > 23 || minutes > 59) return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

} // namespace

DeviceClockCheck::DeviceClockCheck(Opener openPanel, Opener openSettingsApp, QObject *parent)
    : QObject(parent), m_openPanel(openPanel ? std::move(openPanel) : Opener(openDesktopDateTimePanel)),
      m_openSettingsApp(openSettingsApp ? std::move(openSettingsApp) : Opener(openDesktopSettings))
{
}

DeviceClockCheck &DeviceClockCheck::shared()
{
    // Never deleted. The object belongs to the thread that first calls shared(), and changes from
    // other threads are queued to that thread's event loop.
    static auto *instance = new DeviceClockCheck();
    return *instance;
}

QDateTime DeviceClockCheck::parseHttpDate(const QString &text)
{
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
    if (space < 0) return {};
    const auto offset = zoneOffset(text.mid(space + 1));
    if (!offset) return {};
    // The C locale reads the English day and month names whatever the user's language is.
    QDateTime local = QLocale::c().toDateTime(text.left(space), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!local.isValid()) return {};
    // Keeps the clock digits and only relabels them as UTC; the offset is then taken off.
    // "12:00:00 +0200" becomes 12:00 UTC minus 7200 s, that is 10:00 UTC.
    local.setTimeSpec(Qt::UTC);
    return local.addSecs(-*offset);
}

void DeviceClockCheck::observe(const std::optional<QString> &dateHeader, const QDateTime &start, const QDateTime &end)
{
    if (!dateHeader) return;
    QString text = *dateHeader;
    while (!text.isEmpty() && (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    const QDateTime server = parseHttpDate(text);
    if (!server.isValid()) return;
    const double startMs = double(start.toMSecsSinceEpoch());
    // The server is taken to have stamped its date halfway through. For a request from 10:00:00 to
    // 10:00:04 the midpoint is 10:00:02, so a date of 10:01:03 is 61 s off and counts as wrong.
    const double midpointMs = startMs + (double(end.toMSecsSinceEpoch()) - startMs) * 0.5;
    // Truncation drops part seconds towards zero, so 59.9 s in either direction stays under the
    // threshold.
    const double offset = std::trunc((double(server.toMSecsSinceEpoch()) - midpointMs) / 1000.0);
    apply(std::fabs(offset) >= double(kThresholdSeconds));
}

void DeviceClockCheck::observe(const platform::http::Error &error)
{
    using namespace platform::http;
    if (error.is(UrlError::ServerCertificateNotYetValid) || error.is(UrlError::ServerCertificateHasBadDate))
        apply(true);
}

void DeviceClockCheck::apply(bool wrong)
{
    auto assign = [this, wrong] {
        // Compared inside the lambda, so a queued change is checked against the flag as it is when
        // it runs, not when it was posted.
        if (m_wrong == wrong) return;
        m_wrong = wrong;
        emit wrongChanged(wrong);
    };
    if (QThread::currentThread() == thread())
        assign();
    else
        QMetaObject::invokeMethod(this, assign, Qt::QueuedConnection);
}

void DeviceClockCheck::openDateTimeSettings()
{
    if (!m_openPanel()) m_openSettingsApp();
}

} // namespace api
