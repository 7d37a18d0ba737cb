#include "platform/http/proxylookups.h"
#include "platform/http/transfer.h"

#include <QNetworkProxyFactory>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace platform::http {

namespace {
std::mutex s_makerLock;
std::function<std::unique_ptr<ProxyResolver>()> s_maker; // guarded by s_makerLock
int s_makerGeneration = 0;                               // guarded by s_makerLock
} // namespace

struct ProxyLookups::State {
    std::function<void(std::shared_ptr<Transfer>)> answered;
    std::mutex lock;
    std::condition_variable wake;
    // The hops waiting, each with its lookup key, and the keys being looked up.
    std::deque<std::pair<QString, std::shared_ptr<Transfer>>> waiting; // guarded by lock
    std::set<QString> asking;                                          // guarded by lock

    // Whether a thread may take `hop` now: its answer is not being looked up.
    bool takeable(const std::pair<QString, std::shared_ptr<Transfer>> &hop) const { return !asking.count(hop.first); }
    // How many hops a thread could take now.
    int startable() const
    {
        return int(std::count_if(waiting.begin(), waiting.end(), [this](const auto &hop) { return takeable(hop); }));
    }
    // Hops whose callers are done with them go, unasked: such a hop never reaches the network (it
    // would go there without its proxy).
    void dropStopped()
    {
        std::erase_if(waiting, [](const auto &hop) { return hop.second->stopped(); });
    }

    int threads = 0;    // guarded by lock
    int idle = 0;       // guarded by lock
    bool ended = false; // guarded by lock
};

ProxyLookups::ProxyLookups(std::function<void(std::shared_ptr<Transfer>)> answered) : m_state(std::make_shared<State>())
{
    m_state->answered = std::move(answered);
}

ProxyLookups::~ProxyLookups()
{
    end();
}

void ProxyLookups::setResolverMaker(std::function<std::unique_ptr<ProxyResolver>()> make)
{
    std::lock_guard lock(s_makerLock);
    s_maker = std::move(make);
    ++s_makerGeneration;
}

void ProxyLookups::add(std::shared_ptr<Transfer> transfer)
{
    {
        std::lock_guard lock(m_state->lock);
        if (m_state->ended) return;
        m_state->dropStopped();
        QString key = proxyLookupKey(transfer->hopUrl());
        m_state->waiting.push_back({std::move(key), std::move(transfer)});
        // A thread more while the lookups that could start now outnumber the threads free for
        // them (a free thread woken takes one of them, whether it has woken yet or not).
        if (m_state->threads < kThreads && m_state->startable() > m_state->idle) {
            std::thread(&ProxyLookups::run, m_state).detach();
            ++m_state->threads;
        }
    }
    m_state->wake.notify_all();
}

void ProxyLookups::end()
{
    {
        std::lock_guard lock(m_state->lock);
        m_state->ended = true;
        m_state->waiting.clear();
    }
    m_state->wake.notify_all();
}

// One lookup thread: it takes the first waiting hop whose answer no other thread is looking up,
// asks, and hands on that hop with every hop waiting for the same answer (the network thread sets
// up none whose caller is done with it by then). Whether a hop's caller is done with it is looked
// at once, under the lock, where the hop is taken and its key marked as being asked; the mark goes
// once the answer is in, whatever became of the hop meanwhile.
void ProxyLookups::run(std::shared_ptr<State> state)
{
    std::unique_ptr<ProxyResolver> resolver;
    int generation = -1;
    // As the application ends, the resolver is kept: freeing libproxy's factory while the process
    // tears its libraries down would race that.
    const auto leave = [&resolver] { (void)resolver.release(); };
    for (;;) {
        std::shared_ptr<Transfer> transfer;
        QString key;
        {
            std::unique_lock lock(state->lock);
            for (;;) {
                if (state->ended) return leave();
                state->dropStopped();
                const auto next = std::find_if(state->waiting.begin(), state->waiting.end(),
                                               [&](const auto &hop) { return state->takeable(hop); });
                if (next != state->waiting.end()) {
                    key = std::move(next->first);
                    transfer = std::move(next->second);
                    state->waiting.erase(next);
                    break;
                }
                ++state->idle;
                state->wake.wait(lock);
                --state->idle;
            }
            state->asking.insert(key);
        }

        std::optional<QByteArray> proxy;
        if (QNetworkProxyFactory::usesSystemConfiguration()) {
            std::function<std::unique_ptr<ProxyResolver>()> make;
            {
                std::lock_guard lock(s_makerLock);
                if (generation != s_makerGeneration) {
                    make = s_maker ? s_maker : std::function<std::unique_ptr<ProxyResolver>()>(&makeDesktopResolver);
                    generation = s_makerGeneration;
                }
            }
            if (make) resolver = make();
            proxy = chosenProxy(resolver->proxiesFor(proxyQueryUrl(transfer->hopUrl()).toEncoded()));
        } else {
            proxy = desktopProxy(transfer->hopUrl()); // the application's own proxy or factory
        }

        std::vector<std::shared_ptr<Transfer>> answered{std::move(transfer)};
        {
            std::lock_guard lock(state->lock);
            state->asking.erase(key);
            if (state->ended) return leave();
            for (auto it = state->waiting.begin(); it != state->waiting.end();) {
                if (it->first == key) {
                    answered.push_back(std::move(it->second));
                    it = state->waiting.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (std::shared_ptr<Transfer> &hop : answered) {
            hop->setDesktopProxy(proxy);
            state->answered(std::move(hop));
        }
    }
}

} // namespace platform::http
