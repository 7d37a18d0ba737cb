#include "platform/http/curlloop.h"
#include "platform/http/proxysettings.h"
#include "platform/http/transfer.h"

#include <QCoreApplication>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform::http {

namespace {
std::mutex s_instanceLock;
CurlLoop *s_instance = nullptr; // guarded by s_instanceLock
bool s_ended = false;           // guarded by s_instanceLock
} // namespace

CurlLoop *CurlLoop::instance()
{
    std::lock_guard lock(s_instanceLock);
    if (!s_instance && !s_ended) {
        s_instance = new CurlLoop;
        // The thread ends with the application (or, without one, with the process), before the
        // libraries it uses are torn down.
        if (QCoreApplication::instance())
            qAddPostRoutine(&CurlLoop::end);
        else
            std::atexit(&CurlLoop::end);
    }
    return s_instance;
}

// Stops the thread and waits for it. The object itself stays (a caller on another thread may still
// hold it): what is posted to it from now on is dropped.
void CurlLoop::end()
{
    CurlLoop *loop = nullptr;
    {
        std::lock_guard lock(s_instanceLock);
        loop = std::exchange(s_instance, nullptr);
        s_ended = true;
    }
    if (!loop) return;
    {
        std::lock_guard lock(loop->m_lock);
        loop->m_stopping = true;
    }
    loop->wake();
    if (loop->m_thread.joinable()) loop->m_thread.join();
    // No lookup under way is waited for: a proxy script may take seconds, and holds up no quit.
    loop->m_lookups.end();
}

CurlLoop::CurlLoop() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_thread = std::thread([this] { run(); });
}

CurlLoop::~CurlLoop() = default;

int CurlLoop::connectionBound()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostConnections;
    return int(std::clamp<rlim_t>(limit.rlim_cur / 4, kFewestConnections, kMostConnections));
}

void CurlLoop::setIdleLimit(std::chrono::milliseconds limit)
{
    m_idleMs = limit.count();
    wake();
}

long CurlLoop::idleSeconds() const
{
    return std::max(1L, long(m_idleMs.load() / 1000));
}

void CurlLoop::add(std::shared_ptr<Transfer> transfer)
{
    if (transfer->asksDesktopProxy() && !goesWithoutProxy(transfer->hopUrl())) {
        m_lookups.add(std::move(transfer));
        return;
    }
    post([this, transfer = std::move(transfer)] { enter(transfer); });
}

void CurlLoop::remove(std::shared_ptr<Transfer> transfer)
{
    post([this, transfer = std::move(transfer)] { leave(transfer); });
}

void CurlLoop::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_lock);
        if (m_stopping) return;
        m_work.push_back(std::move(work));
        m_posted = true;
    }
    wake();
}

void CurlLoop::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

// Runs what was posted so far; false once the loop is stopping.
bool CurlLoop::runPosted()
{
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(m_lock);
        if (m_stopping) return false;
        m_posted = false;
        work.swap(m_work);
    }
    for (auto &w : work)
        w();
    return true;
}

void CurlLoop::makeMulti()
{
    m_multi = curl_multi_init();
    m_keptBound = 0;
    m_bound = connectionBound();
    boundKeptConnections();
    curl_multi_setopt(m_multi, CURLMOPT_MAX_CONCURRENT_STREAMS, long(kStreamsPerConnection));
    // (No bound of libcurl's own on a host's connections: libcurl counts them by the address
    // dialled, or by the proxy of plain http, not by the host; see roomForConnection().)
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlLoop::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlLoop::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

// libcurl looks for dead idle connections (and closes them) as a transfer looks for a connection,
// once a second at most: a transfer of the loop's own does that, a little over a second after
// connections were ended under libcurl, unless one of the requests has done it meanwhile. It never
// reaches the network (its socket is refused it), and its end tells no one.
void CurlLoop::sweepSoon()
{
    if (!m_sweepAt) m_sweepAt = std::chrono::steady_clock::now() + kSweepAfter;
}

void CurlLoop::sweep()
{
    m_sweepAt.reset();
    if (!m_multi || m_sweeper) return;
    CURL *e = curl_easy_init();
    if (!e) return;
    curl_easy_setopt(e, CURLOPT_URL, "http://127.0.0.1:9/");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(
        e, CURLOPT_OPENSOCKETFUNCTION,
        +[](void *, curlsocktype, curl_sockaddr *) -> curl_socket_t { return CURL_SOCKET_BAD; });
    if (curl_multi_add_handle(m_multi, e) != CURLM_OK) {
        curl_easy_cleanup(e);
        return;
    }
    m_sweeper = e;
}

void CurlLoop::endSweep()
{
    if (!m_sweeper) return;
    curl_multi_remove_handle(m_multi, m_sweeper);
    curl_easy_cleanup(std::exchange(m_sweeper, nullptr));
}

// The multi handle goes with its connections; nothing of its sockets or its moments is watched
// any more.
void CurlLoop::dropMulti()
{
    endSweep();
    m_sweepAt.reset();
    while (!m_racers.empty())
        endRacer(*m_racers.begin()->first);
    curl_multi_cleanup(std::exchange(m_multi, nullptr));
    m_watched.clear();
    m_known.clear();
    m_connectionOfSocket.clear();
    m_socketOfConnection.clear();
    m_idleSockets = 0;
    m_ended.clear();
    m_openedBy.clear();
    m_curlDue.reset();
}

// libcurl names a socket to watch, for what, or one to forget. Each socket is watched for one
// report at a time (EPOLLONESHOT), armed again after libcurl has acted on it while it is still
// watched: a socket forgotten is then simply not armed again, and its registration is not touched
// (libcurl may name a socket it closed itself, whose number another descriptor of the process may
// have taken since; the system drops a closed socket's registration by itself).
int CurlLoop::onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *)
{
    auto *loop = static_cast<CurlLoop *>(self);
    if (what == CURL_POLL_REMOVE) {
        Transfer *transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        if (transfer) loop->m_forgotSocket.insert(transfer);
        loop->m_watched.erase(socket);
        return 0;
    }
    const uint32_t events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    loop->m_watched[socket] = events;
    loop->watch(socket, events);
    return 0;
}

