#pragma once

#include "platform/http/transport.h"
#include "platform/queue/serialqueue.h"
#include "update/archiveinstaller.h"
#include "update/updateframework.h"

#include <QPointer>

#include <optional>

namespace update {

// The update component of this platform: it reads the update feed (RSS with one item per
// release), picks the newest release of an allowed channel that is newer than the running
// program, downloads its signed package over https, checks and unpacks it on a worker thread, and
// swaps the program folder when the user agrees. Main thread; the worker only runs the installer.
//
// Feed item: <item> with <velmora:version> (ordered as dot-separated numbers),
// <velmora:displayVersion> (optional, shown), <velmora:channel> (optional), <velmora:informationOnly/>
// (optional), <description> (HTML release notes) and <enclosure url="https://..." length="..."/>.
class FeedUpdater : public UpdateFramework {
    Q_OBJECT
public:
    struct Options {
        platform::http::Transport *transport = nullptr;
        QString currentVersion;
        QString downloadFolder;
        ArchiveInstaller::Options installer;
        platform::SerialQueue *worker = nullptr;
        bool automaticChecks = true;
        // Starts the new program and ends this one.
        std::function<void()> relaunch;
        // Ends this process (the retry of a relaunch that did not end it).
        std::function<void()> terminate;
    };

    explicit FeedUpdater(Options options, QObject *parent = nullptr);
    ~FeedUpdater() override;

    void setClients(UpdateUserDriver *driver, UpdateDelegate *delegate) override;
    bool start(QString *error = nullptr) override;
    bool canCheckForUpdates() const override;
    bool automaticallyChecksForUpdates() const override { return m_options.automaticChecks; }
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;

    // The feed's items, in order; none when it is not a feed.
    static std::optional<QList<FeedItem>> parseFeed(const QByteArray &xml);
    // Negative, zero or positive as `a` is older, the same or newer than `b`.
    static int compareVersions(const QString &a, const QString &b);
    // The newest item newer than `current` among the allowed channels, if any.
    static std::optional<FeedItem> newestItem(const QList<FeedItem> &items, const QString &current,
                                              const QSet<QString> &channels);

private:
    void runCycle(CheckKind kind);
    QCoro::Task<> checkFeed(CheckKind kind);
    QCoro::Task<> download(FeedItem item, CheckKind kind);
    void unpack(FeedItem item, QString path, CheckKind kind);
    void askToInstall(FeedItem item, CheckKind kind);
    void install(FeedItem item, CheckKind kind);
    void fail(CheckKind kind, const UpdateError &error);
    void finish(CheckKind kind, const std::optional<UpdateError> &error);
    void setBusy(bool busy);

    Options m_options;
    UpdateUserDriver *m_driver = nullptr;
    UpdateDelegate *m_delegate = nullptr;
    bool m_started = false;
    bool m_busy = false;
    // The release unpacked and waiting for the user's go-ahead.
    std::optional<FeedItem> m_staged;
    platform::CancellationSource m_cancel;
};

} // namespace update
