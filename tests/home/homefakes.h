/*
 * Lets home screen tests run without a network, a real tunnel or real delays. A test sets public
 * fields or fills scripts, and the fakes answer from them and record the requests they get.
 * FakeTunnel changes state through callbacks on the shared clock, so a connect or disconnect
 * settles only once the test advances it. HomePorts owns one of each fake, and environment() hands
 * out pointers into it, so it must outlive whatever is built on that environment.
 */
#pragma once

// Fakes of the home screen's ports, driven by a manual clock.

#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/homeports.h"
#include "home/homeservices.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"
#include "tunnel/wgconfig.h"
#include "testing/manualclock.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <deque>
#include <functional>

namespace homefakes {

// Text that is not valid JSON turns into an empty object, so a typo in a test shows up as what
// fromJson makes of an empty object, not as a parse error.
inline api::APIResponse response(const QByteArray &json)
{
    auto r = api::APIResponse::fromJson(QJsonDocument::fromJson(json).object());
    Q_ASSERT(r);
    return *r;
}

inline api::VPNKeyResponse keyResponse(const QByteArray &json)
{
    auto r = api::VPNKeyResponse::fromJson(QJsonDocument::fromJson(json).object());
    Q_ASSERT(r);
    return *r;
}

// Answers are taken from the front of each script; the last one repeats.
class FakeApi : public home::HomeApi {
public:
    using Main = std::function<api::APIResponse()>;
    using Key = std::function<api::VPNKeyResponse()>;

    // Set by a test directly or by each successful fetchMainConfig; empty until then.
    std::optional<api::APIResponse> current;
    // Entries are functions, so a script step can throw to play a failed request or change other
    // fakes at the moment of the call.
    std::deque<Main> mainScript;
    std::deque<Key> keyScript;
    std::deque<Key> changeScript;
    int mainCalls = 0, keyCalls = 0, changeCalls = 0;
    bool moveButton = false;
    bool clockWrong = false;

    std::optional<api::APIResponse> currentResponse() const override { return current; }
    QCoro::Task<api::APIResponse> fetchMainConfig() override
    {
        // Counted before the script runs, so a fetch that throws is counted too.
        ++mainCalls;
        api::APIResponse r = take(mainScript)();
        // Reached only if the script step did not throw, so a failed fetch leaves the previous
        // response in place.
        current = r;
        co_return r;
    }
    QCoro::Task<api::VPNKeyResponse> getKey() override
    {
        ++keyCalls;
        api::VPNKeyResponse r = take(keyScript)();
        co_return r;
    }
    QCoro::Task<api::VPNKeyResponse> changeServer() override
    {
        ++changeCalls;
        api::VPNKeyResponse r = take(changeScript)();
        co_return r;
    }
    bool showsMoveButton() const override { return moveButton; }
    bool deviceClockWrong() const override { return clockWrong; }

private:
    // With steps A and B the calls get A, B, B and so on. The step is copied out before the pop,
    // which would destroy the one in the queue. An empty script trips the assertion, so a test
    // must fill each script it uses.
    template <typename F> static F take(std::deque<F> &script)
    {
        Q_ASSERT(!script.empty());
        F f = script.front();
        if (script.size() > 1) script.pop_front();
        return f;
    }
};

// A tunnel whose connects settle after 200 ms and disconnects after 100 ms on the manual clock.
class FakeTunnel : public home::HomeTunnel {
public:
    // Hangs stays in Connecting with no callback pending, for tests of time limits; Fails falls
    // back to Disconnected after the same 200 ms that Connects takes.
    enum class ConnectResult { Connects, Hangs, Fails };

    explicit FakeTunnel(platform::ManualClock &clock) : m_clock(clock) {}

    ConnectionState state = ConnectionState::Disconnected;
    // Separate from `installed`: removeConfiguration clears only the text, setConfigured changes
    // only this flag, and install() sets both.
    bool configured = false;
    std::optional<QString> installed;
    bool installSucceeds = true;
    bool permissionDenied = false;
    bool needsApproval = false;
    bool selfHeal = false;
    bool serverChangeInProgress = false;
    ConnectResult connectResult = ConnectResult::Connects;
    QStringList calls;