void CurlLoop::watch(curl_socket_t socket, uint32_t events)
{
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.fd = socket;
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT)
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket, &event);
}

bool CurlLoop::unread(curl_socket_t socket) const
{
    const auto watched = m_watched.find(socket);
    if (watched == m_watched.end() || !(watched->second & EPOLLIN)) return false;
    int bytes = 0;
    return ::ioctl(socket, FIONREAD, &bytes) == 0 && bytes > 0;
}

int CurlLoop::onClose(void *self, curl_socket_t socket)
{
    auto *loop = static_cast<CurlLoop *>(self);
    loop->m_watched.erase(socket);
    loop->m_openedBy.erase(socket);
    loop->forgetConnection(socket);
    return ::close(socket);
}

// libcurl's next moment: in `timeoutMs` (0: at once), or none (-1).
int CurlLoop::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *loop = static_cast<CurlLoop *>(self);
    if (timeoutMs < 0)
        loop->m_curlDue.reset();
    else
        loop->m_curlDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

// libcurl acts on one ready socket (or, with CURL_SOCKET_TIMEOUT, on what is due); the transfers
// that ended are told.
void CurlLoop::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    for (const Transfer *racing : std::exchange(m_endingRacers, {}))
        endRacer(*racing);
    tryNextAddresses();
    readMessages();
    // Hosts reached meanwhile take more of their waiting requests.
    admitWaiting();
}

// libcurl 7.88, through its socket interface, makes no attempt at a name's next address when the
// last one's share of the connect time-out is up (it forgets the socket and waits out the rest of
// the time-out, then takes the attempt as failed): each transfer still making its connection that
// had a socket forgotten is looked at again at once (a pause undone does that).
void CurlLoop::tryNextAddresses()
{
    for (const Transfer *forgot : std::exchange(m_forgotSocket, {})) {
        const auto it =
            std::find_if(m_transfers.begin(), m_transfers.end(), [forgot](const auto &t) { return t.get() == forgot; });
        if (it == m_transfers.end() || !(*it)->makingConnection()) continue;
        curl_easy_pause((*it)->easy(), CURLPAUSE_ALL);
        curl_easy_pause((*it)->easy(), CURLPAUSE_CONT);
    }
}

// How long to wait for a socket or a wake-up: until libcurl's next moment, or the moment the kept
// connections close; -1: as long as it takes.
int CurlLoop::waitMs() const
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    long long ms = -1;
    if (m_curlDue) ms = std::max<long long>(0, ceil<milliseconds>(*m_curlDue - now).count());
    if (!m_waitEnds.empty()) {
        const long long wait = std::max<long long>(0, ceil<milliseconds>(m_waitEnds.begin()->first - now).count());
        ms = ms < 0 ? wait : std::min(ms, wait);
    }
    if (m_sweepAt) {
        const long long sweep = std::max<long long>(0, ceil<milliseconds>(*m_sweepAt - now).count());
        ms = ms < 0 ? sweep : std::min(ms, sweep);
    }
    if (m_transfers.empty() && m_keepsConnections) {
        const long long left =
            std::max<long long>(0, ceil<milliseconds>(m_idleSince + milliseconds(m_idleMs.load()) - now).count());
        ms = ms < 0 ? left : std::min(ms, left);
    }
    return int(std::min<long long>(ms, INT_MAX));
}

