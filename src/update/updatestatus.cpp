/*
 * Words the updater's state and the version checker's prompt for QML and passes the buttons'
 * actions back to them. Getters ask the collaborator anew at each call, so the relayed signals are
 * enough to refresh bound views. Both collaborators may be null: the values then read as a default
 * state or empty text, and the actions meant for them do nothing. A dialog is presented when a
 * prompt turns on, unless a force or soft screen covers it. One shared pointer, set from outside,
 * serves C++ callers and the QML singleton.
 */
#include "update/updatestatus.h"

#include "update/appupdater.h"
#include "update/appversionchecker.h"

#include <QPointer>

namespace update {

namespace {
// Not owned: setShared() stores the bare address, and the destructor clears it.
UpdateStatus *g_sharedStatus = nullptr;
using Kind = AppUpdateState::Kind;
const AppUpdateState kIdle;
} // namespace

UpdateStatus::UpdateStatus(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env))
{
    if (m_env.updater) connect(m_env.updater, &AppUpdater::stateChanged, this, &UpdateStatus::stateChanged);
    if (m_env.checker) {
        connect(m_env.checker, &AppVersionChecker::promptChanged, this, &UpdateStatus::promptChanged);
        // Connected after the relay: direct connections run in the order they were made, so views
        // refresh before the dialog is presented.
        connect(m_env.checker, &AppVersionChecker::promptChanged, this, &UpdateStatus::promptMayNeedDialog);
    }
}

// A prompt that turns on while it is neither blocking nor a full screen is a dialog.
void UpdateStatus::promptMayNeedDialog()
{
    const bool shown = m_env.checker->showUpdateAlert();
    // Compares with the last signal, so a new text in a prompt already up opens no second dialog:
    // shown, shown, hidden, shown gives true, false, false, true.
    const bool turnedOn = shown && !m_wasShown;
    // Stored before presenting, so a promptChanged raised from inside present() does not count as
    // turning on again.
    m_wasShown = shown;
    if (turnedOn && !m_env.checker->isForceUpdate() && !m_env.checker->isSoftScreen() && m_env.present)
        m_env.present(softUpdateDialog());
}

ui::OverlayDialog UpdateStatus::softUpdateDialog()
{
    ui::OverlayDialog d;
    d.id = QStringLiteral("app_soft_update");
    d.title = title();
    d.message = message();
    d.icon = ui::OverlayDialogIcon::badge(QStringLiteral("arrow.down.to.line"));
    // The dialog can outlive the checker. The handlers hold this guarded pointer and not `this`,
    // so a late tap does nothing once the checker is gone.
    QPointer<AppVersionChecker> checker(m_env.checker);
    d.buttons = {ui::OverlayDialogButton(mainButton(), ui::OverlayDialogRole::Normal,
                                         [checker] {
                                             if (!checker) return;
                                             checker->updateButtonTapped();
                                             checker->startCooldown();
                                         }),
                 ui::OverlayDialogButton(laterButton(), ui::OverlayDialogRole::Cancel, [checker] {
                     if (checker) checker->startCooldown();
                 })};
    return d;
}

UpdateStatus::~UpdateStatus()
{
    // An instance that has already been replaced must not clear its successor's registration.
    if (g_sharedStatus == this) g_sharedStatus = nullptr;
}

UpdateStatus &UpdateStatus::shared()
{
    Q_ASSERT(g_sharedStatus);
    return *g_sharedStatus;
}

void UpdateStatus::setShared(UpdateStatus *status)
{
    g_sharedStatus = status;
}

