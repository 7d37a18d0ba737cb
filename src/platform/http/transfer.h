#pragma once

#include "platform/http/transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <map>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::http {

// Whether two URLs share a scheme, a host and a port (the default one when they name none).
bool sameOrigin(const QUrl &a, const QUrl &b);

// One request of a hop as the network thread makes it: where, how, and what goes with it (the
// caller's side has dropped the credentials a hop to another origin may not carry).
struct Hop {
    QUrl url;
    QByteArray method;
    bool sendsBody = false;
    Headers headers; // checked: no name or value ends its line
    // The desktop's proxy is asked for the hop's URL (the environment names none; else
    // libcurl's own), and what it answered (empty: none), or that it named only proxies of kinds
    // not taken (the hop then fails rather than go around them). With the environment's proxy,
    // `proxy` is the SOCKS one it names, given names (empty: libcurl reads the environment).
    bool desktopProxy = false;
    QByteArray proxy;
    bool proxyUnusable = false;
    // The deployment's extra trusted roots (PEM), read as the hop is set up.
    QString extraRootsFile;
};

class Transfer;
class CurlLoop;

// Where the transfers of one caller's thread tell that they have news: one descriptor, which
// becomes readable once until its transfers are taken, for all of them.
class Mailbox {
public:
    Mailbox();
    ~Mailbox();
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    int descriptor() const { return m_fd; }
    // Any thread: `transfer` has events to take.
    void tell(std::weak_ptr<Transfer> transfer);
    // The caller's thread: the transfers that told since the last look, in order.
    std::vector<std::weak_ptr<Transfer>> take();

private:
    std::mutex m_lock;
    std::vector<std::weak_ptr<Transfer>> m_told; // guarded by m_lock
    int m_fd = -1;
};

// What a transfer tells its caller's side, in order.
struct TransferEvent {
    enum class Kind { Moved, Waiting, Body, Progress, Redirect, End };
    Kind kind = Kind::Moved;
    // Moved: bytes of heads and of the answer on the wire since the last event (0: the hop waits
    // for the network from now on: it was handed to libcurl, it waits behind its host's first
    // connection, or the request is about to go on a connection just made ready). Waiting: the
    // hop waits its turn behind its host's other requests (for a connection or a stream of one),
    // where no byte can move, until the next Moved.
    qint64 bytes = 0;
    QByteArray chunk; // Body
    // Body and Progress: the answer's bytes received so far and the size it declared (-1 while
    // none is known), when the caller is told progress (received < 0: not told).
    qint64 received = -1;
    qint64 expected = -1;
    QUrl next; // Redirect: the hop to follow, and the status that led there
    int status = 0;
    std::optional<Result> result; // End
};

