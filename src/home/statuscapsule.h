#pragma once

#include "health/healthtypes.h"
#include "home/hometypes.h"
#include "tunnel/connectionstate.h"

#include <QObject>

#include <functional>
#include <optional>

namespace home {

class HomeServices;

// The status capsule under the switch: one caption, its colour and spinner, what a tap and a long
// press do, drawn from the tunnel's state and the health engine's verdicts; and the short
// celebration of a refresh the engine verified while the screen was shown. Main thread.
class StatusCapsule : public QObject {
    Q_OBJECT

public:
    // What the home screen decides for the disconnected state and around the capsule.
    struct Inputs {
        // The caption while disconnected; none: "Не подключено".
        std::function<std::optional<QString>()> disconnectedText;
        // Orange while disconnected (a problem keeps the switch from acting).
        std::function<bool()> disconnectedTint;
        // The spinner while disconnected (a key or the configuration is on its way).
        std::function<bool()> disconnectedSpinner;
        // The server-change chip shows its own progress: no spinner while connected.
        std::function<bool()> suppressSpinner;
        // A tap while disconnected.
        std::function<void()> onTapDisconnected;
    };

    StatusCapsule(const HomeServices &services, Inputs inputs, QObject *parent = nullptr);

    QString text() const;
    CapsuleTone tone() const;
    bool spinner() const;
    bool tappable() const;
    // A tap: the problem's dialog again, or the switch while disconnected.
    void tapped();
    // A long press: the engine's test scenarios, when the policy allows them.
    void longPressed();

    // The engine's verdicts, and what the screen concludes from them.
    health::SmartStatusHealth health() const;
    std::optional<health::SmartStatusDiagnosis> diagnosis() const;
    bool hasPolicy() const;
    // Connected and the engine proved that traffic flows.
    bool connectionVerified() const;
    // Connected and nothing wrong found: verified, or not checked (no policy, or not yet).
    bool connectionHealthy() const;
    bool debugGestureEnabled() const;
    bool showRefreshOk() const { return m_showRefreshOk; }
    QString refreshOkText() const;

signals:
    void changed();

private:
    ConnectionState state() const;
    void onRefreshVerified();

    const HomeServices &m_services;
    Inputs m_inputs;
    bool m_showRefreshOk = false;
    quint64 m_refreshOkGeneration = 0;
};

} // namespace home
