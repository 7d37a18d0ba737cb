#pragma once

#include "transfer/transferoutcomes.h"
#include "transfer/transferservices.h"
#include "transfer/transfertypes.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace transfer {

// The subscription transfer sheet: a new device takes over the subscription of an old one by the
// old device's 36-character ID and a five-digit one-time code; a device with its own subscription
// is shown its ID instead. One controller per sheet; the stored pending transfer
// ("transferPendingID", "transferCodeDeadlineTs") carries a requested code across sheets and
// restarts. Everything runs on the main thread; the two requests run as tasks that finish even
// when the sheet is gone (the stored pending transfer and the reload still follow their answer).
//
// Countdowns are recomputed from `now`, which moves once a second.
class TransferController : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    // The screen's step: the page it shows.
    enum class TransferStep { Success, HasSubscription, EnterID, EnterCode, Failure };
    Q_ENUM(TransferStep)
    using Step = TransferStep;

private:
    Q_PROPERTY(TransferStep step READ step NOTIFY changed)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    // The ID step.
    Q_PROPERTY(QString inputID READ inputID WRITE setInputID NOTIFY changed)
    Q_PROPERTY(int idLength READ idLength NOTIFY changed)
    Q_PROPERTY(bool canRequest READ canRequest NOTIFY changed)
    Q_PROPERTY(bool isRequestingCode READ isRequestingCode NOTIFY changed)
    Q_PROPERTY(QString requestButtonTitle READ requestButtonTitle NOTIFY changed)
    Q_PROPERTY(bool idFieldFocused READ idFieldFocused WRITE setIdFieldFocused NOTIFY changed)
    // The code step.
    Q_PROPERTY(QString codeInput READ codeInput NOTIFY changed)
    Q_PROPERTY(bool codeFieldFocused READ codeFieldFocused WRITE setCodeFieldFocused NOTIFY changed)
    Q_PROPERTY(bool isTransferring READ isTransferring NOTIFY changed)
    Q_PROPERTY(bool showErrorFlash READ showErrorFlash NOTIFY changed)
    Q_PROPERTY(int shakeTrigger READ shakeTrigger NOTIFY changed)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusEmphasized READ statusEmphasized NOTIFY changed)
    Q_PROPERTY(bool codeExpired READ codeExpired NOTIFY changed)
    Q_PROPERTY(QString actionTitle READ actionTitle NOTIFY changed)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY changed)
    Q_PROPERTY(bool actionLoading READ actionLoading NOTIFY changed)
    Q_PROPERTY(QString resendText READ resendText NOTIFY changed)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY changed)
    Q_PROPERTY(bool changeIDEnabled READ changeIDEnabled NOTIFY changed)
    // The failure page.
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString errorIcon READ errorIcon NOTIFY changed)
    Q_PROPERTY(QString failureTone READ failureTone NOTIFY changed)
    Q_PROPERTY(QString failureWaitText READ failureWaitText NOTIFY changed)
    Q_PROPERTY(bool retryVisible READ retryVisible NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    Q_PROPERTY(QString retryTitle READ retryTitle NOTIFY changed)
    // The success page ("" when the service named no end date).
    Q_PROPERTY(QString successDateText READ successDateText NOTIFY changed)
    // The step of a device with its own subscription.
    Q_PROPERTY(QString subscriptionBlockedText READ subscriptionBlockedText NOTIFY changed)
    Q_PROPERTY(QString deviceIDText READ deviceIDText NOTIFY changed)

public:
    explicit TransferController(QObject *parent = nullptr);
    explicit TransferController(TransferServices services, QObject *parent = nullptr);
    ~TransferController() override;

    Step step() const { return m_step; }
    QString headerTitle() const;

    QString inputID() const { return m_inputID; }
    void setInputID(const QString &text);
    int idLength() const;
    bool canRequest() const;
    bool isRequestingCode() const { return m_isRequestingCode; }
    QString requestButtonTitle() const;
    bool idFieldFocused() const { return m_idFieldFocused; }
    void setIdFieldFocused(bool focused);

    QString codeInput() const { return m_codeInput; }
    bool codeFieldFocused() const { return m_codeFieldFocused; }
    void setCodeFieldFocused(bool focused);
    bool isTransferring() const { return m_isTransferring; }
    bool showErrorFlash() const { return m_showErrorFlash; }
    int shakeTrigger() const { return m_shakeTrigger; }
    std::optional<qint64> wrongCodeAttempts() const { return m_wrongCodeAttempts; }
    std::optional<QString> codeNotice() const { return m_codeNotice; }
    std::optional<QDateTime> codeDeadline() const { return m_codeDeadline; }
    std::optional<QDateTime> blockedUntil() const { return m_blockedUntil; }
    std::optional<QDateTime> resendAvailableAt() const { return m_resendAvailableAt; }
    QString savedVendorID() const { return m_savedVendorID; }
    QString statusTone() const;
    QString statusIcon() const;
    QString statusText() const;
    bool statusEmphasized() const;
    bool codeExpired() const;
    bool isBlocked() const;
    bool canSubmit() const;
    QString actionTitle() const;
    bool actionEnabled() const;
    bool actionLoading() const;
    QString resendText() const;
    bool resendEnabled() const;
    bool changeIDEnabled() const { return !m_isRequestingCode && !m_isTransferring; }

    const TransferErrorInfo &errorInfo() const { return m_errorInfo; }
    QString errorTitle() const { return m_errorInfo.title; }
    QString errorMessage() const { return m_errorInfo.message; }
    QString errorIcon() const { return m_errorInfo.icon; }
    QString failureTone() const;
    QString failureWaitText() const;
    bool retryVisible() const { return m_errorInfo.retry != TransferRetry::None; }
    bool retryEnabled() const;
    QString retryTitle() const { return m_errorInfo.retryTitle; }

    QString successDateText() const { return m_successDateText; }
    std::optional<QString> subscriptionUntilText() const { return m_subscriptionUntilText; }
    QString subscriptionBlockedText() const;
    QString deviceIDText() const;

    // Run each time the sheet comes into view.
    Q_INVOKABLE void handleAppear();
    // The ID step: the request button and the Return key, the paste-or-clear button.
    Q_INVOKABLE void submitID();
    Q_INVOKABLE void pasteOrClearID();
    // Starts a code request for `id` unless one is running or the ID is not 36 characters long.
    Q_INVOKABLE void startCodeRequest(const QString &id);
    // The code step: the user's own edits of the code field only.
    Q_INVOKABLE void userEditedCode(const QString &text);
    // Starts the move unless the code is incomplete, a move runs, a pause runs or no ID is saved.
    Q_INVOKABLE void startTransfer();
    Q_INVOKABLE void pressAction();
    Q_INVOKABLE void requestCodeAgain();
    Q_INVOKABLE void changeID();
    // The failure page's retry button.
    Q_INVOKABLE void performRetry();
    // The step of a device with its own subscription.
    Q_INVOKABLE void copyDeviceID();
    // The success page's button: the home tab comes forward (the sheet closes itself).
    Q_INVOKABLE void goHome();

    // Re-reads the clock; the one-second tick calls it.
    void refreshNow();

signals:
    void changed();

private:
    void chooseFirstStep();
    void handleResponse();
    void resumePendingTransfer();
    void focusCodeFieldSoon();
    void setStep(Step step);
    void clearPendingIfStale();
    void applyOutcome(const TransferOutcome &outcome);
    void scheduleTick();
    void track(const QMap<QString, QString> &parameters = {});

    static QCoro::Task<> requestCode(QPointer<TransferController> self, TransferServices services, QString id);
    static QCoro::Task<> submitCode(QPointer<TransferController> self, TransferServices services, QString id,
                                    QString code);
    // The part of an outcome that holds when the sheet is gone: the stored pending transfer, the
    // log line, the analytics report and the reload.
    static void applyLasting(const TransferServices &services, const TransferOutcome &outcome, const QString &id);

    TransferServices m_services;
    QDateTime m_now;
    Step m_step = Step::EnterID;
    QString m_inputID;
    QString m_savedVendorID;
    QString m_codeInput;
    TransferErrorInfo m_errorInfo;
    std::optional<QDateTime> m_codeDeadline;
    std::optional<QDateTime> m_blockedUntil;
    std::optional<QDateTime> m_resendAvailableAt;
    bool m_isRequestingCode = false;
    bool m_isTransferring = false;
    std::optional<qint64> m_wrongCodeAttempts;
    bool m_showErrorFlash = false;
    int m_shakeTrigger = 0;
    std::optional<QString> m_codeNotice;
    std::optional<QString> m_subscriptionUntilText;
    QString m_successDateText;
    bool m_hasTrackedScreen = false;
    bool m_idFieldFocused = false;
    bool m_codeFieldFocused = false;
    quint64 m_tickTimer = 0;
    mutable std::optional<QString> m_deviceID;
};

// The stored pending transfer.
inline const QString kTransferPendingIDKey = QStringLiteral("transferPendingID");
inline const QString kTransferCodeDeadlineKey = QStringLiteral("transferCodeDeadlineTs");

} // namespace transfer
