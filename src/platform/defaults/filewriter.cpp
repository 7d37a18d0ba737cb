#include "platform/defaults/filewriter.h"

#include "platform/paths/paths.h"

#include <QtGlobal>

#include <algorithm>

namespace platform::defaults {

namespace {

std::mutex g_hookLock;
std::function<void(const QString &)> g_replacementHook;

std::function<void(const QString &)> replacementHook()
{
    const std::lock_guard lock(g_hookLock);
    return g_replacementHook;
}

} // namespace

std::optional<QString> WriteTrouble::note(const QString &path, bool written, int error, bool timed)
{
    if (written) {
        m_pause = kFirstPause;
        m_lossTold = false;
        if (!std::exchange(m_failing, false)) return std::nullopt;
        return QStringLiteral("defaults: %1 is written again").arg(path);
    }
    m_error = error;
    if (timed) m_pause = std::min(m_pause * 2, kLongestPause);
    if (std::exchange(m_failing, true)) return std::nullopt;
    return QStringLiteral("defaults: could not write %1: %2; its values are kept and tried again")
        .arg(path, paths::writeErrorText(error));
}

std::optional<QString> WriteTrouble::lost(const QString &path, qsizetype count)
{
    if (std::exchange(m_lossTold, true)) return std::nullopt;
    return QStringLiteral("defaults: %1 changed values were not written to %2: %3")
        .arg(QString::number(count), path, paths::writeErrorText(m_error));
}

void log(const std::optional<QString> &line)
{
    if (line) qWarning("%s", qPrintable(*line));
}

FileWriter &FileWriter::instance()
{
    // Never destroyed (a store may still hand over while the statics are destroyed): the stopper
    // below only ends its thread, after which hand-overs are written on the spot.
    static auto *writer = new FileWriter;
    static const Stopper stopper{writer};
    return *writer;
}

void FileWriter::handOver(const std::shared_ptr<Outbox> &box, QByteArray data, const QSet<QString> &keys)
{
    std::unique_lock lock(m_lock);
    ++box->handedOver;
    box->waiting = std::move(data);
    box->unwrittenKeys.unite(keys);
    if (m_stopped) {
        // The process is ending and the thread is gone: write in this one.
        tryOnce(lock, box);
        return;
    }
    if (!box->queued && !box->retryAt) {
        queue(box);
    } else if (!box->queued) {
        // While the file's writes fail, the newest values wait for the next try rather than meet
        // the refusing disk at every turn; but the disk may take writes again, and a change is
        // tried a first pause after the last try at the latest, however long the pause had grown.
        box->retryAt = std::min(*box->retryAt, *box->failedAt + WriteTrouble::kFirstPause);
        m_work.notify_one();
    }
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
}

bool FileWriter::flush(const std::shared_ptr<Outbox> &box)
{
    std::unique_lock lock(m_lock);
    if (box->waiting && !box->queued) {
        // Values of a failed try (or handed over since) waiting for their pause: try them now.
        ++box->handedOver;
        if (m_stopped) {
            tryOnce(lock, box);
        } else {
            std::erase(m_retries, box);
            box->retryAt.reset();
            queue(box);
        }
    }
    m_done.wait(lock, [&] { return box->done == box->handedOver; });
    return !box->waiting;
}

void FileWriter::setReplacementHookForTests(std::function<void(const QString &path)> hook)
{
    const std::lock_guard lock(g_hookLock);
    g_replacementHook = std::move(hook);
}

void FileWriter::useManualClockForTests()
{
    const std::lock_guard lock(m_lock);
    m_manualNow = std::chrono::steady_clock::now();
}

void FileWriter::advanceClockForTests(std::chrono::milliseconds by)
{
    const std::lock_guard lock(m_lock);
    *m_manualNow += by;
    m_work.notify_one();
}

quint64 FileWriter::triesEndedForTests()
{
    const std::lock_guard lock(m_lock);
    return m_triesEnded;
}

std::chrono::steady_clock::time_point FileWriter::now() const
{
    return m_manualNow ? *m_manualNow : std::chrono::steady_clock::now();
}

void FileWriter::queue(const std::shared_ptr<Outbox> &box)
{
    box->queued = true;
    m_queue.push_back(box);
    m_work.notify_one();
}

void FileWriter::stop()
{
    {
        const std::lock_guard lock(m_lock);
        m_stopping = true;
        m_work.notify_one();
    }
    if (m_thread.joinable()) m_thread.join();
    const std::lock_guard lock(m_lock);
    m_stopped = true;
}

void FileWriter::queueDueRetries()
{
    const auto due = now();
    for (auto it = m_retries.begin(); it != m_retries.end();) {
        const std::shared_ptr<Outbox> &box = *it;
        // At the end of the process, everything that waits has its last try now.
        if (m_stopping || *box->retryAt <= due) {
            box->retryAt.reset();
            box->timed = true;
            queue(box);
            it = m_retries.erase(it);
        } else {
            ++it;
        }
    }
}

void FileWriter::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        queueDueRetries();
        if (m_queue.empty()) {
            if (m_stopping) return;
            if (m_retries.empty() || m_manualNow) {
                m_work.wait(lock);
            } else {
                const auto next =
                    std::min_element(m_retries.cbegin(), m_retries.cend(),
                                     [](const auto &a, const auto &b) { return *a->retryAt < *b->retryAt; });
                m_work.wait_until(lock, *(*next)->retryAt);
            }
            continue;
        }
        const std::shared_ptr<Outbox> box = std::move(m_queue.front());
        m_queue.pop_front();
        box->queued = false;
        tryOnce(lock, box);
    }
}

void FileWriter::tryOnce(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Outbox> &box)
{
    QByteArray data = std::move(*box->waiting);
    box->waiting.reset();
    QSet<QString> keys = std::exchange(box->unwrittenKeys, {});
    const quint64 upTo = box->handedOver;
    const bool timed = std::exchange(box->timed, false);
    lock.unlock();
    if (const auto hook = replacementHook()) hook(box->path);
    int error = 0;
    const bool written = paths::writeFileAtomically(box->path, data, paths::Durability::Synced, &error);
    if (written) box->replacements.fetch_add(1);
    lock.lock();
    std::optional<QString> lines[2];
    lines[0] = box->trouble.note(box->path, written, error, timed);
    if (written) {
        box->failedAt.reset();
    } else {
        box->failedAt = now();
        box->unwrittenKeys.unite(keys);
        // Values handed over during this try are newer than its own: they stay, and are tried next.
        if (!box->waiting) {
            box->waiting = std::move(data);
            if (!m_stopping && !m_stopped) {
                box->retryAt = *box->failedAt + box->trouble.nextPause();
                m_retries.push_back(box);
            } else {
                // The process's last try for this file.
                lines[1] = box->trouble.lost(box->path, box->unwrittenKeys.size());
            }
        }
    }
    // Logged before a flush waiting for this try returns, and not under the lock: whatever the log
    // does, it may hand over in turn.
    if (lines[0] || lines[1]) {
        lock.unlock();
        for (const auto &line : lines)
            log(line);
        lock.lock();
    }
    ++m_triesEnded;
    box->done = std::max(box->done, upTo);
    m_done.notify_all();
}

} // namespace platform::defaults
