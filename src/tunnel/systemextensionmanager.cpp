/*
 * Drives activation and property requests for the tunnel extension and translates the outcome into
 * results and user-facing texts. The manager creates a fresh RequestRunner for each request and
 * awaits it; the runner hands itself to the layer as delegate and resumes the waiting coroutine
 * from the layer's callbacks. Property queries are repeated after errors and feed the version and
 * activity checks, while an activation is submitted once. The bundle's own property list supplies
 * the version to compare with, and the location checks run without any request.
 */
#include "tunnel/systemextensionmanager.h"

#include "diagnostics/supportlogstore.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/mainthread.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace tunnel {

Q_LOGGING_CATEGORY(lcSystemExtension, "com.velmora.macos.SystemExtension")

using platform::sysext::ExtensionProperties;
using platform::sysext::ReplacementAction;
using platform::sysext::RequestResult;
using platform::sysext::SystemExtensionError;
using platform::sysext::SystemExtensions;

namespace {

// The instance that shared() returns. It is stored without taking ownership, whether it came from
// setShared() or from the first call of shared().
SystemExtensionManager *g_installed = nullptr;

// Versions and error texts come from outside: one log line each, whatever they hold.
QString forLog(const QString &text)
{
    return SupportLogStore::escapeMessage(text);
}

} // namespace

// ---- errors ----------------------------------------------------------------------------------

QString sysextApprovalInstruction(int osMajor)
{
    // Version 15 and later get the text about a switch; 14 and earlier get the one about the
    // button in the security section.
    if (osMajor >= 15)
        return QStringLiteral("Разрешите сетевое расширение «Velmora»: откройте настройки и включите переключатель "
                              "напротив «Velmora», затем подключитесь снова.");
    return QStringLiteral("Разрешите сетевое расширение «Velmora»: откройте настройки, в блоке «Безопасность» нажмите "
                          "«Разрешить» рядом с «Velmora», затем подключитесь снова.");
}

// Works in two stages: the kind settles location problems at once, and only Failed goes on to the
// error code. The system version matters just for the code that appends the approval instruction.
QString SysExtError::description(int osMajor) const
{
    switch (kind) {
    case Kind::NotInApplications:
        return QStringLiteral("Переместите приложение в папку «Программы» и запустите снова.");
    case Kind::Translocated:
        return QStringLiteral("Приложение запущено из временной папки. Перетащите его в «Программы» через Finder и "
                              "перезапустите.");
    case Kind::Failed:
        break;
    }
    switch (code) {
    case SystemExtensionError::MissingEntitlement:
    case SystemExtensionError::CodeSignatureInvalid:
    case SystemExtensionError::ValidationFailed:
        return QStringLiteral("Расширение не прошло проверку подписи. Установите приложение из подписанного DMG.");
    case SystemExtensionError::UnsupportedParentBundleLocation:
        return QStringLiteral("Приложение должно находиться в папке «Программы».");
    case SystemExtensionError::ForbiddenBySystemPolicy:
        return QStringLiteral("Расширение заблокировано системой. ") + sysextApprovalInstruction(osMajor);
    case SystemExtensionError::AuthorizationRequired:
        return QStringLiteral("Требуется подтверждение. Повторите и подтвердите системный запрос.");
    default:
        // Codes without a text of their own show the layer's description as it came, which is
        // empty if the layer gave none.
        return underlyingDescription;
    }
}

QString SysExtError::description() const
{
    return description(platform::BundleInfo::shared().osVersion().major);
}

// ---- runner ----------------------------------------------------------------------------------

QCoro::Task<SystemExtensionActivation> RequestRunner::run(SystemExtensions &extensions, QString identifier)
{
    // The submission lambda holds this pointer, which keeps the runner alive while the request is
    // awaited. It requires that a shared_ptr already owns the runner, so create runners with
    // make_shared and not on the stack.
    auto self = shared_from_this();
    CallbackAwaiter<SystemExtensionActivation> outcome{
        [self, &extensions, identifier](std::function<void(SystemExtensionActivation)> deliver) {
            // Store the continuation before submitting: a layer that answers during the submit
            // call would otherwise find nothing to resume.
            self->m_outcomeCont = std::move(deliver);
            extensions.submitActivationRequest(identifier, self);
        }};
    co_return co_await outcome;
}

