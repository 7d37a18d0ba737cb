// Prints what one diagnostic log call costs the caller and how many lines a second the log's
// worker writes to its day files.
#include "diagnostics/supportlog.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/queue/serialqueue.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>

namespace {

using Steady = std::chrono::steady_clock;

// Each reading moves time on by one millisecond, so that lines spread over windows like a busy
// log does and no budget drops them.
class SteppingClock final : public platform::Clock {
public:
    explicit SteppingClock(qint64 startMs) : m_ms(startMs) {}
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(m_ms.fetch_add(1), Qt::UTC); }
    std::chrono::nanoseconds continuous() const override { return platform::SystemClock().continuous(); }

private:
    mutable std::atomic<qint64> m_ms;
};

constexpr int kLines = 200'000;
// dpi lines allow 40 a minute for each first word; 2,000 words at one line a millisecond give each
// word 30 a minute.
constexpr int kWords = 2'000;

QStringList messages()
{
    QStringList m;
    m.reserve(kWords);
    for (int i = 0; i < kWords; ++i)
        m << QStringLiteral("w%1 host=edge-%2 rtt=%3ms state=ok retries=0 path=udp").arg(i).arg(i % 17).arg(i % 300);
    return m;
}

double logAll(const QStringList &texts, int count)
{
    const auto start = Steady::now();
    for (int i = 0; i < count; ++i)
        SupportLog::log(SupportLog::Event::DPI, texts[i % kWords]);
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count() / count;
}

// Waits until everything logged so far is on disk; returns the export of the day file.
QString drain()
{
    std::promise<void> done;
    QString text;
    SupportLog::exportSnapshot(QStringLiteral("bench\n"), [&](SupportLog::Snapshot s) {
        text = s.text;
        done.set_value();
    });
    auto future = done.get_future();
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    platform::ThreadQueue queue(QStringLiteral("bench.supportlog"));
    platform::KeyValueStore group; // no diagnostics flags: the small budgets and trim limits
    // An hour into today, so that every line falls on one local day.
    const QDateTime start(QDate::currentDate(), QTime(1, 0));
    SteppingClock clock(start.toMSecsSinceEpoch());

    SupportLog::Environment env;
    env.queue = &queue;
    env.clock = &clock;
    env.logsDirectory = dir.filePath(QStringLiteral("support_logs"));
    env.exportDirectory = dir.filePath(QStringLiteral("runtime"));
    env.groupDefaults = &group;
    env.tunnelDiagDirectory = [] { return std::optional<QString>(); };
    SupportLog::setEnvironment(env);
    const QStringList texts = messages();

    // Warm up: folder, day file, rate entries.
    logAll(texts, kWords);
    drain();

    // 1. The caller's cost alone: the worker is held while the lines are posted.
    std::mutex gate;
    gate.lock();
    queue.post([&] { std::lock_guard hold(gate); });
    const double heldCost = logAll(texts, kLines);

    // 2. The worker's throughput: from its release until every line is written.
    const auto released = Steady::now();
    gate.unlock();
    const QString written = drain();
    const double seconds = std::chrono::duration<double>(Steady::now() - released).count();
    const double throughput = kLines / seconds;

    // 3. The caller's cost while the worker writes at the same time.
    const double busyCost = logAll(texts, kLines);
    drain();

    const bool costOk = std::max(heldCost, busyCost) <= 2.0;
    const bool throughputOk = throughput >= 200'000;
    std::printf("support log, %d dpi lines of %lld bytes, small budgets (trim above 256 KiB)\n", kLines,
                static_cast<long long>(texts.first().size() + 25));
    std::printf("  main-thread cost per log call:          %.3f us (worker held)\n", heldCost);
    std::printf("  main-thread cost per log call:          %.3f us (worker writing)   target <= 2 us: %s\n", busyCost,
                costOk ? "met" : "MISSED");
    std::printf("  worker throughput:                      %.0f lines/s              target >= 200000: %s\n",
                throughput, throughputOk ? "met" : "MISSED");
    if (written.contains(QLatin1String("skipped=")))
        std::printf("  warning: the budget dropped lines; the throughput counts lines not written\n");
    SupportLog::setEnvironment({});
    queue.stop();
    return 0;
}
