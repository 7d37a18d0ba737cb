#pragma once

#include "platform/http/hostqueue.h"
#include "platform/http/proxylookups.h"

#include <QByteArray>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace platform::http {

class Transfer;

// The process's one libcurl multi handle and its shared handle (TLS sessions, name lookups) on a
// thread of the transport's own. Every libcurl call of the process is made there, outside
// libcurl's callbacks where the call changes a transfer, and never after the thread has ended
// (libcurl's global state is set up and torn down there too). Every transfer of every transport
// goes through it, so connections, TLS sessions and name lookups are shared. libcurl is driven
// through its socket interface: the thread waits (epoll) on the sockets libcurl names and its own
// wake-up descriptor, until libcurl's next moment, and hands libcurl only the sockets that are
// ready (a turn costs what is ready, not every transfer); between two of them it looks at its
// wake-up, so a new request enters the multi handle at once, whatever else is starting. No turn
// is made while nothing happens. A few connections at once go to one host and a bounded number
// to all (the rest wait in this loop's queues), so one host that stalls holds up no other and the
// process's descriptors do not run out. It ends with the application (every transfer still in it
// leaves; none is called back after that).
//
// What a request waits for, and which of its limits run (networktransport.cpp keeps them):
// - the desktop's answer for its proxy (a lookup thread): the whole limit alone;
// - the network: from the moment its hop is handed to libcurl (a connection being made, the
//   request going, the answer coming), and while it waits here behind its host's first attempts
//   (a host not reached yet): the whole limit, the idle limit (each byte starts it over) and the
//   slow-progress rule;
// - its turn, here, behind a host that answers (six connections open, none with room): the whole
//   limit and its idle limit, which goes on running (a call never waits past its own limit unsent);
//   a download with a slow-progress rule waits with the whole limit alone, its idle limit and
//   slow-progress window starting over when it goes.
// No request waits for another's answer beyond kFirstAnswerWait. Over HTTP/2 a settled connection
// (an answer came on it, or its first request has been on it kFirstAnswerWait: the server's bound
// on streams comes before anything else, and has come by then; a request libcurl puts on it also
// waits for libcurl to have read what came on it, however late the loop's turn came: it goes back
// to its place unsent, and its host's requests go again once libcurl has read it) carries as many requests
// as libcurl's settings allow; one not settled carries its first request alone, and the host's
// next requests wait for it to settle (libcurl takes the first connection with room; should it put
// a request beside the first of one not settled, the request goes back to its place unsent:
// mayShare(); one it puts on a connection it did not make for it while a request of its host that
// came before it goes back to its place, for whatever reason, goes back too: earlierHeldBack()). A
// host not reached yet sends its later requests each on a connection of its own
// (CURLOPT_FRESH_CONNECT) once its first has waited kFirstAnswerWait. A
// connection kept between requests is remembered, with whether it had an answer, for as long as
// libcurl keeps it, also once its host has nothing under way: a burst over it goes at once. No
// request waits in libcurl's own queue: libcurl gets no bound of a host's connections and no wait
// for a connection being made (CURLOPT_PIPEWAIT), each of which counts by libcurl's bundle (the
// address dialled, or the proxy of plain http), not by the host. What libcurl 7.88 cannot be made
// to do: take a new HTTP/2 connection as taking fewer than 100 streams before the server's settings
// come, keep the other streams of a connection when the server refuses one (it closes the
// connection), or tell a stream refused on a kept connection from one whose connection died (such a
// request that may not be repeated fails as lost).
class CurlLoop {
public:
    // The most idle connections kept open between requests (the oldest idle one closes first; those
    // in use are not counted, and each host with requests under way keeps six more: a connection of
    // a busy host that finishes is kept for its next request), and how long one may stay idle:
    // longer and it is not taken again, and once the whole loop has been idle this long every kept
    // connection closes (servers close theirs about then, and a connection closed by its server
    // would linger half-open until the next request). A connection's making (every address of its
    // name, TLS and a proxy's tunnel) may take the request's idle limit at each address (libcurl is
    // given twice the limit: it gives the first of several addresses of one family half of what is
    // left), so a live first address that answers within the limit is never given up; a new host's
    // later attempts race the next address (passesOver()), a lone one is raced by a transfer of the
    // loop's own (raceLoneAttempt()), and once one address has answered, the host's attempts at
    // others go on at once and a new connection of it passes over them, for kAddressesKeptFor.
    static constexpr long kKeptConnections = 16;
    static constexpr std::chrono::seconds kIdleConnectionLimit{30};
    // The most connections at once to one host (as browsers open at most six to one; a host: the
    // scheme, name and port the caller named, with the address it dials and its proxy), and the
    // most connections to all hosts together (connectionBound(): every connection the loop makes,
    // its racers' too). The
    // bound is this loop's own: libcurl counts connections by the address dialled, or for plain
    // http by its proxy, so names at one address, or every plain-http host behind one proxy, would
    // share its six. libcurl is given no bound and no wait of its own (no request waits in its
    // queue); it makes no connection for a host that has no room (roomForConnection(): the request
    // refused one goes back to its host's queue, having sent nothing). A host not reached yet (none
    // of its connections ever ready) takes one request; the next wait kFirstAnswerWait for it, then
    // each goes on a connection of its own, up to six (a host that never answers holds six
    // descriptors at most). Those waiting behind them wait for the
    // network as they do (their idle limits run, each from its own start: a host that is down fails
    // its requests together); when such an attempt ends other than by its idle limit (cancelled,
    // its connection lost), their wait starts over with the next try. Once reached, over HTTP/1.1 a
    // request takes a connection of its own, so a host takes six requests at once; a host whose
    // connection carries HTTP/2 takes as many as six connections carry streams (libcurl puts up to
    // kStreamsPerConnection on one, fewer where the server allows fewer, before it makes another),
    // by the rule above (roomFor()). The process-wide bound
    // counts connections, not streams: a host counts for as many of its requests under way as six
    // at most, so one busy HTTP/2 host leaves room for others. The rest wait here, each host's in
    // its own queue in the order they came (also after a refusal), the hosts served in turn, so a
    // host that stalls holds up no other's turn.
    static constexpr int kHostConnections = HostQueue::kConnections;
    static constexpr int kStreamsPerConnection = HostQueue::kStreamsPerConnection;
    // The process-wide bound: a quarter of the descriptors the process may open (the rest of the
    // client keeps the others: a second socket while libcurl tries two address families, its
    // files, its threads' wake-ups), kFewestConnections at least, kMostConnections at most (256
    // under a desktop's usual 1,024).
    static constexpr int kFewestConnections = 4;
    static constexpr int kMostConnections = 1024;
    static int connectionBound();
    static constexpr std::chrono::milliseconds kFirstAnswerWait{250};
    static constexpr std::chrono::seconds kTakenFor{60};
    // How long a host's addresses that never answered, beside one that did, come after that one in
    // its later connections' dialling (once in a request: passesOver()), also once it has nothing
    // under way.
    static constexpr std::chrono::seconds kAddressesKeptFor{120};
    // A request its server did not act on (a refused stream, one past the last a server going away
    // takes) goes again whatever its method, through its host's queue. Where it went first on a
    // connection made for it (its server answers nothing on its new connections), the host's next
    // connections wait: kFirstPause, twice as long each time (once for those not acted on
    // together), up to kLongestPause (forgotten kPauseForgottenAfter after the last, and at the
    // host's next answer), and the request met by that kMostUnacted times ends with an error naming
    // what the server did. A server that answers on each connection before it goes away makes
    // progress: no pause, and every request goes again.
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kLongestPause{3200};
    static constexpr std::chrono::seconds kPauseForgottenAfter{30};
    static constexpr int kMostUnacted = 3;

