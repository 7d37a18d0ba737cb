#pragma once

#include "platform/clock/clock.h"
#include "platform/http/transport.h"
#include "platform/queue/serialqueue.h"
#include "platform/tasks/cancellation.h"
#include "update/appupdatestate.h"
#include "update/updateframework.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

namespace update {

// What the updater needs from the rest of the application. Absent hooks do nothing.
struct AppUpdaterEnvironment {
    UpdateFramework *framework = nullptr;
    // The built-in feed and the service's main domain (the mirror feed is built from it).
    QString builtInFeedUrl;
    std::function<QString()> mainDomain;
    // Only its existence counts: a file or folder there allows the beta channel.
    QString betaMarkerPath;
    // Whether the tunnel is connecting or connected (the install asks first then).
    std::function<bool()> vpnUp;
    // Presents the confirmation "app_update_confirm"; its confirm button runs the action.
    std::function<void(std::function<void()> onConfirm)> confirmInstall;
    // A toast: the text and whether it reports an error.
    std::function<void(const QString &text, bool error)> toast;
    // Delivers pending tunnel extras before the relaunch.
    std::function<QCoro::Task<>()> pushTunnelExtras;
    std::function<void(const QUrl &url)> openUrl;
    std::function<void()> activate;

    // The direct archive update: the download, the folder it lands in, the installer (run on
    // `installQueue`, it returns none on success or the user text of the failure) and the restart.
    platform::http::Transport *transport = nullptr;
    QString downloadFolder;
    platform::SerialQueue *installQueue = nullptr;
    std::function<std::optional<QString>(const QString &archivePath)> installArchive;
    // The user text when this copy never takes an update of its own (the package manager brings
    // them): an update asked for says so instead of downloading.
    std::function<std::optional<QString>()> packageManaged;
    std::function<void()> relaunch;
    platform::Scheduler *scheduler = nullptr;
};

// The one updater: it drives the software-update component and carries the direct archive update.
// Every change of the update status is a new `state`. Main thread.
class AppUpdater : public QObject, public UpdateUserDriver, public UpdateDelegate {
    Q_OBJECT
    Q_PROPERTY(QString stateLabel READ stateLabel NOTIFY stateChanged)
public:
    using Environment = AppUpdaterEnvironment;

    explicit AppUpdater(Environment env, QObject *parent = nullptr);
    ~AppUpdater() override;

    static AppUpdater &shared();
    static void setShared(AppUpdater *updater);
    static bool hasShared();

    const AppUpdateState &state() const { return m_state; }
    const std::optional<QString> &releaseNotes() const { return m_releaseNotes; }
    bool canCheck() const { return m_canCheck; }
    const std::optional<QString> &postponedVersion() const { return m_postponedVersion; }
    bool hasUpdateActivity() const { return m_state.hasUpdateActivity(); }
    QString stateLabel() const { return m_state.shortLabel(); }

    void start();

    // Feed and channels.
    QString feedURLString() override;
    std::optional<QString> mirrorFeedURL() const;
    QSet<QString> allowedChannels() override;
    static QString plainTextReleaseNotes(const QString &html);
    static QString userMessage(const UpdateError &error);
    static bool isConnectivityError(const UpdateError &error);

    // User actions.
    void checkForUpdates();
    void installAvailableUpdate();
    void installNow();
    void installMandatoryUpdate();
    void postponeUpdate();
    void dismissFailure();
    void retryUpdate();
    // Cancels the update component's running download, once; nothing without one.
    void cancelDownload();
    // The update banners' first button: starts the offered update, installs the ready one or tries
    // a failed one again; nothing in other states.
    void bannerAction();

    // The direct archive update.
    void configureMsiUpdate(const QString &version, const QString &title, const QString &message, const QString &button,
                            bool dismissible, const QString &url, const QString &webLink,
                            std::function<void()> onDismiss);
    void clearMsiUpdate();
    void dismissAvailableUpdate();
    bool isMsiUpdateAvailable() const { return m_msiURL.has_value() || !m_msiWebLink.isEmpty(); }
    void startMsiUpdate();
    void openMsiWebLink();
    static std::optional<QUrl> normalizedWebURL(const QString &text);
    void startMsiDownload(const QUrl &url);
    void updateMsiProgress(qint64 written, qint64 expected);
    void beginMsiInstall(const QString &path);
    void finishMsiInstall(const std::optional<QString> &error);

    // Reports of the update component.
    void beginUserInitiatedCheck(std::function<void()> cancel) override;
    void presentFoundUpdate(const FeedItem &item, UpdateStage stage, std::function<void(UpdateChoice)> reply) override;
    void applyReleaseNotes(const QByteArray &data) override;
    void handleNoUpdateFound(const UpdateError &error, std::function<void()> acknowledge) override;
    void handleUpdaterError(const UpdateError &error, std::function<void()> acknowledge) override;
    void beginDownload(std::function<void()> cancel) override;
    void setExpectedLength(std::uint64_t bytes) override;
    void addReceivedBytes(std::uint64_t bytes) override;
    void beginExtraction() override;
    void setExtractionProgress(double fraction) override;
    void readyToInstall(std::function<void(UpdateChoice)> reply) override;
    void beginInstalling(bool applicationTerminated, std::function<void()> retryTerminating) override;
    void dismissInstallation() override;
    bool shouldPostponeRelaunch(const FeedItem &item, std::function<void()> relaunch) override;
    void handleUpdateCycleFinished(CheckKind check, const std::optional<UpdateError> &error) override;

    // For tests and the tray.
    QString pendingVersion() const { return m_pendingVersion; }
    bool isManualCheck() const { return m_manualCheck; }
    bool autoInstallWhenReady() const { return m_autoInstallWhenReady; }
    bool hasInstallReply() const { return bool(m_installReply); }
    std::optional<QUrl> msiURL() const { return m_msiURL; }
    QString msiWebLink() const { return m_msiWebLink; }
    bool isDirectUpdateRunning() const { return m_directRunning; }

signals:
    void stateChanged();
    void releaseNotesChanged();
    void canCheckChanged();
    void postponedVersionChanged();

private:
    std::optional<QString> packageManagedText() const;
    void setState(AppUpdateState state);
    void setPostponedVersion(std::optional<QString> version);
    void setCanCheck(bool can);
    void installIfRequested();
    void later(platform::Duration delay, std::function<void()> fn);
    void failDirect(const QString &text);
    QCoro::Task<> runDownload(QUrl url, quint64 generation);

    Environment m_env;
    AppUpdateState m_state;
    std::optional<QString> m_releaseNotes;
    bool m_canCheck = false;
    std::optional<QString> m_postponedVersion;

    std::function<void(UpdateChoice)> m_installReply;
    std::function<void()> m_downloadCancel;
    std::function<void()> m_checkCancel;
    QString m_pendingVersion;
    bool m_manualCheck = false;
    bool m_autoInstallWhenReady = false;
    bool m_useMirrorForNextCheck = false;
    bool m_mirrorRetryInFlight = false;

    std::optional<QUrl> m_msiURL;
    QString m_msiVersion;
    QString m_msiWebLink;
    std::function<void()> m_onAvailableDismissed;
    bool m_directRunning = false;
    quint64 m_downloadGeneration = 0;
    platform::CancellationSource m_downloadCancelSource;
};

} // namespace update
