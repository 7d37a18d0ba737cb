#include "platform/http/curlloop.h"
#include "platform/http/proxysettings.h"
#include "platform/http/transfer.h"

#include <QCoreApplication>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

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
    {
        std::lock_guard lock(loop->m_lookupLock);
        loop->m_lookupsEnd = true;
        loop->m_lookups.clear();
    }
    loop->m_lookupWake.notify_one();
    if (loop->m_lookupThread.joinable()) loop->m_lookupThread.join();
}

CurlLoop::CurlLoop() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_thread = std::thread([this] { run(); });
    m_lookupThread = std::thread([this] { lookUp(); });
}

CurlLoop::~CurlLoop() = default;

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
    if (transfer->asksDesktopProxy()) {
        {
            std::lock_guard lock(m_lookupLock);
            if (m_lookupsEnd) return;
            m_lookups.push_back(std::move(transfer));
        }
        m_lookupWake.notify_one();
        return;
    }
    post([this, transfer = std::move(transfer)] { enter(transfer); });
}

// The desktop's proxy for each hop that asks, in turn (Qt answers one lookup at a time anyway);
// the hop then goes to the network thread. One whose caller is done with it goes on unasked.
void CurlLoop::lookUp()
{
    for (;;) {
        std::shared_ptr<Transfer> transfer;
        {
            std::unique_lock lock(m_lookupLock);
            m_lookupWake.wait(lock, [this] { return m_lookupsEnd || !m_lookups.empty(); });
            if (m_lookupsEnd) return;
            transfer = std::move(m_lookups.front());
            m_lookups.pop_front();
        }
        if (!transfer->stopped()) transfer->setDesktopProxy(desktopProxy(transfer->hopUrl()));
        post([this, transfer = std::move(transfer)] { enter(transfer); });
    }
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
    }
    wake();
}

void CurlLoop::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void CurlLoop::makeMulti()
{
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
}

void CurlLoop::run()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_share = curl_share_init();
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    makeMulti();
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(m_lock);
            if (m_stopping) break;
            work.swap(m_work);
        }
        for (auto &w : work)
            w();
        work.clear();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        readMessages();

        // Nothing to do: wait for libcurl's sockets, its next moment, or a wake-up. Once idle
        // for the idle limit, the kept connections close with the multi handle that holds them
        // (the TLS sessions and the name lookups, shared apart, stay).
        int timeout = INT_MAX;
        if (m_transfers.empty() && m_keepsConnections) {
            using namespace std::chrono;
            const auto left = m_idleSince + milliseconds(m_idleMs.load()) - steady_clock::now();
            if (left <= steady_clock::duration::zero()) {
                curl_multi_cleanup(m_multi);
                makeMulti();
                m_keepsConnections = false;
            } else {
                timeout = int(std::min<long long>(ceil<milliseconds>(left).count(), INT_MAX));
            }
        }
        curl_waitfd wakeUp{m_wakeFd, CURL_WAIT_POLLIN, 0};
        curl_multi_poll(m_multi, &wakeUp, 1, timeout, nullptr);
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
    }
    // The application is ending: every transfer still here leaves, and libcurl is done with.
    for (const std::shared_ptr<Transfer> &t : std::exchange(m_transfers, {})) {
        curl_multi_remove_handle(m_multi, t->easy());
        t->cleanUp();
    }
    {
        std::lock_guard lock(m_lock);
        m_work.clear();
    }
    curl_multi_cleanup(m_multi);
    curl_share_cleanup(m_share);
    curl_global_cleanup();
    ::close(m_wakeFd);
}

void CurlLoop::enter(const std::shared_ptr<Transfer> &transfer)
{
    if (!transfer->setUp(m_share)) {
        transfer->cleanUp();
        transfer->publishEnd();
        return;
    }
    m_transfers.insert(transfer);
    m_keepsConnections = true;
    curl_multi_add_handle(m_multi, transfer->easy());
}

void CurlLoop::leave(const std::shared_ptr<Transfer> &transfer)
{
    if (m_transfers.erase(transfer)) {
        curl_multi_remove_handle(m_multi, transfer->easy());
        if (m_transfers.empty()) m_idleSince = std::chrono::steady_clock::now();
    }
    transfer->cleanUp();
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
        Transfer *transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                     [transfer](const auto &t) { return t.get() == transfer; });
        if (it == m_transfers.end()) continue;
        const std::shared_ptr<Transfer> held = *it;
        held->done(message->data.result);
        // Ended: it leaves the multi handle now (its caller's removal finds it gone), then its
        // caller hears of it.
        if (!held->ended()) continue;
        leave(held);
        held->publishEnd();
    }
}

} // namespace platform::http