    // The running loop, started at the first call; null once the application has ended it.
    static CurlLoop *instance();

    // How long a kept connection may stay idle, and the whole loop before its kept connections
    // close (kIdleConnectionLimit unless a test shortens it; whole seconds, at least one, for the
    // connections). Any thread.
    void setIdleLimit(std::chrono::milliseconds limit);
    long idleSeconds() const;

    // Any thread: the transfer enters the multi handle, or leaves it (at once when it had not
    // entered yet; its easy handle is cleaned up on the loop's thread either way). A hop that asks
    // the desktop for its proxy is looked up first, on a thread of its own: the lookup may take
    // its time (a settings service, a proxy script), and neither the caller's thread nor the
    // network thread waits for it (proxylookups.h).
    void add(std::shared_ptr<Transfer> transfer);
    void remove(std::shared_ptr<Transfer> transfer);

    // The loop's thread only: the transfers in the multi handle, and moving one out and in again
    // (a request sent once more, a redirect's next hop).
    const std::set<std::shared_ptr<Transfer>> &transfers() const { return m_transfers; }
    void reenter(Transfer &transfer);
    // A connection of `transfer`'s host is ready: up to kHostConnections of its requests may go at
    // once from now on (until then, one: a host that never answers holds one descriptor).
    void reached(const Transfer &transfer);
    // `transfer` went as a stream of an HTTP/2 connection: its host's requests share connections,
    // up to kStreamsPerConnection on each of kHostConnections.
    void multiplexed(const Transfer &transfer);
    // libcurl makes a connection for `transfer` (given room), or its request goes on the
    // connection `transfer.connection()` names (it was on `from` before, empty: none).
    void makesConnection(const Transfer &transfer);
    void madeConnection(const Transfer &transfer);
    void placed(const Transfer &transfer, const QByteArray &from);
    // Whether `transfer`'s request may go on `connection`, which libcurl took for it: one that has
    // had no answer carries its first request alone until it settles (and libcurl has read what
    // came on it: unreadOn()), and one not speaking HTTP/2 (`http2`) one request at a time (else
    // the request is held back unsent).
    bool mayShare(const Transfer &transfer, const QByteArray &connection, bool http2) const;
    // Whether bytes wait unread on `connection`, which has had no answer yet (unread()).
    bool unreadOn(const QByteArray &connection) const;
    // The same, for a request libcurl put there: its host's requests then wait until libcurl has
    // read what waits on each of its connections (one handed to libcurl meanwhile would find them
    // unread as well).
    bool awaitsRead(const Transfer &transfer, const QByteArray &connection);
    // Whether a request of `transfer`'s host that came before it was held back, in libcurl's work
    // now, and goes back to its place: `transfer` takes no place on a connection before it. (libcurl
    // makes each request's choice of a connection in its next work after the request is handed to
    // it, and a host's request is handed over only after every one before it: once those held back
    // are in their places, none behind them is left in libcurl to choose.)
    bool earlierHeldBack(const Transfer &transfer) const;
    // `transfer`'s request went on a connection made for it, `socket`, at `address`, having tried
    // `tried` before it.
    void connected(const Transfer &transfer, curl_socket_t socket, const QByteArray &address,
                   const std::vector<QByteArray> &tried);
    // An answer's head began on `transfer`'s connection.
    void answeredOn(const Transfer &transfer);
    // Whether libcurl's next connection for `transfer` passes over `address`: (`mayRace`: once in
    // a hop) one that another attempt of its host, not reached yet, is dialling, so the two race at
    // two addresses; or (`mayPassDead`: until the hop went back to its place after passing one) one
    // of its host's that did not answer while another did, unless another attempt dials that one:
    // what a host's addresses were known as orders them, and decides nothing alone.
    enum class Pass { No, Dead, Raced };
    Pass passesOver(const Transfer &transfer, const QByteArray &address, bool mayRace, bool mayPassDead) const;
    // libcurl's socket `socket` was opened for `transfer` (until libcurl closes it).
    void opens(curl_socket_t socket, const Transfer &transfer);
    bool opened(curl_socket_t socket, const Transfer &transfer) const;
    // How many connections of `transfer`'s host libcurl keeps besides its own (its server took them).
    int connectionsTaken(const Transfer &transfer) const;
    // A connection of `transfer`'s host speaks HTTP/1.1. When the host spoke HTTP/2 before (its
    // server went away and took HTTP/1.1 alone), it takes six requests at once from now on (those
    // under way beyond them are refused their connections and wait their turn again).
    void spokeHttp1(const Transfer &transfer);
    // libcurl is about to make a connection for `transfer`: whether its host has room for one
    // more (its requests under way are on, or are making, fewer than kHostConnections).
    bool roomForConnection(const Transfer &transfer) const;
    CURLSH *share() const { return m_share; }
    bool onLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    CurlLoop();
    ~CurlLoop();
    static void end();