// One hop of a request (a request of its own, its redirects each another), a libcurl easy handle
// in the shared loop, on the network thread: its set-up, libcurl's callbacks, the rules on the
// answer's head and body, the size limits. What it learns goes to its caller's side as events
// (taken on the caller's thread); the wait limits are the caller's. The first end counts (an
// answer, a failure, a limit reached here, or the caller's stop); from then on every libcurl
// callback of the transfer stops it, and it leaves the loop.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    // `request` without its sink and progress functions (which stay on the caller's thread):
    // `streamed` and `toldProgress` say whether it had them. News goes to `mailbox`.
    Transfer(Request request, bool streamed, bool toldProgress, bool reuse, std::shared_ptr<Mailbox> mailbox);
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Any thread: the caller's side is done with the transfer (callbacks stop it from now on).
    void stop() { m_stopped = true; }
    // Any thread, before stop(): the hop ends because no byte moved for its whole idle limit.
    void endsBySilence() { m_silent = true; }
    bool stopped() const { return m_stopped; }
    // Any thread: the request is cancelled. Its caller's side hears of it at its next look, before
    // anything else the transfer told. A piece being handed on to the request's sink or progress
    // function on another thread is finished first, so none is handed on once this has returned,
    // wherever the cancel is made (in a sink, or in what an event loop or processEvents() inside a
    // sink delivers), unless that wait would close a circle of waits: a hand-off that waits, in
    // turn, for one under way on this thread (two sinks that cancel each other's request: the
    // second cancel returns at once, and its request's next look finds it cancelled). A piece being
    // handed on on this thread is no wait.
    void cancel();
    bool cancelled() const { return m_cancelled; }
    // The caller's side: the events so far (the mailbox names the transfer again when new ones
    // come).
    std::deque<TransferEvent> takeEvents();
    // The caller's side hands a piece on to the sink and the progress function while it holds one
    // of these, and looks whether the request was cancelled within it.
    class HandingOn {
    public:
        explicit HandingOn(Transfer &transfer);
        ~HandingOn();
        HandingOn(const HandingOn &) = delete;
        HandingOn &operator=(const HandingOn &) = delete;

    private:
        Transfer &m_transfer;
        std::unique_lock<std::recursive_mutex> m_lock;
    };
    // Before the transfer enters the loop (the thread that adds it next): the hop to make, and
    // the proxy the desktop names for it when it asks for one.
    void setHop(Hop hop) { m_hop = std::move(hop); }
    bool asksDesktopProxy() const { return m_hop.desktopProxy; }
    const QUrl &hopUrl() const { return m_hop.url; }
    void setDesktopProxy(std::optional<QByteArray> proxy)
    {
        m_hop.proxyUnusable = !proxy;
        m_hop.proxy = proxy.value_or(QByteArray());
    }

    // The network thread only.
    // Where the hop's connections go: its origin, the address it dials and its proxy.
    QByteArray hostKey() const;
    // The hop is handed to libcurl (it has waited its turn), or libcurl takes it out of its own
    // queue: its caller's side waits for bytes from here, unless it already does (a hop that waited
    // behind its host's first connection has waited for the network all along).
    void underWay()
    {
        if (m_wait != Wait::Bytes) moved(0);
    }
    // The hop waits behind its host's first connection, which is not ready yet: as much a wait for
    // the network as that connection's own (a host that is down fails its requests together).
    void waitsForNetwork() { underWay(); }
    // The hop waits for the network from now on, whatever it waited for before: it waited behind
    // an attempt that ended without reaching its host (not by the network's silence).
    void waitsForNetworkAfresh() { moved(0); }
    // Whether the caller's side ended the hop because its idle limit passed (the network was
    // silent for the whole of it).
    bool endedBySilence() const { return m_silent; }
    // The hop waits its turn behind a host that answers (for a connection or a stream of it), or
    // behind connections none of which has had an answer yet: nothing can move until it goes.
    void waitsItsTurn();
    // The hop goes to libcurl on a connection of its own (a new one), or on whichever it takes.
    void goesOn(bool ownConnection);
    // libcurl is making the connection of its own the hop went on (its request not sent yet).
    bool makingOwnConnection() const { return m_own && m_makingConnection; }
    // The hop's place in the order requests came to the loop (its host's queue keeps it).
    quint64 place() const { return m_place; }
    void setPlace(quint64 place) { m_place = place; }

    // The connection the hop's request went on (its two ends; empty before one was ready), and
    // whether libcurl is making one for it now.
    const QByteArray &connection() const { return m_connection; }
    bool makingConnection() const { return m_makingConnection; }
    // libcurl would have made one more connection for the hop where its host has no room: the hop
    // ended in libcurl without reaching the network, and goes back to its host's queue.
    bool heldBack() const { return m_heldBack; }
    // Held back because its server refused or lost its connection before the request went, or
    // because its attempt ended for another of its host (cut short, or raced to another address).
    bool lostItsConnection() const { return m_lostConnection; }
    bool gaveWay() const { return m_cutShort || m_passedOne; }
    // Held back because a request of its host that came before it was: it goes behind that one
    // (nothing was refused it).
    bool wentBehind() const { return m_wentBehind; }
    // Held back because its server did not act on it (HTTP/2): it refused the request's stream, or
    // went away naming a last stream before the request's own.
    enum class Unacted { No, Refused, WentAway };
    Unacted unacted() const { return m_unacted; }
    // The request last went first on a connection made for it.
    bool wentFirst() const { return m_wentFirst; }
    // Not acted on as the first request of a connection made for it: how often so far, and the end
    // once that was too often (the error names what the server did).
    int struck() { return ++m_strikes; }
    void endUnacted(Unacted why);
    void takenBack()
    {
        m_heldBack = false;
        m_lostConnection = false;
        m_cutShort = false;
        m_wentBehind = false;
        m_wentBack = m_wentBack || m_passedOne;
        m_passedOne = false;
        m_makingConnection = false;
        m_own = false;
        m_opened.clear();
        // Not acted on: as far as its server knows it was never sent, and it goes afresh.
        if (std::exchange(m_unacted, Unacted::No) != Unacted::No) m_sent = 0;
        m_refused = false;
        m_stream = -1;
        m_goawayLast = -1;
        m_wentFirst = false;
        // Its host no longer counts it on the connection it was on (it may go on another): another
        // request may be on that one still.
        m_connection.clear();
    }
    // The address libcurl dials for the hop's connection now (empty: none).
    QByteArray dialling() const;
    // That address answered: the connection to it is made (its TLS, or its proxy's answer, may
    // still be under way).
    bool addressAnswered() const;
    // Another connection of its host reached `live`: an attempt of the hop at another address ends
    // now (libcurl goes on to the name's next address, or the hop goes back to its place). The
    // address it gave up, if any.
    QByteArray cutShort(const QByteArray &live);
    bool setUp(CURLSH *share);
    void done(CURLcode code);
    bool ended() const { return m_end.has_value(); }
    // Tells the caller's side how the hop ended (once it has left the loop).
    void publishEnd();
    void cleanUp();
    CURL *easy() const { return m_easy; }

    // The TLS connection `ssl` received its closing alert.
    static void noteClosingAlert(const SSL *ssl);

