#pragma once

#include "home/hometypes.h"
#include "platform/clock/clock.h"

#include <QObject>

namespace home {

class HomeServices;

// The server-change chip's state: the step a server change is working on, its success with the
// new address for a short while, or idle. Main thread.
class ServerChangeChip : public QObject {
    Q_OBJECT

public:
    static constexpr platform::Duration kSuccessHold{2'500};

    explicit ServerChangeChip(const HomeServices &services, QObject *parent = nullptr);

    const ServerChangeUI &state() const { return m_state; }
    bool busy() const { return m_state.isBusy(); }
    bool succeeded() const { return m_state.kind == ServerChangeUI::Kind::Success; }
    bool idle() const { return m_state.kind == ServerChangeUI::Kind::Idle; }
    QString step() const { return m_state.step; }
    QString newIP() const { return m_state.newIP.value_or(QString()); }

    void setState(ServerChangeUI state);
    void showBusy(const QString &step) { setState(ServerChangeUI::busy(step)); }
    // The success stays for kSuccessHold after the last one, then the chip goes idle unless it
    // shows something else by then.
    void showSuccess(std::optional<QString> newIP);
    // A change that ended: a busy chip goes idle; a success stays for its time.
    void finish();

signals:
    void changed();

private:
    const HomeServices &m_services;
    ServerChangeUI m_state;
    qint64 m_successGeneration = 0;
};

} // namespace home
