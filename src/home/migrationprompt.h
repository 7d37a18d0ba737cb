#pragma once

#include "api/models/apiresponse.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace home {

class HomeServices;

// The invitations to move: the prompt to move to the current application (shown automatically
// after a cooldown and up to a number of times, or on an alert's request) and the promo of the
// subscription move for an expired subscription (offered until its sheet goes away once). Main thread.
class MigrationPrompt : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Loads the main configuration.
        std::function<QCoro::Task<>()> reload;
        // The migration block of the answer the screen shows; none without one.
        std::function<std::optional<api::MigrationConfig>()> loaded;
    };

    MigrationPrompt(const HomeServices &services, Hooks hooks, QObject *parent = nullptr);

    bool showAppMigration() const { return m_showAppMigration; }
    void setShowAppMigration(bool show);
    std::optional<api::MigrationConfig> config() const { return m_config; }
    // After a load: the prompt, unless the subscription is accepted, the block is off, the prompt
    // shows already, its cooldown runs or (in any mode but "hard") it was shown "max_shows" times.
    void maybeShow(const std::optional<api::MigrationConfig> &config, bool accepted);
    // Shows the prompt for `source` after `delaySecs` and counts the show.
    void show(const api::MigrationConfig &config, const QString &source, double delaySecs);
    // "Later": the cooldown starts again.
    void later();
    // Loads the main configuration and gives the migration code of the answer; none without one.
    QCoro::Task<std::optional<QString>> requestCode();

    bool showPromo() const { return m_showPromo; }
    // However the promo's sheet goes away, it is not offered again.
    void setShowPromo(bool show);
    // After a load: the promo for an expired subscription that may be moved (not after an
    // onboarding in this run that leads to the offer).
    void maybeOfferPromo(bool accepted, const QString &buttonType, bool offerOn);

signals:
    void changed();

private:
    const HomeServices &m_services;
    Hooks m_hooks;
    bool m_showAppMigration = false;
    std::optional<api::MigrationConfig> m_config;
    bool m_showPromo = false;
};

} // namespace home
