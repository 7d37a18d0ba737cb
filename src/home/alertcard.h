#pragma once

#include "api/models/apiresponse.h"
#include "platform/clock/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace home {

class HomeServices;

// The server's alert card on the home screen: which alert shows, when it appears, how long it
// lives, closing it with an undo, and what a tap on it does. The alert of the configuration the
// client stored shows before the first load when it is at most a day old. Main thread.
class AlertCard : public QObject {
    Q_OBJECT

public:
    // Where the card's actions lead: other parts of the home screen.
    struct Hooks {
        std::function<bool()> navigatingToPayment;
        std::function<void(const QString &source)> openStore;
        std::function<void(const QString &sheet)> openSheet;
        std::function<void(const QUrl &url, bool fullscreen)> openWebSheet;
        std::function<void()> openSupport;
        std::function<QCoro::Task<>()> changeServer;
        std::function<QCoro::Task<>()> reconnect;
        // The migration block of the screen's answer (or the client's); none without one.
        std::function<std::optional<api::MigrationConfig>()> migration;
        std::function<void(const api::MigrationConfig &config)> showMigration;
    };

    AlertCard(const HomeServices &services, Hooks hooks, QObject *parent = nullptr);
    ~AlertCard() override;

    const std::optional<api::InfoAlert> &info() const { return m_info; }
    // The card is on screen: it was shown and its alert, one of a card's type, is still there (an
    // answer with the accepted flag drops the alert and leaves no empty card behind).
    bool shown() const { return m_shown && m_info && isCardType(*m_info); }
    // The card's fields for the view; empty without an alert.
    QVariantMap map() const;
    bool timerArmed() const { return m_timer.has_value(); }

    // Before the first load: the alert of the configuration the client stored, when it was stored
    // at most a day ago and is not an accepted one.
    void loadCached();
    // A loaded answer: an accepted one drops the alert; otherwise its alert is taken, shown at once
    // when it was shown before, else a second later.
    void apply(const api::APIResponse &response, bool accepted);

    // The screen was hidden, or is back in the foreground.
    void stopTimer();
    void resumeTimer();

    void hideWithUndo();
    void restore(const QString &id);
    // A tap on the card: its function, when it has one.
    QCoro::Task<> handleAction();
    QCoro::Task<> routeFunction(QString function, std::optional<QString> link, api::InfoAlert alert, int depth);

signals:
    void changed();

private:
    static bool isCardType(const api::InfoAlert &alert);
    void refreshVisibility();
    void onAppear(const QString &trackingId);
    void startExpirationTimer();
    void clear();
    void dismiss(const QString &id);
    void routeScreen(const std::optional<QString> &screen);
    void presentWeb(const api::InfoAlert &alert);

    const HomeServices &m_services;
    Hooks m_hooks;
    std::optional<api::InfoAlert> m_info;
    bool m_shown = false;
    std::optional<platform::Scheduler::TimerId> m_timer;
};

} // namespace home
