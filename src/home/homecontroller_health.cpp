// The home screen and the connection health engine: the status capsule drawn from the engine's
// verdicts, the celebration of a verified refresh, the no-internet check before the first connect,
// the clock-change reload and the first-run hint on the switch.

#include "home/homecontroller.h"

#include "api/client/iosfixesflags.h"
#include "ui/kit/theme.h"

namespace home {

using namespace std::chrono_literals;
using health::SmartStatusHealth;

namespace {

// A verified refresh older than this is no news for the screen.
constexpr double kRefreshOkFreshSecs = 3.0;
constexpr platform::Duration kRefreshOkHold{1500};
constexpr platform::Duration kCoachDelay{1500};
constexpr platform::Duration kCoachPeak{180};
constexpr double kCoachScale = 1.08;

// Set once per run of the application: the hint pulses at most once.
bool g_coachHintShown = false;

bool isChecking(SmartStatusHealth h)
{
    return h == SmartStatusHealth::Checking || h == SmartStatusHealth::Repairing ||
           h == SmartStatusHealth::Rechecking || h == SmartStatusHealth::Refreshing;
}

} // namespace

health::SmartStatusHealth HomeController::health() const
{
    return engine() ? engine()->health() : SmartStatusHealth::None;
}

std::optional<health::SmartStatusDiagnosis> HomeController::diagnosis() const
{
    return engine() ? engine()->diagnosis() : std::nullopt;
}

health::SmartStatusDiagnosis HomeController::diagnosisValue() const
{
    return diagnosis().value_or(health::SmartStatusDiagnosis::OurSide);
}

bool HomeController::hasHealthPolicy() const
{
    return engine() && engine()->hasPolicy();
}

bool HomeController::connectionVerified() const
{
    const SmartStatusHealth h = health();
    return connectionState() == ConnectionState::Connected && hasHealthPolicy() &&
           (h == SmartStatusHealth::Protected || h == SmartStatusHealth::Refreshing);
}

bool HomeController::connectionHealthy() const
{
    if (connectionState() != ConnectionState::Connected) return false;
    if (!hasHealthPolicy()) return true;
    const SmartStatusHealth h = health();
    return h == SmartStatusHealth::None || h == SmartStatusHealth::Refreshing || h == SmartStatusHealth::Protected;
}

QString HomeController::refreshOkText() const
{
    return hasHealthPolicy() ? engine()->refreshOkText() : QString();
}

bool HomeController::debugGestureEnabled() const
{
    return engine() && engine()->debugGestureEnabled();
}

bool HomeController::deviceClockWrong() const
{
    return api().deviceClockWrong();
}

QString HomeController::capsuleText() const
{
    switch (connectionState()) {
    case ConnectionState::Disconnected:
        return statusLineText().value_or(tr("Не подключено"));
    case ConnectionState::Connecting:
        return tr("Подключение VPN…");
    case ConnectionState::Disconnecting:
        return tr("Отключение…");
    case ConnectionState::Connected:
        break;
    }
    if (!hasHealthPolicy()) return tr("Подключено");
    const SmartStatusHealth h = health();
    if (m_showRefreshOk && h == SmartStatusHealth::Protected) return refreshOkText();
    // A wrong device clock breaks the checks themselves, unless there is no network at all.
    if (h == SmartStatusHealth::Problem && deviceClockWrong() &&
        diagnosis() != health::SmartStatusDiagnosis::NoInternet)
        return tr("Неверные дата и время");
    return engine()->statusText();
}

CapsuleTone HomeController::capsuleTone() const
{
    switch (connectionState()) {
    case ConnectionState::Disconnected:
        return statusTinted() ? CapsuleTone::Orange : CapsuleTone::Grey;
    case ConnectionState::Connecting:
    case ConnectionState::Disconnecting:
        return CapsuleTone::Grey;
    case ConnectionState::Connected:
        break;
    }
    if (!hasHealthPolicy()) return CapsuleTone::Green;
    const SmartStatusHealth h = health();
    if (h == SmartStatusHealth::Problem) return CapsuleTone::Orange;
    if (h == SmartStatusHealth::Checking || h == SmartStatusHealth::Repairing || h == SmartStatusHealth::Rechecking)
        return CapsuleTone::Grey;
    return CapsuleTone::Green;
}

bool HomeController::capsuleSpinner() const
{
    const auto state = connectionState();
    if (state == ConnectionState::Disconnected) {
        const SwitchBlock block = switchBlock();
        return block == SwitchBlock::GettingKey || block == SwitchBlock::Loading;
    }
    // The server-change chip shows its own progress.
    if (m_serverChangeUI.isBusy()) return false;
    if (state != ConnectionState::Connected) return true;
    return hasHealthPolicy() && isChecking(health());
}

bool HomeController::capsuleTappable() const
{
    const auto state = connectionState();
    if (state == ConnectionState::Disconnected) return true;
    return state == ConnectionState::Connected && hasHealthPolicy() && health() == SmartStatusHealth::Problem;
}

void HomeController::capsuleTapped()
{
    const auto state = connectionState();
    if (state == ConnectionState::Disconnected) {
        handleSwitchAction();
        return;
    }
    if (state == ConnectionState::Connected && hasHealthPolicy() && health() == SmartStatusHealth::Problem)
        engine()->reshowDiagnosisDialog();
}

void HomeController::capsuleLongPressed()
{
    if (debugGestureEnabled()) engine()->showDebugTestMenu();
}

// The engine verified a refresh while the screen was shown: celebrate it for a moment, unless the
// news is stale or the health has moved on. A newer verification extends the celebration.
void HomeController::onRefreshVerified()
{
    const double verifiedAt = engine()->refreshVerifiedAt();
    const double now = std::chrono::duration<double>(clock().continuous()).count();
    if (verifiedAt <= 0 || now - verifiedAt > kRefreshOkFreshSecs || health() != SmartStatusHealth::Protected) return;
    const quint64 generation = ++m_refreshOkGen;
    m_showRefreshOk = true;
    changed();
    after(kRefreshOkHold, [this, generation] {
        if (generation != m_refreshOkGen) return;
        m_showRefreshOk = false;
        changed();
    });
}

// Before the first connect: a machine without any usable network gets the engine's no-internet
// dialog in place of a connect attempt that cannot succeed. True when the dialog was shown.
bool HomeController::preConnectBlocked()
{
    const bool enabled =
        m_env.preConnectCheckEnabled ? m_env.preConnectCheckEnabled() : api::IOSFixesFlags::preConnectNoInternet();
    HomeHealth *e = engine();
    if (!enabled || !e) return false;
    if (e->physicalPathStatus() == health::PhysicalPathStatus::Satisfied) return false;
    if (e->hasUsablePhysicalInterface()) return false;
    const std::optional<bool> lastSatisfied =
        m_env.lastNetworkSatisfied ? m_env.lastNetworkSatisfied() : std::optional<bool>();
    if (!lastSatisfied || *lastSatisfied) return false;
    log(SupportLog::Event::VpnDiagnosis, QStringLiteral("no_internet pre_connect"));
    setSwitchVisual(false);
    QPointer<HomeController> self(this);
    e->showPreConnectNoInternetDialog([self] {
        if (self) self->handleSwitchAction();
    });
    return true;
}

void HomeController::handleClockChange()
{
    launch([this]() -> QCoro::Task<> { co_await loadMainAPI(QStringLiteral("Clock changed")); });
}

void HomeController::setCoachPulseScale(double scale)
{
    if (m_coachPulseScale == scale) return;
    m_coachPulseScale = scale;
    emit coachPulseScaleChanged();
}

void HomeController::runCoachPulse()
{
    const bool subActive = m_apiResponse && m_apiResponse->main.subActive.value_or(false);
    const bool reduceMotion = m_env.reduceMotion ? m_env.reduceMotion() : ui::Theme::shared().reduceMotion();
    if (!subActive || switchBlock() != SwitchBlock::None || isSwitchOn() || reduceMotion) return;
    setCoachPulseScale(kCoachScale);
    after(kCoachPeak, [this] { setCoachPulseScale(1.0); });
}

void HomeController::resetCoachHintForTesting()
{
    g_coachHintShown = false;
}

// Part of the appearance: after the onboarding ended in this run, the switch pulses once.
void HomeController::scheduleCoachPulse()
{
    if (g_coachHintShown || !onboardingEnded()) return;
    g_coachHintShown = true;
    after(kCoachDelay, [this] { runCoachPulse(); });
}

} // namespace home
