#pragma once

#include "api/models/endpointresponses.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"

#include <QMap>
#include <QObject>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <qcorotask.h>

namespace update {

class AppUpdater;

struct AppVersionCheckerEnvironment {
    // The "check_app_version" request; throws api::APIError or the transport's error.
    std::function<QCoro::Task<api::AppVersionResponse>()> checkAppVersion;
    std::function<QString()> mainDomain;
    AppUpdater *updater = nullptr;
    platform::KeyValueStore *defaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    // A line of the "update_gate" category in the diagnostic log.
    std::function<void(const QString &)> log;
    std::function<void(const QMap<QString, QString> &)> track;
    std::function<void(const QUrl &)> openUrl;
};

// Asks the service how urgently this build should be updated and publishes at most one prompt:
// the blocking update screen, the soft full-window screen or the update dialog. Cooldowns earned by
// putting a prompt off are kept in the standard defaults. Main thread.
class AppVersionChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showUpdateAlert READ showUpdateAlert NOTIFY promptChanged)
    Q_PROPERTY(QString updateTitle READ updateTitle NOTIFY promptChanged)
    Q_PROPERTY(QString updateMessage READ updateMessage NOTIFY promptChanged)
    Q_PROPERTY(QString updateLink READ updateLink NOTIFY promptChanged)
    Q_PROPERTY(QString updateWebLink READ updateWebLink NOTIFY promptChanged)
    Q_PROPERTY(QString updateMainButton READ updateMainButton NOTIFY promptChanged)
    Q_PROPERTY(QString updateLaterButton READ updateLaterButton NOTIFY promptChanged)
    Q_PROPERTY(QString updateTextAfterButton READ updateTextAfterButton NOTIFY promptChanged)
    Q_PROPERTY(bool isForceUpdate READ isForceUpdate NOTIFY promptChanged)
    Q_PROPERTY(bool isSoftScreen READ isSoftScreen NOTIFY promptChanged)
public:
    using Environment = AppVersionCheckerEnvironment;

    static inline constexpr double kMinCheckInterval = 30;
    static inline constexpr int kMaxRetries = 3;
    static inline constexpr double kDefaultCooldown = 172800;
    static inline constexpr auto kOntimeLastShownKey = "ontimeUpdateLastShown";
    static inline constexpr auto kOntimeHashKeyPrefix = "ontimeHashLastShown_";
    static inline constexpr auto kSoftScreenCooldownUntilKey = "softScreenUpdateCooldownUntil";
    static inline constexpr auto kWinNormalCooldownUntilKey = "winNormalUpdateCooldownUntil";

    explicit AppVersionChecker(Environment env, QObject *parent = nullptr);
    ~AppVersionChecker() override;

    static AppVersionChecker &shared();
    static void setShared(AppVersionChecker *checker);
    static bool hasShared();

    bool showUpdateAlert() const { return m_showUpdateAlert; }
    QString updateTitle() const { return m_updateTitle; }
    QString updateMessage() const { return m_updateMessage; }
    QString updateLink() const { return m_updateLink; }
    QString updateWebLink() const { return m_updateWebLink; }
    QString updateMainButton() const { return m_updateMainButton; }
    QString updateLaterButton() const { return m_updateLaterButton; }
    QString updateTextAfterButton() const { return m_updateTextAfterButton; }
    bool isForceUpdate() const { return m_isForceUpdate; }
    bool isSoftScreen() const { return m_isSoftScreen; }

    // Starts a check unless one runs or the last one started less than 30 s ago.
    Q_INVOKABLE void checkVersion();
    // The user put the prompt off.
    Q_INVOKABLE void startCooldown();
    // The update button of every prompt.
    Q_INVOKABLE void updateButtonTapped();
    // The log lines of the soft screen's buttons.
    Q_INVOKABLE void logGate(const QString &line);

    void handleVersionResponse(const api::AppVersionResponse &response);
    void handleInAppUpdate(const api::AppVersionResponse::UpdateInfo &info, const QString &mode);
    bool isOntimeCooldownActive() const;
    bool isOntimeHashCooldownActive(const QString &hash) const;
    static QString ontimeHash(const QString &title, const QString &message, const QString &link);
    static QString normalizedWebLink(const std::optional<QString> &link);
    // The direct update's package address: an https address with a host, trimmed; empty for any
    // other text, so that the offer falls back to its web page (the package is code to install).
    static QString packageAddress(const std::optional<QString> &address);

    // For tests.
    bool isChecking() const { return m_isChecking; }
    int retryCount() const { return m_retryCount; }
    QString currentUpdateType() const { return m_currentUpdateType; }
    bool winContract() const { return m_winContract; }
    bool winInAppUpdate() const { return m_winInAppUpdate; }
    QString winMsiURL() const { return m_winMsiURL; }

signals:
    void promptChanged();

private:
    QCoro::Task<> performVersionCheck();
    // True when a retry follows.
    bool handleCheckFailure(const QMap<QString, QString> &event);
    void track(const QMap<QString, QString> &event);
    void log(const QString &line);
    double nowSecs() const;
    bool dateCooldownActive(const QString &key) const;
    platform::KeyValueStore &defaults() const;
    void clearUpdaterOffer();

    Environment m_env;
    bool m_showUpdateAlert = false;
    QString m_updateTitle;
    QString m_updateMessage;
    QString m_updateLink;
    QString m_updateWebLink;
    QString m_updateMainButton;
    QString m_updateLaterButton;
    QString m_updateTextAfterButton;
    bool m_isForceUpdate = false;
    bool m_isSoftScreen = false;

    bool m_isChecking = false;
    int m_retryCount = 0;
    std::optional<std::chrono::nanoseconds> m_lastCheckTime;
    QString m_currentUpdateType;
    QString m_currentOntimeHash;
    std::optional<double> m_currentCooldownHours;
    bool m_winInAppUpdate = false;
    QString m_winMsiURL;
    bool m_winContract = false;
};

} // namespace update