private:
    void post(TransferEvent event);
    void moved(qint64 bytes);
    void finish(Result result);
    void fail(int code, QString message) { finish(Error::url(code, std::move(message))); }
    void tooLarge();
    bool over() const { return m_end.has_value() || m_stopped; }

    // The answer's head (answerhead.cpp).
    Response response(QByteArray body) const;
    bool headEnded();
    bool uncoded() const;
    bool onlyValues(const char *name, std::initializer_list<const char *> taken) const;
    bool lengthWellFormed() const;
    void watchClosingAlert(curl_off_t declared);
    void stopWatchingClosingAlert();

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static int onProgress(void *self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
    static int onConnected(void *self, char *remoteAddress, char *localAddress, int remotePort, int localPort);
    static curl_socket_t onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address);

public:
    // The socket of a racer of the hop's connection (CurlLoop::raceLoneAttempt()): at any address
    // but the one the hop dials, also one its host passes over (a host's addresses may change
    // places: a known live one gone down, one that did not answer come up).
    static curl_socket_t onRacerSocket(void *self, curlsocktype purpose, curl_sockaddr *address);
    static int onRacerConnected(void *self, char *remoteAddress, char *, int, int);

private:
    static CURLcode onTlsContext(CURL *, void *context, void *roots);
    static int onNote(CURL *, curl_infotype type, char *data, size_t size, void *self);
    bool refused() const;
    bool wentAway() const;
    bool sentAgainUnacted() const;
    bool overHttp2() const;
    void holdBackUnacted();
    void noteConnected(CurlLoop &loop, int localPort, const char *remoteAddress);
    static bool lostBeforeSent(CURLcode code);
    void closeExcessConnection();

    const Request m_request;
    const bool m_streamed;
    const bool m_toldProgress;
    const bool m_reuse;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_silent{false};
    Hop m_hop;
    // Held while a piece is handed on to the sink or the progress function (taken again on the
    // same thread by a nested event loop inside a sink that hands on again), and the thread that
    // holds it, how often (guarded by s_waits).
    std::recursive_mutex m_handOffLock;
    std::thread::id m_handingOnThread;
    int m_handingOnDepth = 0;
    // The threads waiting in a cancel for a hand-off to end, each with its transfer.
    static inline std::mutex s_waits;
    static inline std::map<std::thread::id, const Transfer *> s_waitingFor; // guarded by s_waits

    // Events for the caller's side.
    std::mutex m_eventLock;
    std::deque<TransferEvent> m_events; // guarded by m_eventLock
    bool m_told = false;                // guarded by m_eventLock: the mailbox was told
    const std::shared_ptr<Mailbox> m_mailbox;

    // The hop being made; everything below belongs to the network thread.
    std::optional<Result> m_end;
    bool m_endTold = false;
    // What the caller's side was last told the hop waits for (Moved: bytes; Waiting: its turn);
    // libcurl makes a connection for the hop, or was refused one (see heldBack()).
    enum class Wait { None, Bytes, Turn };
    Wait m_wait = Wait::None;
    // The sockets libcurl opened for the hop's connection, each with the address it dialled.
    std::vector<std::pair<curl_socket_t, QByteArray>> m_opened;
    bool m_alwaysFresh = false;
    quint64 m_place = 0;
    bool m_makingConnection = false;
    bool m_own = false;
    bool m_heldBack = false;
    bool m_lostConnection = false;
    bool m_cutShort = false;
    bool m_wentBehind = false;
    // The hop's attempt left an address another attempt of its host was dialling to that one (and
    // it does so once in the hop).
    bool m_passedOne = false;
    bool m_raced = false;
    bool m_wentBack = false; // went back to its place after passing an address

    // Connections lost before the request went, each taken back to the hop's place.
    static constexpr int kMaxLostConnections = 6;
    int m_lostConnections = 0;
    Unacted m_unacted = Unacted::No;
    bool m_wentFirst = false;
    int m_strikes = 0;
    std::optional<QUrl> m_next; // the redirect to follow once this hop's answer is read past
    int m_nextStatus = 0;
    qint64 m_skippedBytes = 0;

    CURL *m_easy = nullptr;
    curl_slist *m_headers = nullptr;
    curl_slist *m_connectTo = nullptr;
    QByteArray m_interface;
    QByteArray m_urlBytes;
    QByteArray m_extraCaName;
    char m_message[CURL_ERROR_SIZE] = {};
    // The message was written before libcurl made its last attempt at the request.
    bool m_earlierMessage = false;

    QByteArray m_answer;
    qint64 m_headBytes = 0;
    qint64 m_bodyBytes = 0;
    qint64 m_declared = -1;
    bool m_delivering = false;
    // Requests sent in this hop (a resend is one more); whether the answer to the last one began
    // its head, and whether a head of a final status ended there.
    int m_sent = 0;
    bool m_headStarted = false;
    bool m_headComplete = false;
    curl_off_t m_lastDown = 0;
    curl_off_t m_lastUp = 0;
    // HTTP/2: the stream of the last request, the last stream a server going away took, whether
    // and whether libcurl said the request was refused.
    qint64 m_stream = -1;
    QByteArray m_connection; // its two ends
    qint64 m_goawayLast = -1;
    bool m_refused = false;
    // Bytes followed an answer without a body: its connection holds what no request asked for.
    bool m_excess = false;
    // The TLS connection whose end frames the answer, and whether its closing alert came.
    const SSL *m_closingSsl = nullptr;
    bool m_closingAlert = false;
};

} // namespace platform::http
