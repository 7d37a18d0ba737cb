#pragma once

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace platform::http {

class Transfer;

// One host's requests in the network loop: how many are under way and on which connections, what
// it is known to speak, and those waiting their turn, in the order they came (curlloop.h states
// the rules; hostqueue.cpp keeps them).
struct HostQueue {
    static constexpr int kConnections = 6;
    static constexpr int kStreamsPerConnection = 100;

    int going = 0;
    bool reached = false;
    bool multiplexes = false;
    // Waiting their turn, each with its place in the order requests came to the loop.
    std::deque<std::pair<quint64, std::shared_ptr<Transfer>>> waiting;
    // Not reached yet: when its first attempt went, and whether its wait is over (the first has
    // had no ready connection for kFirstAnswerWait: those waiting go on connections of their own).
    std::chrono::steady_clock::time_point firstWent;
    bool waitOver = false;
    // Since a request was refused a connection, the most of its requests under way at once (0: none
    // refused): one more each time a connection of it is ready (one that ends makes room for the
    // next by itself).
    int heldAt = 0;
    // The connections its requests under way are on (how many on each), and how many of its
    // requests libcurl is making a connection for (or will, sent on one of their own).
    std::map<QByteArray, int> on;
    int making = 0;
    // The address a connection of it reached, and those tried before it that did not answer
    // (passed over while the first answers: each new connection would wait for them again).
    QByteArray liveAddress;
    std::set<QByteArray> deadAddresses;
    // A request of it was not acted on as the first of a new connection, since its last answer.
    bool unanswered = false;
    // A request of it went back unsent as its server's bytes waited unread on its connection: its
    // requests go once libcurl has read what waits on each of its connections (CurlLoop::awaitsRead()).
    bool awaitsRead = false;

    // How many of its requests may be under way at once.
    int cap() const
    {
        const int cap = !reached      ? (waitOver ? kConnections : 1)
                        : multiplexes ? kConnections * kStreamsPerConnection
                                      : kConnections;
        return heldAt > 0 ? std::min(cap, heldAt) : cap;
    }
    // Puts `transfer` among those waiting, at its place in the order they came.
    void wait(quint64 place, std::shared_ptr<Transfer> transfer)
    {
        const auto at = std::upper_bound(waiting.begin(), waiting.end(), place,
                                         [](quint64 p, const auto &entry) { return p < entry.first; });
        waiting.insert(at, {place, std::move(transfer)});
    }
};

// A connection libcurl keeps (in use or idle), from the moment a request of the loop went on it
// until libcurl closes it: its host, and whether an answer came on it (with its request's time,
// kFirstAnswerWait, it carries more than one request safely: see CurlLoop::settled()).
struct KnownConnection {
    QByteArray host;
    bool answered = false;
    bool multiplexes = false;
    // Its socket (-1: not known), when its first request went, and when a request last went on it
    // or left it.
    int socket = -1;
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point used;
};

} // namespace platform::http
