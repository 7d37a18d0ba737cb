/*
 * Stands in for the tunnel and the main window so that tests can drive the code that uses them
 * without either. A test sets the public fields, which the getters hand back as they are, and
 * reads `calls` to see which operations were asked for and in what order. The operations carry
 * nothing out: connecting leaves the state alone until the test calls setState.
 */
#pragma once

#include "app/tunnelport.h"
#include "app/windowhost.h"

#include <QStringList>

// The tunnel owner as tests script it: every call is recorded in `calls`.
class FakeTunnel final : public app::TunnelPort {
    Q_OBJECT
public:
    app::TunnelState current = app::TunnelState::Disconnected;
    bool configured = true;
    quint64 received = 0;
    quint64 sent = 0;
    std::optional<QString> address;
    std::optional<QDateTime> date;
    bool ready = true;
    platform::netext::VPNStatus status = platform::netext::VPNStatus::Disconnected;
    bool removeSucceeds = true;
    bool profileExists = false;
    QStringList calls;

    // Writing `current` directly changes the state silently; this also emits stateChanged, so
    // listeners react.
    void setState(app::TunnelState s)
    {
        current = s;
        emit stateChanged();
    }

    app::TunnelState state() const override { return current; }
    bool isConfigured() const override { return configured; }
    quint64 bytesReceived() const override { return received; }
    quint64 bytesSent() const override { return sent; }
    std::optional<QString> tunnelAddress() const override { return address; }
    std::optional<QDateTime> connectDate() const override { return date; }
    bool profileReady() const override { return ready; }
    platform::netext::VPNStatus vpnStatus() const override { return status; }

    // A QCoro task starts running when called, so the entry is in `calls` even before the result
    // is awaited.
    QCoro::Task<> connect(bool automatic) override
    {
        calls << (automatic ? QStringLiteral("connect(auto)") : QStringLiteral("connect"));
        co_return;
    }
    QCoro::Task<> disconnect() override
    {
        calls << QStringLiteral("disconnect");
        co_return;
    }
    QCoro::Task<> selfHealIfNeeded() override
    {
        calls << QStringLiteral("selfHeal");
        co_return;
    }
    QCoro::Task<bool> checkConfigurationExists() override
    {
        calls << QStringLiteral("checkConfigurationExists");
        co_return profileExists;
    }
    // Emits even when the value is unchanged.
    void setConfigured(bool c) override
    {
        calls << QStringLiteral("setConfigured(%1)").arg(c ? "true" : "false");
        configured = c;
        emit configuredChanged();
    }
    // Leaves `configured` and `profileExists` as they were, whatever it returns; remove("x") is
    // recorded as "remove(x)".
    QCoro::Task<bool> removeConfiguration(QString reason) override
    {
        calls << QStringLiteral("remove(%1)").arg(reason);
        co_return removeSucceeds;
    }
};

// The main window as tests script it.
class FakeWindow final : public app::WindowHost {
public:
    ui::MainWindowState presence = ui::MainWindowState::Visible;
    int shows = 0;

    ui::MainWindowState mainWindow() const override { return presence; }
    // Counts repeated requests too, even when the window is already visible.
    void showMainWindow() override
    {
        ++shows;
        presence = ui::MainWindowState::Visible;
    }
};
