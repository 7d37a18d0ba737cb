/*
 * Turns the tunnel's connection state and the health engine's verdict into one caption, colour,
 * spinner and tap action. The getters compute their answers on each call: the tunnel's state is
 * looked at first, and the health counts once the tunnel is connected and the engine has a policy.
 * The engine may be absent, and a connected tunnel then reads as plainly connected. The only state
 * kept here is the brief display of a verified refresh, which a timer ends. The changed signal
 * follows the engine's changes and the start and end of that display.
 */
#include "home/statuscapsule.h"

#include "home/homeservices.h"

namespace home {

using health::SmartStatusHealth;

namespace {

// A verified refresh older than this is no news for the screen.
constexpr double kRefreshOkFreshSecs = 3.0;
constexpr platform::Duration kRefreshOkHold{1500};

// The states that spin the capsule while connected. Refreshing is among them although tone() keeps
// it green, so a refresh shows as a green capsule with a spinner.
bool isChecking(SmartStatusHealth h)
{
    return h == SmartStatusHealth::Checking || h == SmartStatusHealth::Repairing ||
           h == SmartStatusHealth::Rechecking || h == SmartStatusHealth::Refreshing;
}

} // namespace

StatusCapsule::StatusCapsule(const HomeServices &services, Inputs inputs, QObject *parent)
    : QObject(parent), m_services(services), m_inputs(std::move(inputs))
{
    // Without an engine nothing is connected here, and the getters below answer None, no diagnosis
    // and no policy.
    if (HomeHealth *e = m_services.engine()) {
        connect(e, &HomeHealth::changed, this, &StatusCapsule::changed);
        connect(e, &HomeHealth::refreshVerifiedAtChanged, this, &StatusCapsule::onRefreshVerified);
    }
}

ConnectionState StatusCapsule::state() const
{
    return m_services.tunnel().connectionState();
}

SmartStatusHealth StatusCapsule::health() const
{
    const HomeHealth *e = m_services.engine();
    return e ? e->health() : SmartStatusHealth::None;
}

std::optional<health::SmartStatusDiagnosis> StatusCapsule::diagnosis() const
{
    const HomeHealth *e = m_services.engine();
    return e ? e->diagnosis() : std::nullopt;
}

bool StatusCapsule::hasPolicy() const
{
    const HomeHealth *e = m_services.engine();
    return e && e->hasPolicy();
}

// Stricter than connectionHealthy(): without a policy nothing was proved, so the answer is false
// there and true in the other. Refreshing still counts as verified.
bool StatusCapsule::connectionVerified() const
{
    const SmartStatusHealth h = health();
    return state() == ConnectionState::Connected && hasPolicy() &&
           (h == SmartStatusHealth::Protected || h == SmartStatusHealth::Refreshing);
}

bool StatusCapsule::connectionHealthy() const
{
    if (state() != ConnectionState::Connected) return false;
    if (!hasPolicy()) return true;
    // With a policy, Checking, Repairing and Rechecking are not healthy, just like Problem; None
    // means no verdict yet and passes.
    const SmartStatusHealth h = health();
    return h == SmartStatusHealth::None || h == SmartStatusHealth::Refreshing || h == SmartStatusHealth::Protected;
}

QString StatusCapsule::refreshOkText() const
{
    // A true hasPolicy() implies that the engine exists, which is why the pointer is used
    // unchecked here and after the same test in other methods.
    return hasPolicy() ? m_services.engine()->refreshOkText() : QString();
}

bool StatusCapsule::debugGestureEnabled() const
{
    const HomeHealth *e = m_services.engine();
    return e && e->debugGestureEnabled();
}

QString StatusCapsule::text() const
{
    switch (state()) {
    case ConnectionState::Disconnected:
        // A callback that is not set and one that returns no text both end in the default caption.
        return (m_inputs.disconnectedText ? m_inputs.disconnectedText() : std::nullopt).value_or(tr("Не подключено"));
    case ConnectionState::Connecting:
        return tr("Подключение VPN…");
    case ConnectionState::Disconnecting:
        return tr("Отключение…");
    case ConnectionState::Connected:
        break;
    }
    if (!hasPolicy()) return tr("Подключено");
    const SmartStatusHealth h = health();
    // The flag alone is not enough: if the health leaves Protected during the hold, the caption
    // follows the new verdict at once, before the timer clears the flag.
    if (m_showRefreshOk && h == SmartStatusHealth::Protected) return refreshOkText();
    // A wrong device clock breaks the checks themselves, unless there is no network at all.
    if (h == SmartStatusHealth::Problem && m_services.api().deviceClockWrong() &&
        diagnosis() != health::SmartStatusDiagnosis::NoInternet)
        return tr("Неверные дата и время");
    return m_services.engine()->statusText();
}

CapsuleTone StatusCapsule::tone() const
{
    switch (state()) {
    case ConnectionState::Disconnected:
        return m_inputs.disconnectedTint && m_inputs.disconnectedTint() ? CapsuleTone::Orange : CapsuleTone::Grey;
    case ConnectionState::Connecting:
    case ConnectionState::Disconnecting:
        return CapsuleTone::Grey;
    case ConnectionState::Connected:
        break;
    }
    if (!hasPolicy()) return CapsuleTone::Green;
    const SmartStatusHealth h = health();
    if (h == SmartStatusHealth::Problem) return CapsuleTone::Orange;
    // Refreshing is left out on purpose of the grey group: it falls through to green, as do None
    // and Protected.
    if (h == SmartStatusHealth::Checking || h == SmartStatusHealth::Repairing || h == SmartStatusHealth::Rechecking)
        return CapsuleTone::Grey;
    return CapsuleTone::Green;
}

bool StatusCapsule::spinner() const
{
    const auto s = state();
    if (s == ConnectionState::Disconnected) return m_inputs.disconnectedSpinner && m_inputs.disconnectedSpinner();
    // Asked after the disconnected case has returned, so suppression never hides the disconnected
    // spinner, but it does cover Connecting and Disconnecting as well as Connected.
    if (m_inputs.suppressSpinner && m_inputs.suppressSpinner()) return false;
    if (s != ConnectionState::Connected) return true;
    return hasPolicy() && isChecking(health());
}

bool StatusCapsule::tappable() const
{
    const auto s = state();
    if (s == ConnectionState::Disconnected) return true;
    return s == ConnectionState::Connected && hasPolicy() && health() == SmartStatusHealth::Problem;
}

void StatusCapsule::tapped()
{
    const auto s = state();
    if (s == ConnectionState::Disconnected) {
        if (m_inputs.onTapDisconnected) m_inputs.onTapDisconnected();
        return;
    }
    // The same condition as in tappable(); the two must change together, or the capsule would
    // offer a tap that does nothing.
    if (s == ConnectionState::Connected && hasPolicy() && health() == SmartStatusHealth::Problem)
        m_services.engine()->reshowDiagnosisDialog();
}

void StatusCapsule::longPressed()
{
    if (debugGestureEnabled()) m_services.engine()->showDebugTestMenu();
}

// The engine verified a refresh while the screen was shown: celebrate it for a moment, unless the
// news is stale or the health has moved on. A newer verification extends the celebration.
void StatusCapsule::onRefreshVerified()
{
    const double verifiedAt = m_services.engine()->refreshVerifiedAt();
    const double now = std::chrono::duration<double>(m_services.clock().continuous()).count();
    // Both times must be on the continuous clock, in seconds. Verified at 100.0, the news still
    // counts at 102.5 (2.5 is within 3.0) but not at 103.5; zero or less means no verification.
    if (verifiedAt <= 0 || now - verifiedAt > kRefreshOkFreshSecs || health() != SmartStatusHealth::Protected) return;
    // Pending timers are not cancelled but outdated. If a second verification raises the number
    // from 1 to 2, the first timer still holds 1 and returns without effect, and the second one
    // ends the display.
    const quint64 generation = ++m_refreshOkGeneration;
    m_showRefreshOk = true;
    emit changed();
    m_services.after(this, kRefreshOkHold, [this, generation] {
        if (generation != m_refreshOkGeneration) return;
        m_showRefreshOk = false;
        emit changed();
    });
}

} // namespace home