    // The state is stored before the signal, so a slot that reads connectionState() sees the new
    // one. The signal is sent even if the state did not change.
    void setState(ConnectionState s)
    {
        state = s;
        emit connectionStateChanged();
    }
    void install(const QString &text)
    {
        installed = text;
        configured = true;
        emit configuredChanged();
    }

    ConnectionState connectionState() const override { return state; }
    bool isConfigured() const override { return configured; }
    bool isPermissionDenied() const override { return permissionDenied; }
    bool extensionNeedsApproval() const override { return needsApproval; }
    bool selfHealInProgress() const override { return selfHeal; }
    void setServerChangeInProgress(bool inProgress) override { serverChangeInProgress = inProgress; }
    quint64 bytesReceived() const override { return 0; }
    quint64 bytesSent() const override { return 0; }

    // The task ends once the attempt has started, not when it is connected; callers have to follow
    // connectionStateChanged for the outcome.
    QCoro::Task<> connect(bool) override
    {
        calls << QStringLiteral("connect");
        // The call is already recorded here, so a test also sees connects that have no effect
        // because the tunnel is not down.
        if (state != ConnectionState::Disconnected) co_return;
        setState(ConnectionState::Connecting);
        // Copied now, so a test may change connectResult for the next attempt without altering
        // this one.
        const ConnectResult result = connectResult;
        if (result == ConnectResult::Hangs) co_return;
        m_clock.schedule(std::chrono::milliseconds(200), [this, result] {
            // Keeps a late callback from undoing a disconnect. With a connect at 0 ms and a
            // disconnect at 50 ms, the tunnel is down at 150 ms, and the callback at 200 ms must
            // not report it connected.
            if (state == ConnectionState::Connecting)
                setState(result == ConnectResult::Connects ? ConnectionState::Connected
                                                           : ConnectionState::Disconnected);
        });
    }
    QCoro::Task<> disconnect() override
    {
        calls << QStringLiteral("disconnect");
        if (state == ConnectionState::Disconnected) co_return;
        setState(ConnectionState::Disconnecting);
        m_clock.schedule(std::chrono::milliseconds(100), [this] { setState(ConnectionState::Disconnected); });
    }
    QCoro::Task<bool> installConfiguration(QString text) override
    {
        calls << QStringLiteral("install");
        // A refused install keeps the earlier configuration and sends no signal.
        if (!installSucceeds) co_return false;
        install(text);
        co_return true;
    }
    QCoro::Task<> removeConfiguration(QString reason) override
    {
        calls << QStringLiteral("remove ") + reason;
        installed.reset();
        co_return;
    }
    QCoro::Task<bool> checkConfigurationExists() override { co_return installed.has_value(); }
    void setConfigured(bool value) override
    {
        configured = value;
        emit configuredChanged();
    }
    QCoro::Task<std::optional<QString>> installedConfiguration() override { co_return installed; }
    // Read from the installed text, so the address follows each install and is empty after a
    // removal.
    QCoro::Task<std::optional<QString>> serverAddress() override
    {
        if (!installed) co_return std::nullopt;
        co_return tunnel::wgEndpoint(*installed);
    }
    QCoro::Task<bool> refreshExtensionState() override { co_return false; }

private:
    platform::ManualClock &m_clock;
};

// The health engine as the home screen sees it: its verdicts are set by the test, its requests
// recorded.
class FakeHealth : public home::HomeHealth {
public:
    health::SmartStatusHealth healthValue = health::SmartStatusHealth::None;
    std::optional<health::SmartStatusDiagnosis> diagnosisValue;
    bool policy = false;
    bool debugGesture = false;
    double verifiedAt = 0;
    health::PhysicalPathStatus pathStatus = health::PhysicalPathStatus::Satisfied;
    bool usableInterface = true;
    QStringList calls;
    std::function<void()> preConnectRetry;
    // The engine ends the tunnel owner's server-change mode.
    home::HomeTunnel *tunnel = nullptr;

