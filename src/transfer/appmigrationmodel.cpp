/*
 * Backs a three-step sheet that leads the user to a new application. Texts come from the
 * configuration read at construction, with built-in ones as fallback, and progress lives in the
 * key-value store, so it outlasts the model. A code arrives in one of three ways: from the home
 * screen's source, from a press of the fetch button, or from polling. Changes are announced by the
 * one changed() signal, on which the properties are read again. Requests run detached from the
 * model, which they hold by QPointer and check after the wait.
 */
#include "transfer/appmigrationmodel.h"
#include "transfer/transfertypes.h"

#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace transfer {

namespace {

// Stored names: under a renamed key, a step the user has already done would read as not done.
const QString kInstallTappedKey = QStringLiteral("migrationStepInstallTapped");
const QString kIdCopiedKey = QStringLiteral("migrationStepIdCopied");
const QString kCodeCopiedKey = QStringLiteral("migrationStepCodeCopied");

// Built on first use and empty until setSharedSource() fills it. A model made before then has no
// requestCode and does not poll.
MigrationSource &sharedSource()
{
    static MigrationSource source;
    return source;
}

// An empty code is no code.
std::optional<QString> nonEmpty(std::optional<QString> code)
{
    if (code && code->isEmpty()) return std::nullopt;
    return code;
}

} // namespace

// Takes a copy of the shared source, so a later setSharedSource() reaches only models made after
// it.
AppMigrationModel::AppMigrationModel(QObject *parent) : AppMigrationModel(sharedSource(), TransferServices{}, parent) {}