    void run();
    void post(std::function<void()> work);
    void wake();
    void makeMulti();
    void dropMulti();
    bool runPosted();
    void act(curl_socket_t socket, int events);
    void watch(curl_socket_t socket, uint32_t events);
    int waitMs() const;
    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);

public:
    // libcurl closes one of its sockets (every transfer's, set up in Transfer::setUp): it is
    // watched no more.
    static int onClose(void *self, curl_socket_t socket);

private:
    // The host's queue, its bound and the rules on who goes when (hostqueue.cpp).
    void enter(const std::shared_ptr<Transfer> &transfer);
    // How a request of `host` may go now: not yet, on whichever connection libcurl takes, or on a
    // connection of its own.
    enum class Room { None, Shared, Own };
    Room roomFor(const QByteArray &key, const HostQueue &host) const;
    // Whether `connection` carries more than its first request: an answer came on it, or that
    // request has been on it for kFirstAnswerWait (its server's settings, which come first of
    // all, have come by then; mayShare() also waits for libcurl to have read them).
    bool settled(const KnownConnection &connection) const;
    // Whether bytes wait unread in `socket` while libcurl watches it for them (libcurl reads them
    // at the loop's next turn; one it does not watch, an idle connection's, holds up nothing).
    bool unread(curl_socket_t socket) const;
    void admit(const std::shared_ptr<Transfer> &transfer, Room room);
    void markReached(HostQueue &host);
    void holdBack(const std::shared_ptr<Transfer> &transfer);
    bool takeBackBefore(const QByteArray &key, HostQueue &host, quint64 place);
    // `key`'s server answered nothing on its new connections: its next ones wait a while longer.
    void pause(const QByteArray &key);
    std::optional<std::chrono::steady_clock::time_point> pausedUntil(const QByteArray &key) const;
    // `transfer` is under way no more: what its host counted of it goes.
    void uncount(HostQueue &host, const Transfer &transfer);
    void admitWaiting();
    void leave(const std::shared_ptr<Transfer> &transfer);
    void readMessages();
    // The host of `transfer`, while it has requests under way or waiting (null: none).
    HostQueue *hostOf(const Transfer &transfer);
    const HostQueue *hostOf(const Transfer &transfer) const;
    // A host met anew: what its kept connections tell of it.
    HostQueue &hostAt(const QByteArray &key);
    void endWaits();
    // A transfer of the loop's own that has libcurl close the connections ended under it.
    void sweepSoon();
    void sweep();
    void endSweep();
    void awaitSettling(const QByteArray &key);
    // libcurl's bound on the connections it keeps: those in use, and the idle ones allowed (bound.cpp).
    void boundKeptConnections();
    int descriptorsHeld() const;
    // A request of `host` goes on `connection`, or leaves it.
    void goesOn(HostQueue &host, const QByteArray &connection);
    void leavesConnection(HostQueue &host, const QByteArray &connection);
    // libcurl's socket `socket` holds `connection` (a request of the loop went on it first), until
    // libcurl closes it.
    void holdsSocket(curl_socket_t socket, const QByteArray &connection);
    void forgetConnection(curl_socket_t socket);
    void tryNextAddresses();
    // A host's lone attempt still making its connection kFirstAnswerWait after it went races its
    // name's next address on a connection of its own (it ends as it connects: nothing is sent on it). The
    // first to connect wins: the racer's address taken as the host's live one, the attempt goes
    // on to it (cutShort()); the attempt's connection made first, the racer ends. Either way the
    // request goes on the attempt's own connection, once.
    void raceLoneAttempt(const QByteArray &key);
    void endRacer(const Transfer &transfer);
    void racerDone(const Transfer &transfer, CURLcode code);
    void rememberAddresses(const QByteArray &key, const HostQueue &host);