// Uses its own continuation, and requestDidFail() tells a property query from an activation by
// whether that continuation is set. A runner therefore serves one request and is not reused.
QCoro::Task<RequestRunner::PropertiesResult> RequestRunner::properties(SystemExtensions &extensions, QString identifier)
{
    auto self = shared_from_this();
    CallbackAwaiter<PropertiesResult> found{
        [self, &extensions, identifier](std::function<void(PropertiesResult)> deliver) {
            self->m_propsCont = std::move(deliver);
            extensions.submitPropertiesRequest(identifier, self);
        }};
    co_return co_await found;
}

ReplacementAction RequestRunner::actionForReplacing(const ExtensionProperties &existing,
                                                    const ExtensionProperties &replacement)
{
    // This test has to come before the version comparison. A copy still waiting for approval is
    // replaced even when its versions equal the new ones, where the comparison below would cancel
    // the request.
    if (existing.isAwaitingUserApproval) return ReplacementAction::Replace;
    // All three fields must match to skip the replacement: the same short version with bundle
    // version 40 installed and 41 offered still replaces.
    if (existing.bundleIdentifier == replacement.bundleIdentifier &&
        existing.bundleVersion == replacement.bundleVersion &&
        existing.bundleShortVersion == replacement.bundleShortVersion) {
        qCInfo(lcSystemExtension).noquote() << "sysext: та же версия — пропускаем замену";
        return ReplacementAction::Cancel;
    }
    // Versions are never ordered: any difference, a downgrade included, replaces the copy.
    qCInfo(lcSystemExtension).noquote() << QStringLiteral("sysext: обновление %1 → %2")
                                               .arg(forLog(existing.bundleVersion), forLog(replacement.bundleVersion));
    return ReplacementAction::Replace;
}

void RequestRunner::requestNeedsUserApproval()
{
    qCInfo(lcSystemExtension).noquote() << "sysext: требуется одобрение пользователя";
    finish({SystemExtensionOutcome::NeedsUserApproval, std::nullopt});
}

void RequestRunner::requestDidFinish(RequestResult result)
{
    qCInfo(lcSystemExtension).noquote() << QStringLiteral("sysext: завершено (result=%1)").arg(int(result));
    // Every result other than a pending reboot is reported as completed.
    finish({result == RequestResult::WillCompleteAfterReboot ? SystemExtensionOutcome::WillCompleteAfterReboot
                                                             : SystemExtensionOutcome::Completed,
            std::nullopt});
}

void RequestRunner::requestDidFail(const SystemExtensionError &error)
{
    qCCritical(lcSystemExtension).noquote()
        << QStringLiteral("sysext: ошибка %1 — %2").arg(error.code).arg(forLog(error.description));
    // A waiting property query takes the layer's error unchanged and never reaches finish();
    // enabledCopies() sees the missing list and tries again.
    if (m_propsCont) {
        // The exchange empties the member before the call, because the call may resume the
        // coroutine at once. A repeated callback then finds no continuation.
        std::exchange(m_propsCont, nullptr)(PropertiesResult{std::nullopt, error});
        return;
    }
    SysExtError failed;
    failed.kind = SysExtError::Kind::Failed;
    failed.code = error.code;
    failed.underlyingDescription = error.description;
    finish({std::nullopt, failed});
}

void RequestRunner::requestFoundProperties(const QList<ExtensionProperties> &properties)
{
    // Only the first answer is delivered; later ones find the continuation empty.
    if (m_propsCont) std::exchange(m_propsCont, nullptr)(PropertiesResult{properties, std::nullopt});
}

// The first of approval needed, finished and failed wins; a completion that follows an approval
// has already been reported as "approval needed" and only leaves its log line.
void RequestRunner::finish(SystemExtensionActivation result)
{
    if (m_finished) return;
    m_finished = true;
    // During a property query no outcome continuation exists, so a finish callback there delivers
    // nothing.
    if (auto cont = std::exchange(m_outcomeCont, nullptr)) cont(std::move(result));
}

// ---- manager ---------------------------------------------------------------------------------

