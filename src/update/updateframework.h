#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace update {

// The software-update component as the updater drives it: it reads the update feed, downloads,
// verifies and unpacks the update, and installs it, reporting every step to a user driver and
// asking a delegate for the feed and the relaunch. Main thread.

// The component's own error domain and codes. Other components' errors keep their own domain.
inline constexpr auto kUpdateErrorDomain = "VelmoraUpdateErrorDomain";
namespace UpdateErrorCode {
inline constexpr int Internal = 0;
inline constexpr int Signing = 4;                // no usable signing key in this build
inline constexpr int NoUpdate = 1001;            // the feed has nothing newer
inline constexpr int FeedFailed = 1002;          // the feed could not be loaded or read
inline constexpr int LocationNotWritable = 1003; // the program folder cannot be replaced by this user
inline constexpr int LocationUnsupported = 1005; // the program does not run from an install folder
inline constexpr int DownloadFailed = 2001;
inline constexpr int ExtractionFailed = 3001;
inline constexpr int SignatureFailed = 3002;
inline constexpr int InstallFailed = 4005;
inline constexpr int InstallCancelled = 4007;
inline constexpr int InstallAborted = 4008;
} // namespace UpdateErrorCode

struct UpdateError {
    QString domain = QString::fromLatin1(kUpdateErrorDomain);
    int code = UpdateErrorCode::Internal;
    QString message;

    bool isUpdateError(int c) const { return domain == QLatin1String(kUpdateErrorDomain) && code == c; }
    static UpdateError make(int code, QString message = {})
    {
        return {QString::fromLatin1(kUpdateErrorDomain), code, std::move(message)};
    }
};

// One entry of the feed.
struct FeedItem {
    QString version;                    // the build version the feed is ordered by ("3.1.0")
    QString displayVersion;             // shown to the user
    std::optional<QString> description; // HTML release notes
    QString channel;                    // empty: the default channel
    bool informationOnly = false;
    QUrl archiveUrl;
    std::uint64_t length = 0;
};

enum class UpdateStage { NotDownloaded, Downloaded, Installing };
enum class UpdateChoice { Skip, Install, Dismiss };
enum class CheckKind { UserInitiated, Background, Other };

// The reports the component makes about the steps of a check, download and installation.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual void beginUserInitiatedCheck(std::function<void()> cancel) = 0;
    virtual void presentFoundUpdate(const FeedItem &item, UpdateStage stage,
                                    std::function<void(UpdateChoice)> reply) = 0;
    virtual void applyReleaseNotes(const QByteArray &data) = 0;
    virtual void handleNoUpdateFound(const UpdateError &error, std::function<void()> acknowledge) = 0;
    virtual void handleUpdaterError(const UpdateError &error, std::function<void()> acknowledge) = 0;
    virtual void beginDownload(std::function<void()> cancel) = 0;
    virtual void setExpectedLength(std::uint64_t bytes) = 0;
    virtual void addReceivedBytes(std::uint64_t bytes) = 0;
    virtual void beginExtraction() = 0;
    virtual void setExtractionProgress(double fraction) = 0;
    virtual void readyToInstall(std::function<void(UpdateChoice)> reply) = 0;
    virtual void beginInstalling(bool applicationTerminated, std::function<void()> retryTerminating) = 0;
    virtual void dismissInstallation() = 0;
};

// What the component asks of the application.
class UpdateDelegate {
public:
    virtual ~UpdateDelegate() = default;
    virtual QString feedURLString() = 0;
    virtual QSet<QString> allowedChannels() = 0;
    // Answers whether the relaunch waits; when it does, the application calls `relaunch` once.
    virtual bool shouldPostponeRelaunch(const FeedItem &item, std::function<void()> relaunch) = 0;
    virtual void handleUpdateCycleFinished(CheckKind check, const std::optional<UpdateError> &error) = 0;
};

class UpdateFramework : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setClients(UpdateUserDriver *driver, UpdateDelegate *delegate) = 0;
    // Starts the component; false (with the reason) when it cannot run in this installation.
    virtual bool start(QString *error = nullptr) = 0;
    // Whether a check may be started now (none is running).
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;

signals:
    void canCheckForUpdatesChanged();
};

} // namespace update
