/*
 * Adapts the application's updater to the banner of the home screen: it relays the updater's
 * changes as one signal, builds the banner from the updater's current state on each read, and maps
 * the buttons to calls on it. No copy of the state is kept. The updater is not owned and may be
 * destroyed first; the guarded pointer is then null, the banner is empty and the buttons do
 * nothing.
 */
#include "home/updatebannermodel.h"

#include "home/homebanners.h"
#include "update/appupdater.h"

namespace home {

using Kind = update::AppUpdateState::Kind;

UpdateBannerModel::UpdateBannerModel(update::AppUpdater &updater, QObject *parent)
    : QObject(parent), m_updater(&updater)
{
    connect(&updater, &update::AppUpdater::stateChanged, this, &UpdateBannerModel::changed);
    connect(&updater, &update::AppUpdater::releaseNotesChanged, this, &UpdateBannerModel::changed);
}

bool UpdateBannerModel::webDownload() const
{
    // The pointer is not checked here: callers must have done so.
    return m_updater->isMsiUpdateAvailable() && !m_updater->msiWebLink().isEmpty();
}

bool UpdateBannerModel::shown() const
{
    return m_updater && m_updater->hasUpdateActivity();
}

QVariantMap UpdateBannerModel::banner() const
{
    if (!m_updater) return {};
    const auto b = updateBanner(m_updater->state(), m_updater->releaseNotes(), webDownload());
    return b ? b->toMap() : QVariantMap();
}

void UpdateBannerModel::action()
{
    if (m_updater) m_updater->bannerAction();
}

void UpdateBannerModel::secondaryAction()
{
    if (!m_updater) return;
    switch (m_updater->state().kind) {
    case Kind::ReadyToInstall:
        m_updater->postponeUpdate();
        break;
    case Kind::Failed:
        // Without a web link the press does nothing.
        if (webDownload()) m_updater->openMsiWebLink();
        break;
    default:
        break;
    }
}

void UpdateBannerModel::close()
{
    if (!m_updater) return;
    const update::AppUpdateState &state = m_updater->state();
    switch (state.kind) {
    case Kind::Available:
        // An offer that may not be dismissed stays, whatever asks to close it.
        if (state.dismissible) m_updater->dismissAvailableUpdate();
        break;
    case Kind::Downloading:
        m_updater->cancelDownload();
        break;
    case Kind::Failed:
        m_updater->dismissFailure();
        break;
    default:
        break;
    }
}

} // namespace home
