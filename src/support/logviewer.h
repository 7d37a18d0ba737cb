#pragma once

#include "diagnostics/supportlog.h"
#include "ui/overlay/overlaydialog.h"
#include "ui/overlay/overlaytoast.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace support {

struct LogViewerEnvironment {
    std::function<QString()> header;
    std::function<QCoro::Task<SupportLog::Snapshot>(QString)> snapshot;
    std::function<QCoro::Task<>()> clearAll;
    std::function<void(const QMap<QString, QString> &)> track;
    std::function<void(const ui::OverlayToast &)> showToast;
    std::function<void(const ui::OverlayDialog &)> presentDialog;
    std::function<void(const QString &)> copy;
    std::function<void(const QUrl &)> share;
    std::function<void(const QUrl &)> reveal;
};

// The log viewer: the diagnostic log as support receives it, its line count, and copy, share,
// show-in-folder and clear. Built anew each time the screen is shown. Main thread only.
class LogViewer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString exportText READ exportText NOTIFY loaded)
    Q_PROPERTY(bool hasExportFile READ hasExportFile NOTIFY loaded)
    // Why the export file could not be made (so there is nothing to share or show in its folder),
    // for the screen; empty when it was made.
    Q_PROPERTY(QString exportProblem READ exportProblem NOTIFY loaded)
    Q_PROPERTY(qint64 entriesCount READ entriesCount NOTIFY loaded)
    Q_PROPERTY(QString countText READ countText NOTIFY loaded)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY loaded)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY loaded)
    // A double for QML, whose tools know no 64-bit integer; exact far beyond any count of loads.
    Q_PROPERTY(double reloadToken READ reloadToken NOTIFY loaded)
public:
    explicit LogViewer(LogViewerEnvironment environment = {}, QObject *parent = nullptr);
    // The environment of the running application: the diagnostic log, the overlay presenter,
    // the clipboard and the desktop's opener.
    static LogViewerEnvironment applicationEnvironment();

    QString exportText() const { return m_exportText; }
    std::optional<QUrl> exportFileURL() const { return m_exportFileURL; }
    bool hasExportFile() const { return m_exportFileURL.has_value(); }
    QString exportProblem() const { return m_exportProblem; }
    qint64 entriesCount() const { return m_entriesCount; }
    QString countText() const;
    bool isLoaded() const { return m_isLoaded; }
    bool showsPlaceholder() const { return m_isLoaded && m_exportText.isEmpty(); }
    qint64 reloadToken() const { return m_reloadToken; }

    // Reports the screen and loads the log once.
    Q_INVOKABLE void appear();
    QCoro::Task<> load();
    Q_INVOKABLE void copyLogs();
    Q_INVOKABLE void shareLogFile();
    Q_INVOKABLE void revealLogFile();
    Q_INVOKABLE void confirmClear();
    Q_INVOKABLE void clearLogs();

signals:
    void loaded();

private:
    void apply(const SupportLog::Snapshot &snapshot);
    // Clears the log through `env`, reloads `viewer` while it lives, and reports the clear.
    static void clear(QPointer<LogViewer> viewer, const LogViewerEnvironment &env);

    LogViewerEnvironment m_env;
    QString m_exportText;
    std::optional<QUrl> m_exportFileURL;
    QString m_exportProblem;
    qint64 m_entriesCount = 0;
    bool m_isLoaded = false;
    qint64 m_reloadToken = 0;
};

} // namespace support