SystemExtensionManager::SystemExtensionManager(SystemExtensionEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_identifier(QString::fromLatin1(kExtensionIdentifier))
{
}

SystemExtensionManager::~SystemExtensionManager()
{
    // Clears the pointer only when it refers to this object, so destroying an instance that was
    // replaced through setShared() leaves the current one installed.
    if (g_installed == this) g_installed = nullptr;
}

SystemExtensionManager &SystemExtensionManager::shared()
{
    if (!g_installed) {
        // The application object becomes the parent and deletes the manager with itself, so the
        // application should exist before the first call.
        static auto *manager = new SystemExtensionManager({}, QCoreApplication::instance());
        g_installed = manager;
    }
    return *g_installed;
}

void SystemExtensionManager::setShared(SystemExtensionManager *manager)
{
    g_installed = manager;
}

QString SystemExtensionManager::bundleRoot() const
{
    return m_env.bundleRoot.isEmpty() ? platform::sysext::applicationBundleRoot() : m_env.bundleRoot;
}

// Keeps two negative cases apart: no value means that three queries failed, while an empty list
// means that a query succeeded and found no enabled copy. The public methods above this one treat
// both as a negative answer.
QCoro::Task<std::optional<QList<ExtensionProperties>>> SystemExtensionManager::enabledCopies()
{
    SystemExtensions &extensions = m_env.extensions ? *m_env.extensions : SystemExtensions::shared();
    platform::Scheduler &scheduler = m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
    for (int attempt = 1;; ++attempt) {
        // Each attempt needs a new runner, since a runner's state is spent after one request.
        auto runner = std::make_shared<RequestRunner>();
        m_activeRunner = runner;
        const RequestRunner::PropertiesResult result = co_await runner->properties(extensions, m_identifier);
        m_activeRunner.reset();
        if (result.first) {
            QList<ExtensionProperties> enabled;
            // A copy waiting for approval or being removed is listed by the layer but does not
            // count as enabled.
            for (const auto &copy : *result.first)
                if (!copy.isAwaitingUserApproval && !copy.isUninstalling) enabled << copy;
            co_return enabled;
        }
        // Attempts one and two are each followed by a pause of a second; the third failure returns
        // at once, so the pauses add up to two seconds.
        if (attempt >= 3) co_return std::nullopt;
        // Nothing cancels this pause; the next attempt follows it in any case.
        co_await platform::sleepFor(platform::Duration(1000), {}, scheduler);
    }
}

QCoro::Task<bool> SystemExtensionManager::isCurrentVersionInstalled()
{
    const auto copies = co_await enabledCopies();
    if (!copies || copies->isEmpty()) co_return false;
    const auto expected = expectedExtensionVersion();
    // Compares only the bundle version of the first enabled copy: 40 installed against 41 in the
    // bundle gives false. An unreadable expected version counts as a match, but only once some
    // enabled copy was found.
    co_return !expected || copies->first().bundleVersion == *expected;
}

QCoro::Task<bool> SystemExtensionManager::isExtensionActive()
{
    const auto copies = co_await enabledCopies();
    // Any enabled copy is enough here; its version plays no part.
    co_return copies && !copies->isEmpty();
}

QCoro::Task<std::optional<QString>> SystemExtensionManager::installedVersion()
{
    const auto copies = co_await enabledCopies();
    if (!copies || copies->isEmpty()) co_return std::nullopt;
    co_return copies->first().bundleVersion;
}

QCoro::Task<SystemExtensionActivation> SystemExtensionManager::activate()
{
    SystemExtensions &extensions = m_env.extensions ? *m_env.extensions : SystemExtensions::shared();
    // The local pointer keeps the runner alive across the await. A new one is needed each time
    // because m_finished never returns to false.
    auto runner = std::make_shared<RequestRunner>();
    m_activeRunner = runner;
    SystemExtensionActivation result = co_await runner->run(extensions, m_identifier);
    m_activeRunner.reset();
    co_return result;
}

std::optional<QString> SystemExtensionManager::expectedExtensionVersion() const
{
    namespace sx = platform::sysext;
    const auto plist =
        sx::readPropertyList(sx::infoPlistPath(sx::bundledExtensionDirectory(bundleRoot(), m_identifier)));
    if (!plist) return std::nullopt;
    const QVariant version = plist->value(QStringLiteral("CFBundleVersion"));
    // A version stored as a number is not converted but treated as unreadable, which
    // isCurrentVersionInstalled() then takes as a match.
    if (version.typeId() != QMetaType::QString) return std::nullopt;
    return version.toString();
}

bool SystemExtensionManager::isTranslocated() const
{
    return m_env.isTranslocated && m_env.isTranslocated();
}

std::optional<SysExtError> SystemExtensionManager::checkAppLocation() const
{
    // Translocation is tested first because a temporary path would normally fail the prefix test
    // too, and the user would then get the less specific instruction.
    if (isTranslocated()) return SysExtError{SysExtError::Kind::Translocated, {}, 0, {}};
    const QString path = bundleRoot();
    // The prefix is compared as plain, case-sensitive text, without normalising the path.
    if (m_env.requiredLocationPrefix && !path.startsWith(*m_env.requiredLocationPrefix))
        return SysExtError{SysExtError::Kind::NotInApplications, path, 0, {}};
    return std::nullopt;
}

} // namespace tunnel
