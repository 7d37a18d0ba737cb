#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <set>

class QSocketNotifier;

namespace platform::http {

class Transfer;

// The process's one libcurl multi handle, run by the main thread's event loop: libcurl names the
// sockets it waits on and the moment it wants to be called back, and socket notifiers and a timer
// call it. Every transfer of every transport goes through it, so connections, TLS sessions and
// name lookups are shared.
//
// The TLS work of a new connection (its context, its keys, the server's chain) runs on this thread
// and costs about a millisecond: started all at once, fifty would hold the window for tens of
// milliseconds in one turn. So transfers enter the multi handle a few at a time, in the order they
// came: each holds its place until its request is under way (its connection ready, new or kept),
// it ends, or kStartingHold passes (its connection is then waiting on the network, not on this
// thread, and must not keep the others waiting).
class CurlLoop final : public QObject {
public:
    // The most connections kept open between requests (the oldest idle one closes first), and how
    // long one may stay idle: longer and it is not taken again, and once the whole loop has been
    // idle this long every kept connection closes (servers close theirs about then, and a
    // connection closed by its server would linger half-open until the next request).
    static constexpr long kKeptConnections = 16;
    static constexpr std::chrono::seconds kIdleConnectionLimit{30};
    static constexpr int kStartingAtOnce = 2;
    static constexpr std::chrono::milliseconds kStartingHold{50};

    static CurlLoop &instance();
    // How long a kept connection may stay idle, and the whole loop before its kept connections
    // close (kIdleConnectionLimit unless a test shortens it; whole seconds, at least one, for the
    // connections).
    void setIdleLimit(std::chrono::milliseconds limit) { m_idle.setInterval(limit); }
    long idleSeconds() const { return std::max(1L, long(m_idle.intervalAsDuration().count() / 1000)); }

    // How long a starting transfer holds its place (kStartingHold unless a test changes it).
    void setStartingHold(std::chrono::milliseconds hold);

    void add(Transfer *transfer, CURL *easy);
    void remove(Transfer *transfer, CURL *easy);
    // The transfer's request is about to go: its place goes to the next one waiting.
    void underWay(Transfer *transfer);
    const std::set<Transfer *> &transfers() const { return m_transfers; }

private:
    CurlLoop();
    ~CurlLoop() override;

    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void makeMulti();
    void closeIdleConnections();
    void admit();

    static inline CurlLoop *s_instance = nullptr;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;
    std::set<Transfer *> m_transfers;
    QTimer m_idle;
    // Transfers not yet in the multi handle, in order, and those starting there since when.
    std::deque<std::pair<Transfer *, CURL *>> m_waiting;
    std::map<Transfer *, std::chrono::steady_clock::time_point> m_starting;
    std::chrono::milliseconds m_hold = kStartingHold;
    QTimer m_admit;
};

} // namespace platform::http
