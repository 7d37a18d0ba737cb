#include "onboarding/onboardingflow.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/defaults/keyvaluestore.h"

#include <cmath>
#include <exception>

namespace onboarding {

namespace {

// Keys whose presence in the standard store shows that this installation was used before,
// whatever they hold. The update component keeps nothing in the standard store, so it leaves no
// trace here.
constexpr const char *kTraceKeys[] = {
    "cachedAPIResponse", "has_active_sub",        "uuid",     "uuid_keychain_mirror",
    "pushToken",         "hasSeenMigrationPromo", "appTheme", "faq_items_storage",
};
// Key prefixes that count the same way: the one-time profile cleanup and the payment snapshots.
constexpr const char *kTracePrefixes[] = {"vpnProfileCleaned_", "pay_snap_"};

qint64 g_lastTrackedPage = -1;

platform::KeyValueStore &store()
{
    return platform::KeyValueStore::standard();
}

void report(const AnalyticsManager::Parameters &parameters)
{
    AnalyticsManager::shared().track(parameters);
}

double shownAt()
{
    const double value = store().doubleValue(QString::fromLatin1(OnboardingFlow::kShownAtKey)).value_or(0);
    return std::isnan(value) ? 0 : value;
}

} // namespace

OnboardingFlow::OnboardingFlow(Environment env, QObject *parent)
    : QObject(parent), m_env(std::move(env)),
      m_scheduler(m_env.scheduler ? m_env.scheduler : &platform::Scheduler::shared())
{
    resolveEligibility();
    m_active = m_layerVisible = shouldShow();
}

OnboardingFlow::~OnboardingFlow()
{
    for (auto id : m_timers)
        m_scheduler->cancel(id);
}

void OnboardingFlow::dismiss()
{
    if (!m_active) return;
    m_active = false;
    emit activeChanged();
    if (m_env.reduceMotion && m_env.reduceMotion()) {
        m_layerVisible = false;
        emit layerVisibleChanged();
        return;
    }
    // The view animates the layer towards these values over kFadeDuration.
    m_timers.push_back(m_scheduler->schedule(kFadeDelay, [this] {
        m_layerOpacity = 0;
        m_layerScale = kFadedScale;
        emit layerChanged();
    }));
    m_timers.push_back(m_scheduler->schedule(kRemoveAfter, [this] {
        m_layerVisible = false;
        emit layerVisibleChanged();
    }));
}

bool OnboardingFlow::claimPrewarm()
{
    if (!m_active || m_prewarmed) return false;
    m_prewarmed = true;
    return true;
}

void OnboardingFlow::resolveEligibility()
{
    const QString key = QString::fromLatin1(kEligibleKey);
    // A file that could not be read is no fresh installation: nothing is decided until it reads.
    if (store().fileUnreadable() || store().contains(key)) return;
    store().setBool(key, isFreshInstall());
}

bool OnboardingFlow::isFreshInstall()
{
    const platform::KeyValueStore &defaults = store();
    for (const char *key : kTraceKeys)
        if (defaults.contains(QString::fromLatin1(key))) return false;
    const QStringList keys = defaults.keys();
    for (const QString &key : keys)
        for (const char *prefix : kTracePrefixes)
            if (key.startsWith(QLatin1String(prefix))) return false;
    return true;
}

bool OnboardingFlow::shouldShow()
{
    return store().boolValue(QString::fromLatin1(kEligibleKey)).value_or(false) && shownAt() == 0;
}

double OnboardingFlow::nowMs()
{
    return double(platform::Clock::shared().now().toMSecsSinceEpoch());
}

void OnboardingFlow::markShown()
{
    if (shownAt() != 0) return;
    store().setDouble(QString::fromLatin1(kShownAtKey), nowMs());
    report({});
}

QCoro::Task<> OnboardingFlow::prewarmMainConfig()
{
    try {
        co_await api::NetworkService::shared().fetchMainConfig(false);
    } catch (const std::exception &) {
        // The home screen loads the configuration on its own later.
    }
}

std::optional<QString> OnboardingFlow::homeHintText(std::optional<bool> subActive, bool isDisconnected)
{
    if (!(shownAt() > 0)) return std::nullopt;
    if (store().boolValue(QString::fromLatin1(kConnectedOnceKey)).value_or(false)) return std::nullopt;
    if (!subActive.value_or(false) || !isDisconnected) return std::nullopt;
    return QStringLiteral("Нажмите, чтобы включить");
}

void OnboardingFlow::trackPage(int index)
{
    if (index == g_lastTrackedPage) return;
    g_lastTrackedPage = index;
    report({{QStringLiteral("index"), QString::number(index)}});
}

void OnboardingFlow::trackFrom(int index)
{
    report({{QStringLiteral("from"), QString::number(index)}});
}

void OnboardingFlow::trackCompletionFrom(int index)
{
    trackCompletion(index, "from");
}

void OnboardingFlow::trackCompletionLastIndex(int index)
{
    trackCompletion(index, "last_index");
}

void OnboardingFlow::trackCompletion(int index, const char *key)
{
    markCompletedThisLaunch();
    // Never shown counts as no time, and so does a clock set back since the first showing.
    const double shown = shownAt();
    double duration = shown != 0 ? nowMs() - shown : 0;
    if (!(duration >= 0)) duration = 0;
    report({{QString::fromLatin1(key), QString::number(index)},
            {QStringLiteral("duration_ms"), QString::number(qint64(std::trunc(duration)))}});
}

bool OnboardingFlow::completedThisLaunch()
{
    return OnboardingTrace::completedThisLaunch();
}

void OnboardingFlow::markCompletedThisLaunch()
{
    OnboardingTrace::markCompletedThisLaunch();
}

qint64 OnboardingFlow::lastTrackedPage()
{
    return g_lastTrackedPage;
}

void OnboardingFlow::resetForTesting()
{
    OnboardingTrace::resetForTesting();
    g_lastTrackedPage = -1;
}

} // namespace onboarding
