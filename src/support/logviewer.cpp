/*
 * Loads a snapshot of the diagnostic log into the screen's properties and runs the actions on it.
 * Clipboard, overlays, log and desktop are reached through the functions in m_env. load() awaits
 * the snapshot, then apply() stores all of it before emitting loaded(), so bindings see one
 * consistent state; clearing ends in the same load(). The screen can close during any wait, which
 * is why the tasks hold a QPointer and test it before using the viewer.
 */
#include "support/logviewer.h"

#include "diagnostics/analyticsmanager.h"
#include "platform/tasks/cancellation.h"
#include "ui/kit/linkopener.h"
#include "ui/kit/pasteboard.h"
#include "ui/overlay/overlaycenter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <cerrno>

namespace support {

// `header` decides whether the given environment counts: without it the whole environment is
// replaced by the application's, even if other functions were supplied. load() calls `header` and
// `snapshot` unchecked, so a custom environment needs both; the others may be left empty.
LogViewer::LogViewer(LogViewerEnvironment environment, QObject *parent)
    : QObject(parent), m_env(environment.header ? std::move(environment) : applicationEnvironment())
{
}

LogViewerEnvironment LogViewer::applicationEnvironment()
{
    LogViewerEnvironment env;
    env.header = [] { return SupportLog::exportHeader(); };
    env.snapshot = [](QString header) { return SupportLog::exportSnapshot(std::move(header)); };
    env.clearAll = [] { return SupportLog::clearAll(); };
    env.track = [](const QMap<QString, QString> &p) { AnalyticsManager::shared().track(p); };
    env.showToast = [](const ui::OverlayToast &t) { ui::OverlayCenter::shared().show(t); };
    env.presentDialog = [](const ui::OverlayDialog &d) { ui::OverlayCenter::shared().present(d); };
    env.copy = [](const QString &text) { ui::pasteboard::setString(text); };
    // The desktop has no sharing sheet: the file opens in the application the user has for text
    // files, from where it can be sent on. The desktop's opener gets nothing of this program's
    // (no descriptor, no output channel), as a link's does.
    const auto openOnDesktop = [](const QUrl &url) {
        // Full encoding passes spaces and non-ASCII letters in the path as percent escapes.
        ui::LinkOpener::startOpener(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    };
    env.share = openOnDesktop;
    env.reveal = [openOnDesktop](const QUrl &file) {
        // xdg-open cannot point at a single file within a folder, so the folder that holds the
        // file is opened instead.
        openOnDesktop(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
    };
    return env;
}

namespace {

// What the screen says when the export file could not be written, by the write's errno.
QString exportProblemText(int error)
{
    QString reason;
    // A used-up quota and a full disk ask the same of the user, so they share a text, as do the
    // two permission errors. Any other errno gets the general wording.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        reason = QCoreApplication::translate("support", "на диске нет места");
        break;
    case EROFS:
        reason = QCoreApplication::translate("support", "диск доступен только для чтения");
        break;
    case EACCES:
    case EPERM:
        reason = QCoreApplication::translate("support", "нет прав на запись в папку");
        break;
    default:
        reason = QCoreApplication::translate("support", "ошибка записи на диск");
    }
    return QCoreApplication::translate("support",
                                       "Не удалось сохранить файл логов: %1. Поделиться им нельзя, но логи можно "
                                       "скопировать.")
        .arg(reason);
}

} // namespace

QString LogViewer::countText() const
{
    return QCoreApplication::translate("support", "%1 записей · 30 дней").arg(m_entriesCount);
}

void LogViewer::appear()
{
    if (m_env.track) m_env.track({{QStringLiteral("screen"), QStringLiteral("support_logs")}});
    QPointer<LogViewer> self(this);
    platform::startTask(this, [self]() -> QCoro::Task<> {
        if (self) co_await self->load();
    });
}

QCoro::Task<> LogViewer::load()
{
    // The pointer is taken before the task suspends. After co_await `this` may be gone, so the
    // result is dropped if the viewer no longer exists.
    QPointer<LogViewer> self(this);
    const QString header = m_env.header();
    const SupportLog::Snapshot snapshot = co_await m_env.snapshot(header);
    if (self) self->apply(snapshot);
}

void LogViewer::apply(const SupportLog::Snapshot &snapshot)
{
    // The text is kept even when the file could not be written, so copying still works. With no
    // lines it is emptied, which is what showsPlaceholder() looks at.
    m_exportText = snapshot.lines.isEmpty() ? QString() : snapshot.text;
    m_exportFileURL = snapshot.file ? std::optional<QUrl>(QUrl::fromLocalFile(*snapshot.file)) : std::nullopt;
    // A problem is reported only for a missing file with a nonzero error. A snapshot with neither
    // file nor error leaves both the URL and the problem empty.
    m_exportProblem = !snapshot.file && snapshot.fileError != 0 ? exportProblemText(snapshot.fileError) : QString();
    // Two of the snapshot's lines do not count as entries: 12 lines give 10, and fewer than two
    // lines give 0 rather than a negative number.
    m_entriesCount = snapshot.lines.size() < 2 ? 0 : snapshot.lines.size() - 2;
    m_isLoaded = true;
    // Goes up with every load, so a reload that brings the same text can still be noticed.
    ++m_reloadToken;
    emit loaded();
}

void LogViewer::copyLogs()
{
    if (m_env.copy) m_env.copy(m_exportText);
    if (m_env.showToast)
        m_env.showToast(ui::OverlayToast::success(QCoreApplication::translate("support", "Логи скопированы"), false));
}

void LogViewer::shareLogFile()
{
    // There is no URL before the first load or when the snapshot came without a file; the call
    // then does nothing.
    if (m_exportFileURL && m_env.share) m_env.share(*m_exportFileURL);
}

void LogViewer::revealLogFile()
{
    if (m_exportFileURL && m_env.reveal) m_env.reveal(*m_exportFileURL);
}

void LogViewer::confirmClear()
{
    // The answer may come after the screen has gone: what the user confirmed still happens.
    QPointer<LogViewer> self(this);
    // The button's action owns this copy, because m_env is destroyed together with the viewer.
    const LogViewerEnvironment env = m_env;
    ui::OverlayDialog d;
    d.id = QStringLiteral("support_log_clear");
    d.title = QCoreApplication::translate("support", "Очистить логи?");
    d.message = QCoreApplication::translate("support", "Все записи за 30 дней будут удалены. Действие необратимо.");
    d.buttons = {
        ui::OverlayDialogButton(QCoreApplication::translate("support", "Очистить"), ui::OverlayDialogRole::Destructive,
                                [self, env] { clear(self, env); }),
        ui::OverlayDialogButton(QCoreApplication::translate("support", "Отмена"), ui::OverlayDialogRole::Cancel)};
    if (m_env.presentDialog) m_env.presentDialog(d);
}

void LogViewer::clearLogs()
{
    // Clears at once, without the question that confirmClear() asks first.
    clear(this, m_env);
}

void LogViewer::clear(QPointer<LogViewer> viewer, const LogViewerEnvironment &env)
{
    // The clear, and the toast that reports it, run to their end whether or not the screen is
    // closed meanwhile; only the reload needs the screen.
    auto clearAll = env.clearAll;
    // Both functions are copied out of `env`, a reference that may not outlive this call, while
    // the task runs on after it.
    auto showToast = env.showToast;
    platform::startTask(nullptr, [viewer, clearAll, showToast]() -> QCoro::Task<> {
        if (clearAll) co_await clearAll();
        // The reload is awaited before the toast, so an open screen already shows the log as read
        // after the clear when the message appears. The viewer is tested here, since it may have
        // gone during the clear.
        if (viewer) co_await viewer->load();
        if (showToast)
            showToast(ui::OverlayToast::success(QCoreApplication::translate("support", "Логи очищены"), true));
    });
}

} // namespace support