public:
    // The racer of `transfer` dials `address`, or has a connection to it.
    void racerDials(const Transfer &transfer, const QByteArray &address);
    void racerConnected(const Transfer &transfer, const QByteArray &address);

private:
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    int m_wakeFd = -1;
    int m_epoll = -1;
    // The sockets libcurl asked to be watched, and for what (EPOLLIN, EPOLLOUT).
    std::map<curl_socket_t, uint32_t> m_watched;
    // Transfers whose socket libcurl forgot during its last action.
    std::set<const Transfer *> m_forgotSocket;
    // libcurl's next moment (none while it has nothing to time).
    std::optional<std::chrono::steady_clock::time_point> m_curlDue;
    std::atomic<bool> m_posted{false};
    std::atomic<long long> m_idleMs{std::chrono::milliseconds(kIdleConnectionLimit).count()};
    std::set<std::shared_ptr<Transfer>> m_transfers;
    // Each host with requests under way or waiting.
    std::map<QByteArray, HostQueue> m_hosts;
    std::map<const Transfer *, QByteArray> m_hostOf; // every transfer entered, to its host
    int m_waiting = 0;
    quint64 m_arrivals = 0; // requests come to the loop so far (each one's place in the order)
    // Hosts whose waiting requests are looked at again then: the first attempt's wait is over, or a
    // connection of it settles.
    std::set<std::pair<std::chrono::steady_clock::time_point, QByteArray>> m_waitEnds;
    // The connections the requests under way may hold: for each host, its requests under way, six
    // at most (libcurl opens no more to one host).
    int m_connections = 0;
    int m_bound = 0;      // connectionBound(), as of the last request come
    long m_keptBound = 0; // libcurl's bound on the connections it keeps, as last set
    // When the next sweep goes, and the one under way.
    static constexpr std::chrono::milliseconds kSweepAfter{1100};
    std::optional<std::chrono::steady_clock::time_point> m_sweepAt;
    CURL *m_sweeper = nullptr;
    // The sockets of connections ended here that libcurl has not closed yet.
    std::set<curl_socket_t> m_ended;
    // The connections libcurl keeps that a request of the loop went on, by their two ends, and the
    // socket of each.
    std::map<QByteArray, KnownConnection> m_known;
    std::map<curl_socket_t, QByteArray> m_connectionOfSocket;
    // The other way round, the requests under way on each connection (every host's), and how many
    // of those sockets hold a connection that carries none: idle ones, and those ended here that
    // libcurl has not closed yet.
    std::map<QByteArray, curl_socket_t> m_socketOfConnection;
    std::map<QByteArray, int> m_requestsOn;
    int m_idleSockets = 0;
    std::map<curl_socket_t, const Transfer *> m_openedBy;
    // Hosts whose server refused or lost a connection beyond those it kept: their bound on
    // connections, and until when.
    std::map<QByteArray, std::pair<int, std::chrono::steady_clock::time_point>> m_taken;
    // Hosts whose new connections wait (pause()): the last wait, and until when.
    std::map<QByteArray, std::pair<std::chrono::milliseconds, std::chrono::steady_clock::time_point>> m_pauses;
    // The racers of lone attempts, each with the address it dials.
    struct Racer {
        CURL *easy = nullptr;
        QByteArray dialling;
        QByteArray connected;
    };
    std::map<const Transfer *, Racer> m_racers;
    std::set<const Transfer *> m_endingRacers; // their attempt connected first
    // Hosts' live address and those that never answered beside it, and until when they are kept.
    struct KnownAddresses {
        QByteArray live;
        std::set<QByteArray> dead;
        std::chrono::steady_clock::time_point until;
    };
    std::map<QByteArray, KnownAddresses> m_addresses;
    QByteArray m_lastServed; // the host whose waiting request went last (turns go round)
    std::chrono::steady_clock::time_point m_idleSince;
    bool m_keepsConnections = false;

    std::mutex m_lock;
    std::deque<std::function<void()>> m_work; // guarded by m_lock
    bool m_stopping = false;                  // guarded by m_lock
    std::thread m_thread;

    // Hops that ask the desktop for their proxy, until it has answered.
    ProxyLookups m_lookups{
        [this](std::shared_ptr<Transfer> hop) { post([this, hop = std::move(hop)] { enter(hop); }); }};
};

} // namespace platform::http
