#pragma once

#include "platform/http/proxysettings.h"

#include <functional>
#include <memory>

namespace platform::http {

class Transfer;

// The desktop's proxy for the hops that ask, looked up on a few threads of their own (a proxy
// script or a settings service may take seconds; neither the caller's thread nor the network
// thread waits for it). Each thread asks the desktop through a libproxy factory of its own (Qt
// answers one lookup at a time for the whole process), so a slow lookup holds up only the hops
// waiting for its answer: those of the same lookup key take that answer rather than each asking in
// turn. An application that set a proxy or a factory of its own in Qt is asked through Qt. The
// threads are started as lookups come, kThreads at most; the rest wait their turn. Nothing waits
// for a lookup under way as the application ends.
class ProxyLookups {
public:
    static constexpr int kThreads = 4;

    // `answered` takes each hop once its proxy is known, on a lookup thread. A hop whose caller is
    // done with it (stopped) before then is dropped, unasked and never handed on.
    explicit ProxyLookups(std::function<void(std::shared_ptr<Transfer>)> answered);
    ~ProxyLookups();
    ProxyLookups(const ProxyLookups &) = delete;
    ProxyLookups &operator=(const ProxyLookups &) = delete;

    // Any thread: `transfer` waits for its proxy; dropped once the lookups have ended.
    void add(std::shared_ptr<Transfer> transfer);
    // The waiting hops are dropped, and each thread ends as its lookup under way ends (its answer
    // dropped); none is waited for.
    void end();

    // Tests: what each lookup thread asks in place of libproxy (null: libproxy again). A thread
    // makes its own as it next looks up.
    static void setResolverMaker(std::function<std::unique_ptr<ProxyResolver>()> make);

private:
    struct State;
    static void run(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace platform::http