AppMigrationModel::AppMigrationModel(MigrationSource source, TransferServices services, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_services(TransferServices::completed(std::move(services)))
{
    // Read once: the watch below refreshes the code, not the texts or the polling interval.
    if (m_source.config) m_config = m_source.config().value_or(api::MigrationConfig{});
    if (m_source.transferCode) m_transferCode = nonEmpty(m_source.transferCode());
    // A code that reaches the home screen by a reload shows at once.
    if (m_source.watchCode)
        m_source.watchCode(this, [this] { takeTransferCode(); });
    else
        m_services.watchResponse(this, [this] { takeTransferCode(); });
    // Comes last: schedulePoll() needs the interval and the code read above to tell whether to
    // poll at all.
    restartPolling();
}

AppMigrationModel::~AppMigrationModel()
{
    // Only a waiting timer can be cancelled; a request already under way finds its QPointer null
    // instead.
    if (m_pollTimer) m_services.scheduler->cancel(m_pollTimer);
}

void AppMigrationModel::setSharedSource(MigrationSource source)
{
    sharedSource() = std::move(source);
}

void AppMigrationModel::setPreviewMode(bool preview)
{
    if (m_previewMode == preview) return;
    m_previewMode = preview;
    // schedulePoll() refuses in preview mode, so this stops polling on entry and starts it afresh
    // on leaving.
    restartPolling();
    emit changed();
}

QString AppMigrationModel::configured(const std::optional<QString> api::MigrationConfig::*field,
                                      const char *fallback) const
{
    // A text the server sends is shown as it is, also when empty.
    const std::optional<QString> &value = m_config.*field;
    return value ? *value : text(fallback);
}

QString AppMigrationModel::title() const
{
    return configured(&api::MigrationConfig::title, "Мы переехали в новое приложение");
}

QString AppMigrationModel::subtitle() const
{
    return configured(&api::MigrationConfig::text, "Это приложение больше не будет обновляться. Установите новое — "
                                                   "подписка и настройки переносятся за пару минут.");
}

QString AppMigrationModel::installButtonText() const
{
    return configured(&api::MigrationConfig::button, "Скачать новое приложение");
}

QString AppMigrationModel::dismissText() const
{
    return configured(&api::MigrationConfig::dismiss, "Напомнить позже");
}

QString AppMigrationModel::step1Title() const
{
    return configured(&api::MigrationConfig::step1Title, "Установите новое приложение");
}

QString AppMigrationModel::step2Title() const
{
    return configured(&api::MigrationConfig::step2Title, "Скопируйте ваш ID");
}

QString AppMigrationModel::step3Title() const
{
    return configured(&api::MigrationConfig::step3Title, "Код подтверждения");
}

QString AppMigrationModel::idCaption() const
{
    return configured(&api::MigrationConfig::idCaption, "Вставьте его в новом приложении при переносе подписки");
}

QString AppMigrationModel::codeCaption() const
{
    return configured(&api::MigrationConfig::codeCaption, "Введите этот код в новом приложении");
}

QString AppMigrationModel::codeHint() const
{
    return configured(&api::MigrationConfig::codeHint,
                      "Начните перенос в новом приложении — код придёт в push-уведомлении и появится здесь");
}

QString AppMigrationModel::fetchButtonText() const
{
    const std::optional<QString> &button = m_config.codeButton;
    // Unlike in configured(), an empty text falls back here: it means that no button is offered,
    // which canFetchCode() decides, and not a button with a blank label.
    return button && !button->isEmpty() ? *button : text("Получить код");
}

QString AppMigrationModel::fetchCaption() const
{
    return m_codeRequestReturnedEmpty ? text("Код ещё не готов — начните перенос в новом приложении и попробуйте снова")
                                      : text("Код нужен на последнем шаге переноса в новом приложении");
}

QString AppMigrationModel::deviceID() const
{
    return m_services.deviceID();
}

bool AppMigrationModel::installTapped() const
{
    return m_services.defaults->boolValue(kInstallTappedKey).value_or(false);
}

bool AppMigrationModel::idCopied() const
{
    return m_services.defaults->boolValue(kIdCopiedKey).value_or(false);
}

bool AppMigrationModel::codeCopied() const
{
    return m_services.defaults->boolValue(kCodeCopiedKey).value_or(false);
}

QString AppMigrationModel::shownCode() const
{
    // The home screen's code wins over a fetched one when both are known.
    if (m_transferCode) return *m_transferCode;
    return m_fetchedCode.value_or(QString());
}

bool AppMigrationModel::canFetchCode() const
{
    const bool buttonOffered = !m_config.codeButton || !m_config.codeButton->isEmpty();
    return m_source.requestCode && !m_transferCode && !m_fetchedCode && !m_isFetchingCode && installTapped() &&
           idCopied() && buttonOffered;
}

QString AppMigrationModel::codeState() const
{
    // The order matters: polling can bring a code while a fetch is still running, and the code is
    // then shown rather than the progress.
    if (m_transferCode || m_fetchedCode) return QStringLiteral("code");
    if (m_isFetchingCode) return QStringLiteral("fetching");
    if (canFetchCode()) return QStringLiteral("fetch");
    return QStringLiteral("hint");
}

std::optional<qint64> AppMigrationModel::pollIntervalSecs(const std::optional<qint64> &codePollSec)
{
    // For example, an absent value gives 25, 0 gives no polling, 5 is raised to 10, and 1000000 is
    // cut to 604800.
    if (!codePollSec) return 25;
    if (*codePollSec < 1) return std::nullopt;
    // At least 10 s; a value beyond a week is taken as a week.
    return std::clamp<qint64>(*codePollSec, 10, 7 * 24 * 3600);
}

void AppMigrationModel::openNewApp()
{
    const QString link = m_config.link.value_or(QString()).trimmed();
    const QUrl url(link, QUrl::StrictMode);
    // A text such as "app/new" parses as a valid relative URL, so the scheme is tested as well. A
    // link refused here leaves the step undone and reports nothing.
    if (link.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return;
    m_services.defaults->setBool(kInstallTappedKey, true);
    emit changed();
    if (m_source.onMigrate) m_source.onMigrate();
    m_services.openExternal(link);
}

// The flag under `key` marks the step as done for good, while `transient` points to the member
// behind a two-second "just copied" mark. The member pointer lets the ID and the code share this
// method.
void AppMigrationModel::markCopied(const QString &key, bool AppMigrationModel::*transient, const QString &logLine)
{
    if (!m_previewMode) {
        m_services.logMigration(logLine);
        m_services.analytics->track({});
    }
    m_services.defaults->setBool(key, true);
    this->*transient = true;
    emit changed();
    QPointer<AppMigrationModel> self(this);
    m_services.scheduler->schedule(2000ms, [self, transient] {
        if (!self) return;
        self->*transient = false;
        emit self->changed();
    });
}

void AppMigrationModel::copyDeviceID()
{
    m_services.copyText(m_services.deviceID());
    markCopied(kIdCopiedKey, &AppMigrationModel::m_idJustCopied, QStringLiteral("copy_id"));
}

void AppMigrationModel::copyCode()
{
    m_services.copyText(shownCode());
    markCopied(kCodeCopiedKey, &AppMigrationModel::m_codeJustCopied, QStringLiteral("copy_code"));
}

void AppMigrationModel::remindLater()
{
    if (m_source.onDismiss) m_source.onDismiss();
}

void AppMigrationModel::fetchCode()
{
    // Only a missing source or a fetch under way stops this; the other conditions of
    // canFetchCode() govern what the sheet offers.
    if (!m_source.requestCode || m_isFetchingCode) return;
    m_isFetchingCode = true;
    emit changed();
    QPointer<AppMigrationModel> self(this);
    // What the coroutine needs is copied out first, so that it can finish, log and track the
    // answer after the model is gone. Preview mode counts as it was at the press.
    auto request = m_source.requestCode;
    TransferServices services = m_services;
    const bool preview = m_previewMode;
    platform::startTask(nullptr, [self, request, services, preview]() -> QCoro::Task<> {
        std::optional<QString> code;
        try {
            code = co_await request();
            code = nonEmpty(code);
        } catch (...) {
        }
        // A failed request is reported as "empty" too, since the exception caught above leaves
        // `code` unset.
        if (!preview) {
            services.logMigration(QStringLiteral("code ") + (code ? QStringLiteral("ok") : QStringLiteral("empty")));
            services.analytics->track(
                {{QStringLiteral("result"), code ? QStringLiteral("ok") : QStringLiteral("empty")}});
        }
        if (!self) co_return;
        self->m_fetchedCode = code;
        self->m_codeRequestReturnedEmpty = !code;
        self->m_isFetchingCode = false;
        emit self->changed();
    });
}

void AppMigrationModel::takeTransferCode()
{
    if (!m_source.transferCode) return;
    const std::optional<QString> code = nonEmpty(m_source.transferCode());
    // The watcher may call without a real change; returning here keeps the running poll interval
    // from starting over.
    if (code == m_transferCode) return;
    m_transferCode = code;
    // Stops polling when a code has come, and takes it up again when the code was withdrawn and
    // none has been fetched.
    restartPolling();
    emit changed();
}

void AppMigrationModel::restartPolling()
{
    // A new generation disowns what was started before it. The timer can be cancelled, but an
    // answer under way cannot, so it is dropped by its number: a poll begun as generation 3 is
    // ignored once this makes it 4.
    ++m_pollGeneration;
    if (m_pollTimer) m_services.scheduler->cancel(m_pollTimer);
    m_pollTimer = 0;
    schedulePoll(m_pollGeneration);
}

void AppMigrationModel::schedulePoll(quint64 generation)
{
    const std::optional<qint64> interval = pollIntervalSecs(m_config.codePollSec);
    if (m_previewMode || !m_source.requestCode || m_transferCode || m_fetchedCode || !interval) return;
    QPointer<AppMigrationModel> self(this);
    // Fires once and is set again only after an answer without a code, so polls do not overlap and
    // a slow answer pushes the next one back.
    m_pollTimer = m_services.scheduler->schedule(std::chrono::seconds(*interval), [self, generation] {
        if (!self || self->m_pollGeneration != generation) return;
        // The timer has fired, so its ID must no longer be cancelled.
        self->m_pollTimer = 0;
        // fetchCode() does not begin a new generation, so a code it found in the meantime is
        // noticed here and ends the polling.
        if (self->m_transferCode || self->m_fetchedCode) return;
        auto request = self->m_source.requestCode;
        platform::startTask(nullptr, [self, request, generation]() -> QCoro::Task<> {
            std::optional<QString> code;
            try {
                code = co_await request();
                code = nonEmpty(code);
            } catch (...) {
            }
            // Checked again after the wait: the model may be gone, or a newer generation may have
            // taken over.
            if (!self || self->m_pollGeneration != generation) co_return;
            if (code) {
                self->m_fetchedCode = code;
                emit self->changed();
                co_return;
            }
            // An error counts as no code yet, so polling goes on at the same interval.
            self->schedulePoll(generation);
        });
    });
}

} // namespace transfer