UpdateStatus *UpdateStatus::create(QQmlEngine *, QJSEngine *)
{
    // Gives QML a usable object when nothing is registered. An engine asks once and keeps the
    // answer, so setShared() has to come before the first use in QML.
    static UpdateStatus empty{Environment{}};
    UpdateStatus *s = g_sharedStatus ? g_sharedStatus : &empty;
    // Otherwise the engine would take ownership and delete a static, or an object that belongs to
    // someone else.
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

#define STATE (m_env.updater ? m_env.updater->state() : kIdle)

bool UpdateStatus::inProgress() const
{
    return STATE.isInProgress();
}
bool UpdateStatus::failed() const
{
    return STATE.kind == Kind::Failed;
}
QString UpdateStatus::failureMessage() const
{
    return failed() ? STATE.message : QString();
}
double UpdateStatus::fraction() const
{
    return STATE.progressFraction().value_or(-1);
}
QString UpdateStatus::statusText() const
{
    return STATE.progressStatusText();
}
QString UpdateStatus::shortLabel() const
{
    return STATE.shortLabel();
}
QString UpdateStatus::bannerTitle() const
{
    return STATE.bannerTitle();
}
QString UpdateStatus::detailText() const
{
    return STATE.detailText();
}
bool UpdateStatus::hasUpdateActivity() const
{
    return STATE.hasUpdateActivity();
}

bool UpdateStatus::bannerHasAction() const
{
    const Kind k = STATE.kind;
    // The same three kinds that bannerClose() acts on; keep the two in step.
    return k == Kind::Available || k == Kind::ReadyToInstall || k == Kind::Failed;
}
QString UpdateStatus::bannerActionTitle() const
{
    // A failure is tested first and offers a retry. An available update may bring its own caption;
    // with an empty one, or when ready to install, the default below applies.
    if (STATE.kind == Kind::Failed) return QStringLiteral("Повторить");
    if (STATE.kind == Kind::Available && !STATE.button.isEmpty()) return STATE.button;
    return QStringLiteral("Обновить");
}

#undef STATE

bool UpdateStatus::showForceScreen() const
{
    return m_env.checker && m_env.checker->showUpdateAlert() && m_env.checker->isForceUpdate();
}
bool UpdateStatus::showSoftScreen() const
{
    // Force wins when both flags are set, so the two screens never show together.
    return m_env.checker && m_env.checker->showUpdateAlert() && m_env.checker->isSoftScreen() &&
           !m_env.checker->isForceUpdate();
}
QString UpdateStatus::title() const
{
    return m_env.checker ? m_env.checker->updateTitle() : QString();
}
QString UpdateStatus::message() const
{
    return m_env.checker ? m_env.checker->updateMessage() : QString();
}
QString UpdateStatus::mainButton() const
{
    return m_env.checker ? m_env.checker->updateMainButton() : QString();
}
QString UpdateStatus::laterButton() const
{
    // The blocking screen's skip caption; it has no skip button, so it is never shown.
    if (showForceScreen()) return QStringLiteral("Не сейчас");
    return m_env.checker ? m_env.checker->updateLaterButton() : QString();
}
QString UpdateStatus::hint() const
{
    return m_env.checker ? m_env.checker->updateTextAfterButton() : QString();
}
QString UpdateStatus::webLink() const
{
    return m_env.checker ? m_env.checker->updateWebLink() : QString();
}

void UpdateStatus::updateTapped()
{
    if (!m_env.checker) return;
    // The force screen starts no cooldown; the soft screen below does, after passing on the tap.
    if (showForceScreen()) {
        m_env.checker->updateButtonTapped();
        return;
    }
    if (m_env.log) m_env.log(QStringLiteral("store soft_screen"));
    m_env.checker->updateButtonTapped();
    m_env.checker->startCooldown();
}

void UpdateStatus::skipTapped()
{
    if (!m_env.checker) return;
    if (m_env.log) m_env.log(QStringLiteral("later soft_screen"));
    if (m_env.track) m_env.track({{QStringLiteral("level"), QStringLiteral("soft_screen")}});
    m_env.checker->startCooldown();
}

QString UpdateStatus::webURL(const QString &link)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty()) return {};
    // Strict parsing rejects a malformed address, such as one with a bare blank in its path, where
    // the default mode would repair it.
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() ? trimmed : QString();
}

void UpdateStatus::openWebLink(const QString &link)
{
    const QString address = webURL(link);
    if (address.isEmpty()) return;
    if (m_env.log) m_env.log(QStringLiteral("web link"));
    if (m_env.openUrl) m_env.openUrl(QUrl(address));
}

void UpdateStatus::bannerAction()
{
    if (AppUpdater *u = m_env.updater) u->bannerAction();
}

void UpdateStatus::bannerClose()
{
    AppUpdater *u = m_env.updater;
    if (!u) return;
    switch (u->state().kind) {
    case Kind::Available:
        // An update that is not dismissible keeps its banner.
        if (u->state().dismissible) u->dismissAvailableUpdate();
        break;
    case Kind::ReadyToInstall:
        u->postponeUpdate();
        break;
    case Kind::Failed:
        u->dismissFailure();
        break;
    default:
        break;
    }
}

} // namespace update