void CurlLoop::run()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_share = curl_share_init();
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wakeUp{};
    wakeUp.events = EPOLLIN;
    wakeUp.data.fd = m_wakeFd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wakeUp);
    makeMulti();
    // What was posted, then libcurl's moment when it has come.
    auto runPostedAndDue = [this] {
        if (!runPosted()) return false;
        if (!m_waitEnds.empty() && m_waitEnds.begin()->first <= std::chrono::steady_clock::now()) endWaits();
        if (m_sweepAt && *m_sweepAt <= std::chrono::steady_clock::now()) {
            sweep();
            // libcurl takes it at once.
            act(CURL_SOCKET_TIMEOUT, 0);
        }
        if (m_curlDue && *m_curlDue <= std::chrono::steady_clock::now()) {
            m_curlDue.reset(); // libcurl names its next one
            act(CURL_SOCKET_TIMEOUT, 0);
        }
        return true;
    };
    constexpr int kBatch = 64;
    epoll_event ready[kBatch];
    for (bool going = true; going;) {
        if (!runPostedAndDue()) break;

        // Once the loop has been idle for the idle limit, the kept connections close with the multi
        // handle that holds them (the TLS sessions and the name lookups, shared apart, stay).
        if (m_transfers.empty() && m_keepsConnections &&
            std::chrono::steady_clock::now() >= m_idleSince + std::chrono::milliseconds(m_idleMs.load())) {
            dropMulti();
            makeMulti();
            m_keepsConnections = false;
        }
        const int count = epoll_wait(m_epoll, ready, kBatch, waitMs());
        for (int i = 0; i < count && going; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == m_wakeFd) {
                uint64_t posted = 0;
                [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &posted, sizeof posted);
                continue;
            }
            // Between two sockets: a request posted meanwhile enters first.
            if (m_posted && !runPostedAndDue()) {
                going = false;
                break;
            }
            const uint32_t e = ready[i].events;
            act(fd, ((e & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((e & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                        ((e & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0));
            // Still watched: armed for its next report.
            const auto watched = m_watched.find(fd);
            if (watched != m_watched.end()) watch(fd, watched->second);
        }
    }
    // The application is ending: every transfer still here leaves, and libcurl is done with.
    for (const std::shared_ptr<Transfer> &t : std::exchange(m_transfers, {})) {
        curl_multi_remove_handle(m_multi, t->easy());
        t->cleanUp();
    }
    for (auto &[key, host] : std::exchange(m_hosts, {}))
        for (const auto &[place, t] : host.waiting)
            t->cleanUp();
    m_hostOf.clear();
    m_waitEnds.clear();
    m_waiting = 0;
    m_connections = 0;
    {
        std::lock_guard lock(m_lock);
        m_work.clear();
    }
    dropMulti();
    curl_share_cleanup(m_share);
    curl_global_cleanup();
    ::close(m_epoll);
    // (The wake-up descriptor stays open: a caller on another thread may still wake the ended loop.)
}

void CurlLoop::reenter(Transfer &transfer)
{
    curl_multi_remove_handle(m_multi, transfer.easy());
    curl_multi_add_handle(m_multi, transfer.easy());
}

void CurlLoop::readMessages()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        if (message->easy_handle == m_sweeper) {
            endSweep();
            // libcurl looks for dead connections at most once a second: when another connection
            // opening had it look just before, this sweep closed nothing, and those ended since
            // wait for the next one (nothing else may come to close them).
            if (!m_ended.empty()) sweepSoon();
            continue;
        }
        const auto racer = std::find_if(m_racers.begin(), m_racers.end(),
                                        [&](const auto &r) { return r.second.easy == message->easy_handle; });
        if (racer != m_racers.end()) {
            racerDone(*racer->first, message->data.result);
            continue;
        }
        Transfer *transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                     [transfer](const auto &t) { return t.get() == transfer; });
        if (it == m_transfers.end()) continue;
        const std::shared_ptr<Transfer> held = *it;
        held->done(message->data.result);
        if (held->heldBack()) {
            holdBack(held);
            // (Not acted on too often: it ends here.)
            if (held->ended()) {
                leave(held);
                held->publishEnd();
            }
            continue;
        }
        // Ended: it leaves the multi handle now (its caller's removal finds it gone), then its
        // caller hears of it.
        if (!held->ended()) continue;
        leave(held);
        held->publishEnd();
    }
}

} // namespace platform::http