    // Leaving out the diagnosis clears an earlier one. Both values are stored before the single
    // signal, so listeners do not see a new health with an old diagnosis.
    void set(health::SmartStatusHealth h, std::optional<health::SmartStatusDiagnosis> d = std::nullopt)
    {
        healthValue = h;
        diagnosisValue = d;
        emit changed();
    }
    void verifyRefresh(double at)
    {
        verifiedAt = at;
        emit refreshVerifiedAtChanged();
    }

    health::SmartStatusHealth health() const override { return healthValue; }
    std::optional<health::SmartStatusDiagnosis> diagnosis() const override { return diagnosisValue; }
    bool hasPolicy() const override { return policy; }
    // The prefix and the number of the enum value let a test tell that a shown text came from the
    // engine, and for which health.
    QString statusText() const override { return QStringLiteral("engine: ") + QString::number(int(healthValue)); }
    QString refreshOkText() const override { return QStringLiteral("Проверили — всё работает"); }
    // Setting debugGesture alone is not enough; the policy flag has to be on as well.
    bool debugGestureEnabled() const override { return policy && debugGesture; }
    double refreshVerifiedAt() const override { return verifiedAt; }
    void reshowDiagnosisDialog() override { calls << QStringLiteral("reshow"); }
    void showDebugTestMenu() override { calls << QStringLiteral("debug menu"); }
    void showPreConnectNoInternetDialog(std::function<void()> onRetry) override
    {
        calls << QStringLiteral("pre-connect dialog");
        // Kept but not run: a test calls it to play the user's retry. A later dialog replaces it.
        preConnectRetry = std::move(onRetry);
    }
    void resetHealth(health::SmartStatusResetReason reason) override
    {
        calls << QStringLiteral("reset ") + health::word(reason);
    }
    void onServerChangeFinished(bool success) override
    {
        calls << (success ? QStringLiteral("finished connected") : QStringLiteral("finished down"));
        // HomePorts does not set this pointer, so a test that expects the server-change mode to
        // end has to point it at the fake tunnel.
        if (tunnel) tunnel->setServerChangeInProgress(false);
    }
    health::PhysicalPathStatus physicalPathStatus() const override { return pathStatus; }
    bool hasUsablePhysicalInterface() const override { return usableInterface; }
};

// The ports of the home screen over the fakes above, on a manual clock: what a test of the whole
// controller and a test of one of its parts both start from.
struct HomePorts {
    // Declared first because the tunnel, overlays and alerts hold on to it: it is built before
    // them and destroyed after them.
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    platform::NotificationHub hub;
    ui::OverlayCenter overlays{ui::OverlayEnvironment{&clock, {}, {}, {}, {}}};
    AnalyticsManager analytics;
    home::AlertManager alerts{home::AlertManager::Environment{&defaults, &clock, [](const auto &) {}}};
    FakeApi api;
    FakeTunnel tunnel{clock};
    FakeHealth health;
    QStringList log;

    // The environment over these ports; the health engine is left for the test to give.
    home::HomeEnvironment environment()
    {
        home::HomeEnvironment env;
        env.api = &api;
        env.tunnel = &tunnel;
        env.defaults = &defaults;
        env.clock = &clock;
        // The same object as the clock above, so timestamps and timers cannot drift apart.
        env.scheduler = &clock;
        env.hub = &hub;
        env.overlays = &overlays;
        env.alerts = &alerts;
        env.analytics = &analytics;
        // Reports success without opening anything.
        env.openUrl = [](const QUrl &) { return true; };
        env.log = [this](SupportLog::Event, const QString &message) { log << message; };
        return env;
    }
    // An empty result means no toast, or one whose text is empty.
    QString toastText() const { return overlays.toast() ? overlays.toast()->text : QString(); }
};

} // namespace homefakes
