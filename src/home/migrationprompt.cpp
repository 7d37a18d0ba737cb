/*
 * Decides when to offer the two moves and remembers the decisions in the key-value store, so they
 * hold across starts. For the application move, maybeShow applies the limits and show records the
 * display before raising the flag, with later restarting the cooldown. The promo has a simpler
 * rule: closing it once marks it as seen for good.
 */
#include "home/migrationprompt.h"

#include "home/homeservices.h"
#include "platform/defaults/keyvaluestore.h"

#include <QPointer>

#include <limits>

namespace home {

using namespace std::chrono_literals;

namespace {

const QString kSeenPromo = QStringLiteral("hasSeenMigrationPromo");
const QString kLastShown = QStringLiteral("appMigrationLastShown");
const QString kShowCount = QStringLiteral("appMigrationShowCount");

// Numbers from the service are multiplied with saturation.
qint64 saturatingProduct(qint64 value, qint64 factor)
{
    qint64 out = 0;
    // The builtin returns true on overflow, and the sign of the value then picks the limit. That
    // is right only for a positive factor, and the callers pass 60 and 3600.
    return __builtin_mul_overflow(value, factor, &out)
               ? (value < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max())
               : out;
}

} // namespace

MigrationPrompt::MigrationPrompt(const HomeServices &services, Hooks hooks, QObject *parent)
    : QObject(parent), m_services(services), m_hooks(std::move(hooks))
{
}

QCoro::Task<std::optional<QString>> MigrationPrompt::requestCode()
{
    QPointer<MigrationPrompt> self(this);
    // The reload has to finish first, since loaded() reads the block from the answer it leaves
    // behind. Both hooks are called without a test and must be set.
    co_await m_hooks.reload();
    if (!self) co_return std::nullopt;
    const auto migration = m_hooks.loaded();
    if (!migration) co_return std::nullopt;
    co_return std::optional<QString>(migration->code);
}

void MigrationPrompt::setShowAppMigration(bool show)
{
    if (m_showAppMigration == show) return;
    m_showAppMigration = show;
    emit changed();
}

void MigrationPrompt::maybeShow(const std::optional<api::MigrationConfig> &config, bool accepted)
{
    if (accepted || !config || !config->enabled.value_or(false) || m_showAppMigration) return;
    // In seconds. An interval of 30 minutes gives 1800 and wins over the hours; an interval of 0
    // with 12 hours gives 43200; with neither, the day stands. Zero hours give 0, so there is no
    // wait.
    qint64 cooldown = 86400;
    if (config->intervalMin && *config->intervalMin >= 1)
        cooldown = saturatingProduct(*config->intervalMin, 60);
    else if (config->delayHours)
        cooldown = saturatingProduct(*config->delayHours, 3600);
    platform::KeyValueStore &d = m_services.defaults();
    const double lastShown = d.doubleValue(kLastShown).value_or(0);
    // Zero means never shown. If the clock was set back the difference is negative, and the prompt
    // keeps waiting.
    if (lastShown > 0 && m_services.clock().nowSecsF() - lastShown < double(cooldown)) return;
    // A missing mode counts as "soft". A limit that is missing or below 1 sets no bound; with a
    // limit of 3, the fourth show is refused.
    if (config->mode.value_or(QStringLiteral("soft")) != QLatin1String("hard")) {
        const qint64 maxShows = config->maxShows.value_or(0);
        if (maxShows >= 1 && d.intValue(kShowCount).value_or(0) >= maxShows) return;
    }
    show(*config, QStringLiteral("auto"), 1.2);
}

void MigrationPrompt::show(const api::MigrationConfig &config, const QString &source, double delaySecs)
{
    m_config = config;
    platform::KeyValueStore &d = m_services.defaults();
    // Recorded when the show is scheduled, not when it appears: during the delay
    // m_showAppMigration is still false, and the fresh timestamp is what lets the cooldown hold
    // back a second maybeShow.
    d.setValues(
        {{kLastShown, m_services.clock().nowSecsF()}, {kShowCount, qlonglong(d.intValue(kShowCount).value_or(0) + 1)}});
    m_services.log(SupportLog::Event::Migration, QStringLiteral("show src=") + source);
    m_services.track({{QStringLiteral("src"), source}});
    // The delay is given in seconds and converted to whole milliseconds: 1.2 becomes 1200.
    if (delaySecs > 0)
        m_services.after(this, platform::Duration(qint64(delaySecs * 1000)), [this] { setShowAppMigration(true); });
    else
        setShowAppMigration(true);
}

void MigrationPrompt::later()
{
    const double now = m_services.clock().nowSecsF();
    // Overwriting the last-shown time makes the cooldown run from the dismissal. The show count is
    // unchanged, and hiding the prompt is left to setShowAppMigration.
    m_services.defaults().setValues({{QStringLiteral("appMigrationLastDismiss"), now}, {kLastShown, now}});
    m_services.log(SupportLog::Event::Migration, QStringLiteral("later"));
    m_services.track({});
}

void MigrationPrompt::setShowPromo(bool show)
{
    if (m_showPromo == show) return;
    m_showPromo = show;
    // Stored on closing, not on opening, so a promo still open when the application ends can be
    // offered again. Closing one that was not open returns above and marks nothing.
    if (!show) m_services.defaults().setBool(kSeenPromo, true);
    emit changed();
}

void MigrationPrompt::maybeOfferPromo(bool accepted, const QString &buttonType, bool offerOn)
{
    const HomeServices &s = m_services;
    if (!s.api().showsMoveButton() || accepted || s.defaults().boolValue(kSeenPromo).value_or(false) ||
        buttonType != QLatin1String("exp") || (offerOn && s.onboardingEnded()))
        return;
    // Several loads may each schedule an offer; once one has opened the promo, setShowPromo
    // ignores the rest.
    s.after(this, s.onboardingEnded() ? 2500ms : 800ms, [this] {
        // A promo closed meanwhile (after an earlier load's) stays closed.
        if (!m_services.defaults().boolValue(kSeenPromo).value_or(false)) setShowPromo(true);
    });
}

} // namespace home
