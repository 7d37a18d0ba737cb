/*
 * Runs the subscription transfer screen as a small state machine: enter an ID, enter the code sent
 * for it, then success or failure, with a separate step for a device that has a subscription.
 * Answers to the two requests become a TransferOutcome, whose lasting part is stored and reported
 * first and whose screen part is applied if the controller still exists. The pending transfer is
 * stored with its deadline, so a later start can resume at the code step. A one-second tick
 * refreshes m_now, from which countdowns and expiry are worked out, and changed() makes the screen
 * read them again.
 */
#include "transfer/transfercontroller.h"

#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"
#include "subscription/paymenttexts.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace transfer {

namespace {

// The deadline is in seconds since the epoch, with fractions. An empty ID with a deadline of 0
// means that nothing is stored.
struct StoredPending {
    QString id;
    double deadline = 0;
};

StoredPending storedPending(const platform::KeyValueStore &defaults)
{
    return {defaults.stringValue(kTransferPendingIDKey).value_or(QString()),
            defaults.doubleValue(kTransferCodeDeadlineKey).value_or(0)};
}

// A stored pending transfer that can still be entered: a 36-character ID and a deadline ahead,
// no further away than the longest validity the screen accepts.
bool isResumable(const StoredPending &p, const QDateTime &now)
{
    // The deadline must be strictly ahead: at second 1000 a deadline of 1000 is refused. The upper
    // bound, with a minute to spare, refuses one that lies implausibly far off, as after the
    // system clock was turned back.
    const double nowSecs = double(now.toMSecsSinceEpoch()) / 1000.0;
    return characterCount(p.id) == kDeviceIDLength && std::isfinite(p.deadline) && nowSecs < p.deadline &&
           p.deadline <= nowSecs + double(kLongestWaitSecs) + 60.0;
}

QDateTime dateOfSeconds(double seconds)
{
    // Rounded rather than cut off, since a fraction stored as a double may fall just short of its
    // millisecond: 12.345 gives 12345 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

// The line under the code field, first matching row.
struct StatusLine {
    QString tone;
    QString icon;
    QString text;
    // False by default, so the calmer rows of statusLine() can leave it out.
    bool emphasized = false;
};

} // namespace

TransferController::TransferController(QObject *parent) : TransferController(TransferServices{}, parent) {}

TransferController::TransferController(TransferServices services, QObject *parent)
    : QObject(parent), m_services(TransferServices::completed(std::move(services)))
{
    // The order matters: the next two calls judge the stored deadline by m_now, and a stale
    // transfer is cleared before the first step is chosen.
    m_now = m_services.clock->now();
    clearPendingIfStale();
    chooseFirstStep();
    m_services.watchResponse(this, [this] { handleResponse(); });
    scheduleTick();
}

TransferController::~TransferController()
{
    // The tick is the one timer cancelled here; the other delayed calls hold a QPointer and do
    // nothing once it is null.
    if (m_tickTimer) m_services.scheduler->cancel(m_tickTimer);
}

// --- Start, appearance and the main configuration -------------------------------------------------

void TransferController::clearPendingIfStale()
{
    const StoredPending p = storedPending(*m_services.defaults);
    // Nothing is written when nothing is stored. Otherwise both keys are reset in one call, so
    // that an ID is not left beside a deadline that is not its own.
    if ((p.id.isEmpty() && p.deadline == 0) || isResumable(p, m_now)) return;
    m_services.defaults->setValues({{kTransferPendingIDKey, QString()}, {kTransferCodeDeadlineKey, 0.0}});
}

void TransferController::chooseFirstStep()
{
    const std::optional<api::APIResponse> response = m_services.currentResponse();
    // subActive may be absent, which does not count as active: the stored transfer then decides.
    // Without one that can be resumed, m_step keeps its initial value.
    if (response && response->main.subActive == true) {
        m_step = Step::HasSubscription;
        m_subscriptionUntilText = subscription::formatSubscriptionDate(response->main.subExpireTs);
        return;
    }
    const StoredPending p = storedPending(*m_services.defaults);
    if (isResumable(p, m_now)) {
        m_step = Step::EnterCode;
        // Both are needed: the saved ID goes out with the code and with a repeated request, and
        // the input shows it again if the user goes back to the ID step.
        m_inputID = m_savedVendorID = p.id;
        m_codeDeadline = dateOfSeconds(p.deadline);
    }
}

void TransferController::handleAppear()
{
    // Tracking, the reload and the resume log happen on the first appearance only, while the
    // response is looked at on each one.
    if (!m_hasTrackedScreen) {
        m_hasTrackedScreen = true;
        track({{QStringLiteral("screen"), QStringLiteral("transfer_subscription")}});
        if (m_step == Step::HasSubscription) {
            track();
            // The copy lets the reload finish without the controller. Its failure is ignored, and
            // the screen keeps what it knows.
            TransferServices services = m_services;
            platform::startTask(nullptr, [services]() -> QCoro::Task<> {
                try {
                    co_await services.fetchMainConfig();
                } catch (...) {
                }
            });
        } else if (m_step == Step::EnterCode) {
            m_services.logTransfer(QStringLiteral("resume"));
            focusCodeFieldSoon();
        }
    }
    handleResponse();
}

void TransferController::handleResponse()
{
    const std::optional<api::APIResponse> response = m_services.currentResponse();
    // An absent subActive says nothing about the subscription, so the step stays as it is.
    if (!response || !response->main.subActive) return;
    if (*response->main.subActive) {
        m_subscriptionUntilText = subscription::formatSubscriptionDate(response->main.subExpireTs);
        // Only the two entry steps give way. The success and failure screens stay, so a reload
        // that reports the newly moved subscription does not replace the success message.
        if (m_step == Step::EnterID || m_step == Step::EnterCode) {
            m_idFieldFocused = false;
            m_codeFieldFocused = false;
            track();
            setStep(Step::HasSubscription);
            TransferServices services = m_services;
            platform::startTask(nullptr, [services]() -> QCoro::Task<> {
                try {
                    co_await services.fetchMainConfig();
                } catch (...) {
                }
            });
        }
        emit changed();
    } else if (m_step == Step::HasSubscription) {
        // The subscription is gone. The step is set first because resumePendingTransfer() acts
        // only from EnterID.
        setStep(Step::EnterID);
        resumePendingTransfer();
    }
}

void TransferController::resumePendingTransfer()
{
    const StoredPending p = storedPending(*m_services.defaults);
    // Asks the clock itself, as m_now can lag by up to a tick and a deadline may have passed
    // since.
    if (m_step != Step::EnterID || !isResumable(p, m_services.clock->now())) return;
    m_savedVendorID = m_inputID = p.id;
    m_codeDeadline = dateOfSeconds(p.deadline);
    m_services.logTransfer(QStringLiteral("resume"));
    setStep(Step::EnterCode);
    focusCodeFieldSoon();
}

void TransferController::focusCodeFieldSoon()
{
    // Delayed so that the field is focused after the step has changed, not in the same turn.
    QPointer<TransferController> self(this);
    m_services.scheduler->schedule(500ms, [self] {
        if (self) self->setCodeFieldFocused(true);
    });
}

void TransferController::setStep(Step step)
{
    // Silent when the step stays the same, so callers that change other fields as well emit
    // changed() themselves.
    if (m_step == step) return;
    m_step = step;
    emit changed();
}

void TransferController::scheduleTick()
{
    QPointer<TransferController> self(this);
    // Each timer fires once and sets the next. The ID is zeroed first, as a fired timer must not
    // be cancelled by the destructor.
    m_tickTimer = m_services.scheduler->schedule(1000ms, [self] {
        if (!self) return;
        self->m_tickTimer = 0;
        self->refreshNow();
        self->scheduleTick();
    });
}

void TransferController::refreshNow()
{
    m_now = m_services.clock->now();
    emit changed();
}

void TransferController::track(const QMap<QString, QString> &parameters)
{
    m_services.analytics->track(parameters);
}

QString TransferController::headerTitle() const
{
    return m_step == Step::Success ? text("Готово") : text("Перенос подписки");
}

// --- The ID step ------------------------------------------------------------------------------------

void TransferController::setInputID(const QString &value)
{
    // With 36 characters kept, typing a 37th gives `limited` equal to m_inputID but different from
    // `value`, which is the case where changed() is emitted without a change.
    const QString limited = characterCount(value) > kDeviceIDLength ? leftCharacters(value, kDeviceIDLength) : value;
    if (limited == m_inputID) {
        // The field may hold more than was kept: hand the kept text back to it.
        if (limited != value) emit changed();
        return;
    }
    m_inputID = limited;
    emit changed();
}

int TransferController::idLength() const
{
    return characterCount(m_inputID);
}

bool TransferController::canRequest() const
{
    return idLength() == kDeviceIDLength && !m_isRequestingCode;
}

QString TransferController::requestButtonTitle() const
{
    return m_isRequestingCode ? text("Запрос...") : text("Запросить код");
}

void TransferController::setIdFieldFocused(bool focused)
{
    if (m_idFieldFocused == focused) return;
    m_idFieldFocused = focused;
    emit changed();
}

void TransferController::submitID()
{
    if (idLength() == kDeviceIDLength) startCodeRequest(m_inputID);
}

void TransferController::pasteOrClearID()
{
    // One button with two roles: it clears a filled field and pastes into an empty one.
    if (!m_inputID.isEmpty()) {
        setInputID(QString());
        return;
    }
    const std::optional<QString> pasted = m_services.pasteText();
    if (!pasted) return;
    // Trimmed before it is cut: a leading space before a full ID would otherwise take up one place
    // and push out the last character.
    setInputID(leftCharacters(pasted->trimmed(), kDeviceIDLength));
}

// --- Requests -----------------------------------------------------------------------------------

void TransferController::startCodeRequest(const QString &id)
{
    if (characterCount(id) != kDeviceIDLength || m_isRequestingCode) return;
    // Remembers the ID the code is requested for, so that later edits of the input do not change
    // which ID the code is sent with.
    m_savedVendorID = id;
    m_isRequestingCode = true;
    emit changed();
    QPointer<TransferController> self(this);
    TransferServices services = m_services;
    // The coroutine takes its arguments by value and so holds its own copies, which outlive this
    // closure and the controller.
    platform::startTask(nullptr, [self, services, id]() { return requestCode(self, services, id); });
}

QCoro::Task<> TransferController::requestCode(QPointer<TransferController> self, TransferServices services, QString id)
{
    std::optional<api::MoveCodeResponse> answer;
    std::exception_ptr error;
    try {
        answer = co_await services.requestMoveCode(id);
    } catch (...) {
        error = std::current_exception();
    }
    // Time and step are read after the wait, since the user may have changed steps while the
    // request ran.
    const QDateTime now = services.clock->now();
    const bool onCodeStep = self && self->m_step == Step::EnterCode;
    const TransferOutcome outcome =
        answer ? moveCodeOutcome(*answer, now, onCodeStep) : failureOutcome(error, true, now, onCodeStep);
    // Done before the check of `self`: a code that was sent must be remembered even if the screen
    // was closed in the meantime.
    applyLasting(services, outcome, id);
    if (!self) co_return;
    self->applyOutcome(outcome);
    self->m_isRequestingCode = false;
    emit self->changed();
}

void TransferController::startTransfer()
{
    // Both the button and the delayed call from userEditedCode() lead here, so the conditions are
    // tested again and a second call during a transfer does nothing.
    if (characterCount(m_codeInput) != kCodeLength || m_isTransferring) return;
    if (m_blockedUntil && *m_blockedUntil > m_services.clock->now()) return;
    if (characterCount(m_savedVendorID) != kDeviceIDLength) return;
    m_isTransferring = true;
    emit changed();
    QPointer<TransferController> self(this);
    TransferServices services = m_services;
    // Copied at the start, so edits made during the request affect neither what is sent nor the ID
    // that the outcome is stored with.
    const QString id = m_savedVendorID;
    const QString code = m_codeInput;
    platform::startTask(nullptr, [self, services, id, code]() { return submitCode(self, services, id, code); });
}

QCoro::Task<> TransferController::submitCode(QPointer<TransferController> self, TransferServices services, QString id,
                                             QString code)
{
    std::optional<api::TransferResponse> answer;
    std::exception_ptr error;
    try {
        answer = co_await services.moveSubscription(id, code);
    } catch (...) {
        error = std::current_exception();
    }
    const QDateTime now = services.clock->now();
    const TransferOutcome outcome = answer ? transferOutcome(*answer, now) : failureOutcome(error, false, now, true);
    applyLasting(services, outcome, id);
    if (!self) co_return;
    self->applyOutcome(outcome);
    self->m_isTransferring = false;
    emit self->changed();
}

// Works on the services alone and touches no member, which is why it can run after the controller
// is gone. A pending change other than Store or Forget leaves the stored transfer untouched.
void TransferController::applyLasting(const TransferServices &services, const TransferOutcome &o, const QString &id)
{
    if (o.pending == PendingChange::Store) {
        // Stored as seconds: 1700000000500 ms becomes 1700000000.5. An unknown deadline is stored
        // as 0, which isResumable() refuses.
        const double deadline = o.codeDeadline ? double(o.codeDeadline->toMSecsSinceEpoch()) / 1000.0 : 0.0;
        services.defaults->setValues({{kTransferPendingIDKey, id}, {kTransferCodeDeadlineKey, deadline}});
    } else if (o.pending == PendingChange::Forget) {
        services.defaults->setValues({{kTransferPendingIDKey, QString()}, {kTransferCodeDeadlineKey, 0.0}});
    }
    if (!o.logLine.isEmpty()) services.logTransfer(o.logLine);
    if (o.event) services.analytics->track(*o.event);
    if (o.postRefresh) services.post(QStringLiteral("RefreshMainAPI"));
}

void TransferController::applyOutcome(const TransferOutcome &o)
{
    // Refreshed first, so that new countdowns start from the present and not from the last tick.
    m_now = m_services.clock->now();
    // Needs a flag of its own, because an empty deadline is a value here: the code's validity is
    // unknown. For the optional fields below, empty means no change.
    if (o.setCodeDeadline) m_codeDeadline = o.codeDeadline;
    if (o.resendAvailableAt) m_resendAvailableAt = o.resendAvailableAt;
    if (o.clearCodeInput) m_codeInput.clear();
    // Old marks are cleared before new ones are set, so that one outcome can do both.
    if (o.clearCodeMarks) {
        m_wrongCodeAttempts.reset();
        m_blockedUntil.reset();
        m_codeNotice.reset();
    }
    if (o.codeNotice) m_codeNotice = o.codeNotice;
    if (o.leaveIDField) m_idFieldFocused = false;
    if (o.leaveCodeField) m_codeFieldFocused = false;
    if (o.blockedUntil) m_blockedUntil = o.blockedUntil;
    if (o.wrongCodeAttempts) {
        m_wrongCodeAttempts = o.wrongCodeAttempts;
        m_showErrorFlash = true;
        // A counter and not a flag, so that each wrong code gives a new value, also when two
        // follow closely.
        ++m_shakeTrigger;
        QPointer<TransferController> self(this);
        m_services.scheduler->schedule(500ms, [self] {
            if (!self) return;
            self->m_showErrorFlash = false;
            emit self->changed();
        });
        focusCodeFieldSoon();
    }
    // At most one change of step is made, and a failure takes precedence over the others.
    if (o.failure) {
        m_errorInfo = *o.failure;
        setStep(Step::Failure);
    } else if (o.openCodeStep) {
        setStep(Step::EnterCode);
        focusCodeFieldSoon();
    } else if (o.successDateText) {
        m_successDateText = *o.successDateText;
        setStep(Step::Success);
    }
    emit changed();
}

// --- The code step --------------------------------------------------------------------------------

void TransferController::setCodeFieldFocused(bool focused)
{
    if (m_codeFieldFocused == focused) return;
    m_codeFieldFocused = focused;
    emit changed();
}

void TransferController::userEditedCode(const QString &value)
{
    // The kept text may differ from what was typed, so the closing changed() lets the field take
    // the filtered text back.
    m_codeInput = filterCode(value);
    m_wrongCodeAttempts.reset();
    if (characterCount(m_codeInput) == kCodeLength) {
        m_codeFieldFocused = false;
        QPointer<TransferController> self(this);
        // A full code submits itself after a short pause. If a character is deleted within the 200
        // ms, startTransfer() finds the code too short and sends nothing.
        m_services.scheduler->schedule(200ms, [self] {
            if (self) self->startTransfer();
        });
    }
    emit changed();
}

bool TransferController::codeExpired() const
{
    // Expired from the very second of the deadline on; a code without a known deadline does not
    // expire here. Going by m_now keeps the texts and the button in step between ticks.
    return m_codeDeadline && m_now >= *m_codeDeadline;
}

bool TransferController::isBlocked() const
{
    return secondsUntil(m_now, m_blockedUntil) >= 1;
}

bool TransferController::canSubmit() const
{
    return characterCount(m_codeInput) == kCodeLength && !m_isTransferring && !isBlocked();
}

namespace {

// The order of the rows sets their precedence: a wrong code hides the wait, and the wait hides a
// notice. The row for a missing deadline must come before the two that read it.
StatusLine statusLine(const TransferController &c, const QDateTime &now)
{
    if (const auto attempts = c.wrongCodeAttempts())
        return {QStringLiteral("red"), QStringLiteral("exclamationmark.triangle.fill"),
                text("Неверный код. Осталось попыток: %1").arg(*attempts), true};
    if (const qint64 blocked = secondsUntil(now, c.blockedUntil()); blocked >= 1)
        return {QStringLiteral("orange"), QStringLiteral("clock"), text("Подождите %1 сек").arg(blocked), true};
    if (const auto notice = c.codeNotice())
        return {QStringLiteral("secondary"), QStringLiteral("info.circle"), *notice};
    if (!c.codeDeadline())
        return {QStringLiteral("secondary"), QStringLiteral("info.circle"),
                text("Код был отправлен ранее — введите его")};
    if (now >= *c.codeDeadline())
        return {QStringLiteral("orange"), QStringLiteral("timer"), text("Код истёк — запросите новый"), true};
    const qint64 left = secondsUntil(now, c.codeDeadline());
    // Turns orange below five minutes: 300 seconds left is still "secondary", 299 is "orange".
    return {left <= 299 ? QStringLiteral("orange") : QStringLiteral("secondary"), QStringLiteral("timer"),
            text("Код действует %1").arg(countdownText(left))};
}

} // namespace

QString TransferController::statusTone() const
{
    return statusLine(*this, m_now).tone;
}

QString TransferController::statusIcon() const
{
    return statusLine(*this, m_now).icon;
}

QString TransferController::statusText() const
{
    return statusLine(*this, m_now).text;
}

bool TransferController::statusEmphasized() const
{
    return statusLine(*this, m_now).emphasized;
}

QString TransferController::actionTitle() const
{
    // After expiry the main button asks for a new code instead of sending the old one. The title,
    // the enabled and loading states and pressAction() all branch on codeExpired(), and must
    // agree.
    if (codeExpired()) return m_isRequestingCode ? text("Запрос...") : text("Запросить новый код");
    return m_isTransferring ? text("Перенос...") : text("Перенести подписку");
}

bool TransferController::actionEnabled() const
{
    // An expired code needs neither a full input nor the end of a block, since pressing only
    // requests a new one.
    return codeExpired() ? !m_isRequestingCode : canSubmit();
}

bool TransferController::actionLoading() const
{
    return codeExpired() ? m_isRequestingCode : m_isTransferring;
}

void TransferController::pressAction()
{
    if (!actionEnabled()) return;
    if (codeExpired())
        requestCodeAgain();
    else
        startTransfer();
}

QString TransferController::resendText() const
{
    // Empty after expiry, when the main button offers the new request.
    if (codeExpired()) return {};
    if (const qint64 left = secondsUntil(m_now, m_resendAvailableAt); left >= 1)
        return text("Запросить снова можно через %1").arg(countdownText(left));
    return m_isRequestingCode ? text("Запрашиваем...") : text("Не получили код? Запросить снова");
}

bool TransferController::resendEnabled() const
{
    return !m_isRequestingCode && !m_isTransferring && secondsUntil(m_now, m_resendAvailableAt) == 0;
}

void TransferController::requestCodeAgain()
{
    // Uses the ID of the earlier request, not the input; startCodeRequest() ignores it unless it
    // has its full length.
    startCodeRequest(m_savedVendorID);
}

void TransferController::changeID()
{
    if (!changeIDEnabled()) return;
    // Only the traces of the code step are cleared. The typed ID stays for editing, and the stored
    // transfer stays too, so a later start can still resume it.
    m_codeInput.clear();
    m_wrongCodeAttempts.reset();
    m_blockedUntil.reset();
    m_codeNotice.reset();
    setStep(Step::EnterID);
    emit changed();
}

// --- Failure, success and the device with a subscription -----------------------------------------

QString TransferController::failureTone() const
{
    // Tested first, so a positive outcome is green even when it carries a wait.
    if (m_errorInfo.isPositive) return QStringLiteral("green");
    return m_errorInfo.waitUntil ? QStringLiteral("orange") : QStringLiteral("red");
}

QString TransferController::failureWaitText() const
{
    const qint64 left = secondsUntil(m_now, m_errorInfo.waitUntil);
    return left >= 1 ? text("Можно повторить через %1").arg(countdownText(left)) : QString();
}

bool TransferController::retryEnabled() const
{
    return secondsUntil(m_now, m_errorInfo.waitUntil) == 0 && !m_isRequestingCode;
}

void TransferController::performRetry()
{
    // Tested again here, so a call made during the wait or a running request has no effect.
    if (!retryEnabled()) return;
    switch (m_errorInfo.retry) {
    case TransferRetry::None:
        return;
    case TransferRetry::EditID:
        setStep(Step::EnterID);
        return;
    case TransferRetry::RequestNewCode: {
        // Prefers the ID last used in a request and falls back to the typed one; if neither is
        // complete, the user is sent to enter it. The failure screen stays up during the request,
        // and its outcome chooses the next step.
        const QString id = characterCount(m_savedVendorID) == kDeviceIDLength ? m_savedVendorID : m_inputID;
        if (characterCount(id) == kDeviceIDLength)
            startCodeRequest(id);
        else
            setStep(Step::EnterID);
        return;
    }
    case TransferRetry::BackToCode:
        setStep(Step::EnterCode);
        focusCodeFieldSoon();
        return;
    }
}

QString TransferController::subscriptionBlockedText() const
{
    // The namespace is spelled out because the bare name would find this method itself.
    return transfer::subscriptionBlockedText(m_subscriptionUntilText);
}

QString TransferController::deviceIDText() const
{
    // Read once for the screen (it is redrawn every second); a copy reads it afresh.
    if (!m_deviceID) m_deviceID = m_services.deviceID();
    return brokenDeviceID(*m_deviceID);
}

void TransferController::copyDeviceID()
{
    // Copies the plain ID, not the broken-up form on the screen, and keeps it so that the screen
    // shows the same one.
    m_deviceID = m_services.deviceID();
    m_services.copyText(*m_deviceID);
    track();
    m_services.showSuccessToast(text("ID скопирован"));
}

void TransferController::goHome()
{
    // Only posts the request to switch; the step is left as it is.
    m_services.post(QStringLiteral("SwitchToHome"));
}

} // namespace transfer
