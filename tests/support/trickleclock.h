#pragma once

// Time for tests against a server that trickles its answers: a manual clock that moves with the
// pieces the server sends, not with real time. Every `tick` of real time the clock beats when a
// server it paces has a piece to send: it moves `step`, then each such server sends one piece of
// each answer it trickles (a byte), or counts a tick of an answer it holds back. So the client
// sees one byte every `step` and minutes of patience pass in a fraction of a second, and however
// long the machine takes to set up a connection, hand a byte on or look at it, none of that is
// time on the clock: a loaded machine changes only the real time a test takes.
//
// The clock also moves a step a tick while the client waits on it with no transfer under way (a
// pause between two attempts), which is why the transports' wait limits are scheduled through
// transfers() rather than on the clock itself: while one of those is pending, a transfer is under
// way and only the servers' pieces move the clock.

#include "testing/manualclock.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

class TrickleClock;

// A server whose trickled answers go at the clock's beat. It leaves the clock it is paced by when
// it ends first.
class Paced {
public:
    Paced() = default;
    Paced(const Paced &) = delete;
    Paced &operator=(const Paced &) = delete;
    virtual ~Paced();

    // Whether a piece waits for the next beat.
    virtual bool wantsBeat() = 0;
    // Sends the pieces that waited for it.
    virtual void beat() = 0;
    bool paced() const { return m_clock != nullptr; }

private:
    friend class TrickleClock;
    TrickleClock *m_clock = nullptr;
};

class TrickleClock {
public:
    explicit TrickleClock(platform::Duration step, std::chrono::milliseconds tick = std::chrono::milliseconds(kTickMs))
        : m_step(step), m_transfers(m_clock)
    {
        m_timer.setInterval(tick);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { this->tick(); });
        m_timer.start();
    }
    ~TrickleClock()
    {
        for (Paced *server : m_servers)
            server->m_clock = nullptr;
    }
    TrickleClock(const TrickleClock &) = delete;
    TrickleClock &operator=(const TrickleClock &) = delete;

    // A server's hold-back of this many milliseconds lasts one beat.
    static constexpr int kTickMs = 20;

    platform::ManualClock &clock() { return m_clock; }
    // The scheduler for the transports' wait limits (their clock is clock()).
    platform::Scheduler &transfers() { return m_transfers; }
    // Its trickled answers go at this clock's beat from now on.
    void pace(Paced &server)
    {
        if (server.m_clock) server.m_clock->forget(&server);
        server.m_clock = this;
        m_servers.push_back(&server);
    }
    // Time on the clock since `from` (a reading of continuous()).
    platform::Duration since(std::chrono::nanoseconds from) const
    {
        return std::chrono::duration_cast<platform::Duration>(m_clock.continuous() - from);
    }
    platform::Duration step() const { return m_step; }
    // Whether one of the transports' wait limits is pending: a transfer is under way.
    bool transferUnderWay() const { return m_transfers.pending(); }

private:
    friend class Paced;

    // Forwards to the clock and keeps the timers that are pending.
    class Transfers final : public platform::Scheduler {
    public:
        explicit Transfers(platform::ManualClock &clock) : m_clock(clock) {}
        TimerId schedule(platform::Duration delay, std::function<void()> fn) override
        {
            auto id = std::make_shared<TimerId>(0);
            *id = m_clock.schedule(delay, [this, id, fn = std::move(fn)] {
                m_pending.erase(*id);
                fn();
            });
            m_pending.insert(*id);
            return *id;
        }
        void cancel(TimerId id) override
        {
            m_pending.erase(id);
            m_clock.cancel(id);
        }
        bool pending() const { return !m_pending.empty(); }

    private:
        platform::ManualClock &m_clock;
        std::set<TimerId> m_pending;
    };

    void tick()
    {
        std::vector<Paced *> beating;
        for (Paced *server : m_servers)
            if (server->wantsBeat()) beating.push_back(server);
        if (!beating.empty()) {
            // The clock first: a piece sent at the n-th beat reaches the client n steps on at
            // the earliest.
            m_clock.advance(m_step);
            for (Paced *server : beating)
                if (std::find(m_servers.begin(), m_servers.end(), server) != m_servers.end()) server->beat();
            return;
        }
        // Nothing is sent and no transfer waits for anything: the client waits on the clock.
        if (!m_transfers.pending() && m_clock.pendingTimers() > 0) m_clock.advance(m_step);
    }

    void forget(Paced *server)
    {
        m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), server), m_servers.end());
    }

    platform::ManualClock m_clock;
    platform::Duration m_step;
    Transfers m_transfers;
    std::vector<Paced *> m_servers;
    QTimer m_timer;
};

inline Paced::~Paced()
{
    if (m_clock) m_clock->forget(this);
}
