#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::defaults {

// Tells the log once when the writes of a file start failing, with the reason, and once when they
// work again, however many tries fail in between; how long to wait before the next try; and, once,
// what a last try that failed leaves unwritten.
class WriteTrouble {
public:
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kLongestPause{30000};

    // Notes how one try went (`error`: the errno value of a failed one; `timed`: a try made when
    // its pause was over) and returns the line to log, if any.
    std::optional<QString> note(const QString &path, bool written, int error, bool timed);
    // The pause before the next try: a second, doubled by each timed try that fails, up to 30 s;
    // a second again once a write works.
    std::chrono::milliseconds nextPause() const { return m_pause; }
    // After the last try (the process or the store ends) failed: the line saying that `count`
    // changed values never reached `path`, and why; once until a write works again.
    std::optional<QString> lost(const QString &path, qsizetype count);

private:
    bool m_failing = false;
    bool m_lossTold = false;
    int m_error = 0;
    std::chrono::milliseconds m_pause = kFirstPause;
};

void log(const std::optional<QString> &line);

// One file that private stores replace through the writer. Every field but the path and the count
// is guarded by the writer's lock.
struct Outbox {
    explicit Outbox(QString file) : path(std::move(file)) {}
    const QString path;
    // The newest values not yet in the file: handed over and not begun, or those of a failed try
    // (a newer hand-over replaces them: each holds every value).
    std::optional<QByteArray> waiting;
    // The keys changed since the last replacement that worked (in `waiting` or in the try under way).
    QSet<QString> unwrittenKeys;
    // In the writer's queue, to be written next.
    bool queued = false;
    // After a failed try: when the next one is due (the values wait in the writer's retries).
    std::optional<std::chrono::steady_clock::time_point> retryAt;
    // When the last try that failed ended (none once one works).
    std::optional<std::chrono::steady_clock::time_point> failedAt;
    // Queued because its pause was over.
    bool timed = false;
    quint64 handedOver = 0;
    // How many of the hand-overs were tried (written or failed): the values of the newest one
    // tried cover every one before it.
    quint64 done = 0;
    WriteTrouble trouble;
    std::atomic<quint64> replacements{0};
};

// Replaces private stores' files on a thread of its own, so that the thread that changed the
// values never waits on the disk. One for the process, started by the first hand-over; at the
// process's end it tries once more what waits and its thread is joined. A file is replaced one
// snapshot at a time, in the order they were handed over, with at most one waiting. A try that
// fails keeps its values and tries again after a pause (or at once when flushed), unless newer
// values were handed over meanwhile, which are tried next. While a file's writes fail, a new
// hand-over waits for the next try, brought forward to a first pause after the last one (the disk
// may take writes again). When the last try the process makes fails, the log says how many
// changed values never reached the file.
class FileWriter {
public:
    static FileWriter &instance();

    // `keys`: those changed since the values last handed over.
    void handOver(const std::shared_ptr<Outbox> &box, QByteArray data, const QSet<QString> &keys);
    // Tries at once what waits for its pause, then returns once everything handed over for `box`
    // was tried: true when the file holds the newest values.
    bool flush(const std::shared_ptr<Outbox> &box);

    // Called before each try, on the thread that makes it, with the file's path.
    static void setReplacementHookForTests(std::function<void(const QString &path)> hook);
    // For tests: from now on the writer's clock stands still but for advanceClockForTests(), which
    // wakes the writer to try what is due then.
    void useManualClockForTests();
    void advanceClockForTests(std::chrono::milliseconds by);
    // How many tries ended (written or failed), every file's.
    quint64 triesEndedForTests();

private:
    struct Stopper {
        FileWriter *writer;
        ~Stopper() { writer->stop(); }
    };

    FileWriter() = default;
    void stop();
    void run();
    void queue(const std::shared_ptr<Outbox> &box);
    // Takes what waits for `box`, replaces the file without the lock and settles the outcome (on
    // the writer's thread, or on the caller's once that thread is gone).
    void tryOnce(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Outbox> &box);
    void queueDueRetries();
    std::chrono::steady_clock::time_point now() const;

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Outbox>> m_queue;
    std::vector<std::shared_ptr<Outbox>> m_retries;
    bool m_stopping = false;
    bool m_stopped = false;
    std::optional<std::chrono::steady_clock::time_point> m_manualNow;
    quint64 m_triesEnded = 0;
    std::thread m_thread;
};

} // namespace platform::defaults
