#include "platform/http/curlloop.h"
#include "platform/http/transfer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <utility>

namespace platform::http {

CurlLoop &CurlLoop::instance()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!s_instance) {
        s_instance = new CurlLoop;
        qAddPostRoutine([] { delete std::exchange(s_instance, nullptr); });
    }
    return *s_instance;
}

CurlLoop::CurlLoop()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_share = curl_share_init();
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    makeMulti();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleConnectionLimit);
    connect(&m_idle, &QTimer::timeout, this, &CurlLoop::closeIdleConnections);
    m_admit.setSingleShot(true);
    connect(&m_admit, &QTimer::timeout, this, &CurlLoop::admit);
}

void CurlLoop::makeMulti()
{
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlLoop::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlLoop::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
}

// The loop has been idle for the idle limit: the kept connections close with the multi handle
// that holds them (the TLS sessions and the name lookups, shared apart, stay).
void CurlLoop::closeIdleConnections()
{
    if (!m_transfers.empty()) return;
    curl_multi_cleanup(m_multi);
    m_timer.stop();
    for (auto &[socket, w] : m_watches) {
        w.read->deleteLater();
        w.write->deleteLater();
    }
    m_watches.clear();
    makeMulti();
}

CurlLoop::~CurlLoop()
{
    // Transfers still waiting when the application ends never resume; their handles go now.
    m_waiting.clear();
    m_starting.clear();
    for (Transfer *t : std::exchange(m_transfers, {})) {
        if (CURL *easy = t->easy()) curl_multi_remove_handle(m_multi, easy);
        t->detach();
    }
    for (auto &[socket, w] : m_watches) {
        delete w.read;
        delete w.write;
    }
    m_watches.clear();
    curl_multi_cleanup(m_multi);
    curl_share_cleanup(m_share);
    curl_global_cleanup();
}

void CurlLoop::add(Transfer *transfer, CURL *easy)
{
    m_idle.stop();
    m_transfers.insert(transfer);
    curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
    m_waiting.emplace_back(transfer, easy);
    admit();
}

void CurlLoop::remove(Transfer *transfer, CURL *easy)
{
    m_transfers.erase(transfer);
    const auto waiting =
        std::find_if(m_waiting.begin(), m_waiting.end(), [transfer](const auto &w) { return w.first == transfer; });
    if (waiting != m_waiting.end())
        m_waiting.erase(waiting);
    else
        curl_multi_remove_handle(m_multi, easy);
    // (Called from libcurl's callbacks too, where no handle may enter: the next goes on a later turn.)
    if (m_starting.erase(transfer) && !m_waiting.empty()) m_admit.start(0);
    if (m_transfers.empty()) m_idle.start();
}

void CurlLoop::underWay(Transfer *transfer)
{
    if (m_starting.erase(transfer) && !m_waiting.empty()) m_admit.start(0);
}

void CurlLoop::setStartingHold(std::chrono::milliseconds hold)
{
    m_hold = hold;
    if (!m_waiting.empty()) m_admit.start(0);
}

// Lets waiting transfers in while fewer than kStartingAtOnce hold a place, and comes back when the
// first place still held runs out.
void CurlLoop::admit()
{
    using std::chrono::steady_clock;
    const steady_clock::time_point now = steady_clock::now();
    std::erase_if(m_starting, [&](const auto &s) { return now - s.second >= m_hold; });
    while (int(m_starting.size()) < kStartingAtOnce && !m_waiting.empty()) {
        const auto [transfer, easy] = m_waiting.front();
        m_waiting.pop_front();
        m_starting.emplace(transfer, now);
        curl_multi_add_handle(m_multi, easy);
    }
    if (m_waiting.empty()) return;
    steady_clock::time_point first = steady_clock::time_point::max();
    for (const auto &[transfer, since] : m_starting)
        first = std::min(first, since);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first + m_hold - now);
    m_admit.start(std::clamp(wait, std::chrono::milliseconds(1), m_hold));
}

int CurlLoop::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlLoop *>(self)->watch(socket, what);
    return 0;
}

int CurlLoop::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *loop = static_cast<CurlLoop *>(self);
    if (timeoutMs < 0)
        loop->m_timer.stop();
    else
        loop->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlLoop::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto it = m_watches.find(socket);
        if (it == m_watches.end()) return;
        // Its own signal may be running: it goes once that is over.
        for (QSocketNotifier *n : {it->second.read, it->second.write}) {
            n->setEnabled(false);
            n->deleteLater();
        }
        m_watches.erase(it);
        return;
    }
    Watch &w = m_watches[socket];
    if (!w.read) {
        w.read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
        w.write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
        connect(w.write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
    }
    w.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    w.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void CurlLoop::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer *transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer && m_transfers.count(transfer)) transfer->done(message->data.result);
    }
}

} // namespace platform::http
