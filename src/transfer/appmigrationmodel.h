#pragma once

#include "api/models/migrationconfig.h"
#include "transfer/transferservices.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace transfer {

// What the home screen gives the migration sheet: the migration block it was opened with, the
// code the home screen knows, and what the sheet's buttons report back.
struct MigrationSource {
    std::function<std::optional<api::MigrationConfig>()> config;
    // The "code" of the latest main configuration's migration block, else of the block above.
    std::function<std::optional<QString>()> transferCode;
    // Calls `changed` whenever that code may have changed, while `context` lives; the published
    // main configuration is watched when empty.
    std::function<void(QObject *context, std::function<void()> changed)> watchCode;
    std::function<void()> onMigrate;
    std::function<void()> onDismiss;
    // Reloads the main configuration and answers its code; none when there is none yet.
    std::function<QCoro::Task<std::optional<QString>>()> requestCode;
};

// The sheet that leads this application's users to the service's new application: install it,
// copy this device's ID, give it the confirmation code. Progress is kept in three stored flags
// ("migrationStepInstallTapped", "migrationStepIdCopied", "migrationStepCodeCopied"). While no
// code is known the sheet asks for one every `code_poll_sec` seconds (25 when absent, at least 10,
// none below 1). An empty code counts as none.
class AppMigrationModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool previewMode READ previewMode WRITE setPreviewMode NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString installButtonText READ installButtonText NOTIFY changed)
    Q_PROPERTY(QString dismissText READ dismissText NOTIFY changed)
    Q_PROPERTY(QString step1Title READ step1Title NOTIFY changed)
    Q_PROPERTY(QString step2Title READ step2Title NOTIFY changed)
    Q_PROPERTY(QString step3Title READ step3Title NOTIFY changed)
    Q_PROPERTY(QString idCaption READ idCaption NOTIFY changed)
    Q_PROPERTY(QString codeCaption READ codeCaption NOTIFY changed)
    Q_PROPERTY(QString codeHint READ codeHint NOTIFY changed)
    Q_PROPERTY(QString fetchButtonText READ fetchButtonText NOTIFY changed)
    Q_PROPERTY(QString fetchCaption READ fetchCaption NOTIFY changed)
    Q_PROPERTY(QString deviceID READ deviceID NOTIFY changed)
    Q_PROPERTY(bool installTapped READ installTapped NOTIFY changed)
    Q_PROPERTY(bool idCopied READ idCopied NOTIFY changed)
    Q_PROPERTY(bool codeCopied READ codeCopied NOTIFY changed)
    Q_PROPERTY(bool idJustCopied READ idJustCopied NOTIFY changed)
    Q_PROPERTY(bool codeJustCopied READ codeJustCopied NOTIFY changed)
    // What step 3 shows: "code", "fetching", "fetch" or "hint".
    Q_PROPERTY(QString codeState READ codeState NOTIFY changed)
    Q_PROPERTY(QString shownCode READ shownCode NOTIFY changed)

public:
    explicit AppMigrationModel(QObject *parent = nullptr);
    AppMigrationModel(MigrationSource source, TransferServices services, QObject *parent = nullptr);
    ~AppMigrationModel() override;

    // The home screen's source for sheets made by QML.
    static void setSharedSource(MigrationSource source);

    bool previewMode() const { return m_previewMode; }
    void setPreviewMode(bool preview);

    QString title() const;
    QString subtitle() const;
    QString installButtonText() const;
    QString dismissText() const;
    QString step1Title() const;
    QString step2Title() const;
    QString step3Title() const;
    QString idCaption() const;
    QString codeCaption() const;
    QString codeHint() const;
    QString fetchButtonText() const;
    QString fetchCaption() const;
    QString deviceID() const;
    bool installTapped() const;
    bool idCopied() const;
    bool codeCopied() const;
    bool idJustCopied() const { return m_idJustCopied; }
    bool codeJustCopied() const { return m_codeJustCopied; }
    QString codeState() const;
    QString shownCode() const;
    bool canFetchCode() const;
    std::optional<QString> transferCode() const { return m_transferCode; }

    // The polling interval; none when the sheet does not poll.
    static std::optional<qint64> pollIntervalSecs(const std::optional<qint64> &codePollSec);

    Q_INVOKABLE void openNewApp();
    Q_INVOKABLE void copyDeviceID();
    Q_INVOKABLE void copyCode();
    // "Напомнить позже": reports it; the sheet then closes itself.
    Q_INVOKABLE void remindLater();
    Q_INVOKABLE void fetchCode();

signals:
    void changed();

private:
    void takeTransferCode();
    void restartPolling();
    void schedulePoll(quint64 generation);
    void markCopied(const QString &key, bool AppMigrationModel::*transient, const QString &logLine);
    QString configured(const std::optional<QString> api::MigrationConfig::*field, const char *fallback) const;

    MigrationSource m_source;
    TransferServices m_services;
    api::MigrationConfig m_config;
    std::optional<QString> m_transferCode;
    std::optional<QString> m_fetchedCode;
    bool m_previewMode = false;
    bool m_isFetchingCode = false;
    bool m_codeRequestReturnedEmpty = false;
    bool m_idJustCopied = false;
    bool m_codeJustCopied = false;
    quint64 m_pollGeneration = 0;
    quint64 m_pollTimer = 0;
};

} // namespace transfer
