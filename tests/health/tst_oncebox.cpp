#include "health/boundedwait.h"
#include "health/nwoncebox.h"
#include "testing/manualclock.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace health;
using namespace platform;
using namespace std::chrono_literals;

namespace {

// A stand-in for a platform object with callbacks on a queue of its own: fire() reports from a
// thread of its own; cancel() records the thread it was torn down on.
struct FakeObject {
    std::atomic<int> starts{0};
    std::atomic<int> teardowns{0};
    std::atomic<std::thread::id> teardownThread{};
    std::vector<std::thread> threads;

    ~FakeObject() { joinAll(); }
    void joinAll()
    {
        for (auto &t : threads)
            t.join();
        threads.clear();
    }
    std::function<void()> teardown()
    {
        return [this] {
            teardowns++;
            teardownThread = std::this_thread::get_id();
        };
    }
};

// A wait on `object` that ends with -1 when cancelled and 99 at the deadline; each test sets how
// the object is started.
BoundedWait<int> waitOn(FakeObject &object, Scheduler &scheduler, qint64 timeoutMs, CancellationToken token = {})
{
    BoundedWait<int> wait;
    wait.token = std::move(token);
    wait.timeoutMs = timeoutMs;
    wait.cancelValue = -1;
    wait.deadlineValue = [] { return 99; };
    wait.teardown = object.teardown();
    wait.start = [&object](const std::shared_ptr<NWOnceBox<int>> &) { object.starts++; };
    wait.scheduler = &scheduler;
    return wait;
}

// Runs the event loop until `done` holds or two seconds have passed.
bool spinUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(2000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
}

} // namespace

class TestOnceBox : public QObject {
    Q_OBJECT
private slots:
    void boxSequences_data();
    void boxSequences();
    void boxResumesOnceUnderRacingFinishes();

    void deadlineIsNeverShorterThanOneMs_data();
    void deadlineIsNeverShorterThanOneMs();
    void answerBeatsTheDeadline();
    void answerDuringStartEndsTheWaitAtOnce();
    void cancelWhileWaitingTearsDownOnTheCancellingThread();
    void alreadyCancelledStartsNothing();
    void waitResumesOnceUnderFinishTimeoutAndCancel();
};

// Operations: "wait" hands a continuation over, "finish:N" finishes with N, "action:X" registers
// teardown X. The log lists what ran, in order.
void TestOnceBox::boxSequences_data()
{
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QString>("log");
    QTest::newRow("wait then finish: resume, then teardown")
        << QStringList{"action:A", "wait", "finish:1"} << "resume:1 teardown:A";
    QTest::newRow("finish before wait: value held, handed over later")
        << QStringList{"action:A", "finish:4", "wait"} << "teardown:A resume:4";
    QTest::newRow("second finish dropped")
        << QStringList{"action:A", "wait", "finish:1", "finish:2"} << "resume:1 teardown:A";
    QTest::newRow("second finish before wait dropped") << QStringList{"finish:1", "finish:2", "wait"} << "resume:1";
    QTest::newRow("later action replaces earlier one")
        << QStringList{"action:A", "action:B", "wait", "finish:3"} << "resume:3 teardown:B";
    QTest::newRow("action on a finished box runs at once")
        << QStringList{"wait", "finish:5", "action:C"} << "resume:5 teardown:C";
    QTest::newRow("action on a held box runs at once, no second teardown")
        << QStringList{"action:A", "finish:5", "action:C", "wait"} << "teardown:A teardown:C resume:5";
    QTest::newRow("no end yet: nothing runs") << QStringList{"action:A", "wait"} << "";
}

void TestOnceBox::boxSequences()
{
    QFETCH(QStringList, ops);
    QFETCH(QString, log);
    NWOnceBox<int> box;
    QStringList ran;
    for (const QString &op : ops) {
        const QString arg = op.section(':', 1);
        if (op == "wait")
            box.setContinuation([&](int v) { ran << QStringLiteral("resume:%1").arg(v); });
        else if (op.startsWith("finish"))
            box.finish(arg.toInt());
        else
            box.setCancelAction([&ran, arg] { ran << "teardown:" + arg; });
    }
    QCOMPARE(ran.join(' '), log);
}

// Several threads finish one box at the same moment, with the waiter handing its continuation
// over before, during or after them: exactly one value reaches the waiter, and the teardown runs
// once, on the thread of the winning finish (or inside the late registration).
void TestOnceBox::boxResumesOnceUnderRacingFinishes()
{
    constexpr int finishers = 4;
    for (int round = 0; round < 400; ++round) {
        NWOnceBox<int> box;
        std::atomic<int> resumes{0};
        std::atomic<int> value{-1};
        std::atomic<int> teardowns{0};
        std::atomic<std::thread::id> resumeThread{}, teardownThread{};
        auto continuation = [&](int v) {
            resumes++;
            value = v;
            resumeThread = std::this_thread::get_id();
        };
        const int waitWhen = round % 3; // 0 before, 1 racing, 2 after the finishers
        box.setCancelAction([&] {
            teardowns++;
            teardownThread = std::this_thread::get_id();
        });
        if (waitWhen == 0) box.setContinuation(continuation);

        std::latch go(finishers + (waitWhen == 1 ? 1 : 0));
        std::vector<std::thread> threads;
        for (int i = 0; i < finishers; ++i)
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                box.finish(i);
            });
        if (waitWhen == 1)
            threads.emplace_back([&] {
                go.arrive_and_wait();
                box.setContinuation(continuation);
            });
        for (auto &t : threads)
            t.join();
        if (waitWhen == 2) box.setContinuation(continuation);

        QCOMPARE(resumes.load(), 1);
        QCOMPARE(teardowns.load(), 1);
        QVERIFY(value >= 0 && value < finishers);
        if (waitWhen == 0) // the winner resumed the waiter and then tore down, on its own thread
            QCOMPARE(teardownThread.load(), resumeThread.load());
    }
}

void TestOnceBox::deadlineIsNeverShorterThanOneMs_data()
{
    QTest::addColumn<qint64>("timeoutMs");
    QTest::addColumn<qint64>("expectedMs");
    QTest::newRow("negative") << qint64(-5) << qint64(1);
    QTest::newRow("zero") << qint64(0) << qint64(1);
    QTest::newRow("one") << qint64(1) << qint64(1);
    QTest::newRow("ordinary") << qint64(250) << qint64(250);
}

// The deadline ends a wait that nothing else ends, no sooner than its delay.
void TestOnceBox::deadlineIsNeverShorterThanOneMs()
{
    QFETCH(qint64, timeoutMs);
    QFETCH(qint64, expectedMs);
    QCOMPARE(deadlineDelay(timeoutMs).count(), expectedMs);

    ManualClock clock;
    FakeObject object;
    std::optional<int> out;
    auto run = [&]() -> QCoro::Task<> { out = co_await boundedWait(waitOn(object, clock, timeoutMs)); };
    run();
    QCOMPARE(object.starts.load(), 1);
    clock.advance(std::chrono::milliseconds(expectedMs - 1));
    QCoreApplication::processEvents();
    QVERIFY(!out);
    clock.advance(1ms);
    QTRY_COMPARE(out, std::optional<int>(99));
    QCOMPARE(object.teardowns.load(), 1);
}

// The answer arrives from the object's own thread; the deadline that fires afterwards changes
// nothing, and the task continues on its own thread.
void TestOnceBox::answerBeatsTheDeadline()
{
    ManualClock clock;
    FakeObject object;
    std::optional<int> out;
    QThread *resumedOn = nullptr;
    auto run = [&]() -> QCoro::Task<> {
        auto wait = waitOn(object, clock, 500);
        wait.start = [&](const std::shared_ptr<NWOnceBox<int>> &box) {
            object.threads.emplace_back([box] { box->finish(7); });
        };
        out = co_await boundedWait(std::move(wait));
        resumedOn = QThread::currentThread();
    };
    run();
    QTRY_COMPARE(out, std::optional<int>(7));
    QCOMPARE(resumedOn, QThread::currentThread());
    // The answering thread hands the value over first and tears the object down afterwards, so
    // the teardown is only certain once that thread has ended.
    object.joinAll();
    QCOMPARE(object.teardowns.load(), 1);
    QCOMPARE(clock.pendingTimers(), std::size_t(1)); // the deadline stays scheduled
    clock.advance(500ms);
    QCoreApplication::processEvents();
    QCOMPARE(out, std::optional<int>(7));
    QCOMPARE(object.teardowns.load(), 1);
}

// An object that reports while it is being started, on the waiting thread: the task goes on
// without waiting for another turn of the event loop.
void TestOnceBox::answerDuringStartEndsTheWaitAtOnce()
{
    ManualClock clock;
    FakeObject object;
    std::optional<int> out;
    auto run = [&]() -> QCoro::Task<> {
        auto wait = waitOn(object, clock, 500);
        wait.start = [](const std::shared_ptr<NWOnceBox<int>> &box) { box->finish(5); };
        out = co_await boundedWait(std::move(wait));
    };
    run();
    QCOMPARE(out, std::optional<int>(5));
    QCOMPARE(object.teardowns.load(), 1);
}

void TestOnceBox::cancelWhileWaitingTearsDownOnTheCancellingThread()
{
    ManualClock clock;
    FakeObject object;
    CancellationSource source;
    std::optional<int> out;
    auto run = [&]() -> QCoro::Task<> { out = co_await boundedWait(waitOn(object, clock, 500, source.token())); };
    run();
    QCOMPARE(object.starts.load(), 1);
    std::thread::id cancelThread;
    std::thread canceller([&] {
        cancelThread = std::this_thread::get_id();
        source.cancel();
    });
    canceller.join();
    QTRY_COMPARE(out, std::optional<int>(-1));
    QCOMPARE(object.teardowns.load(), 1);
    QCOMPARE(object.teardownThread.load(), cancelThread);
    clock.advance(500ms);
    QCOMPARE(out, std::optional<int>(-1));
}

void TestOnceBox::alreadyCancelledStartsNothing()
{
    ManualClock clock;
    FakeObject object;
    CancellationSource source;
    source.cancel();
    std::optional<int> out;
    auto run = [&]() -> QCoro::Task<> { out = co_await boundedWait(waitOn(object, clock, 500, source.token())); };
    run();
    QCOMPARE(out, std::optional<int>(-1));
    QCOMPARE(object.starts.load(), 0);
    QCOMPARE(object.teardowns.load(), 0);
    QCOMPARE(clock.pendingTimers(), std::size_t(0));
}

// Answers from several threads, a cancellation from yet another and a 1 ms deadline on the real
// scheduler all race; each wait resumes exactly once with one of their values.
void TestOnceBox::waitResumesOnceUnderFinishTimeoutAndCancel()
{
    QtScheduler scheduler;
    for (int round = 0; round < 150; ++round) {
        FakeObject object;
        CancellationSource source;
        std::atomic<int> resumes{0};
        std::optional<int> out;
        auto run = [&]() -> QCoro::Task<> {
            auto wait = waitOn(object, scheduler, 0, source.token());
            wait.start = [&](const std::shared_ptr<NWOnceBox<int>> &box) {
                auto go = std::make_shared<std::latch>(4);
                for (int i = 0; i < 3; ++i)
                    object.threads.emplace_back([box, go, i] {
                        go->arrive_and_wait();
                        box->finish(i);
                    });
                object.threads.emplace_back([&source, go] {
                    go->arrive_and_wait();
                    source.cancel();
                });
            };
            out = co_await boundedWait(std::move(wait));
            resumes++;
        };
        run();
        QVERIFY(spinUntil([&] { return out.has_value(); }));
        object.joinAll();
        QTest::qWait(2); // let the deadline fire on every round that it did not win
        QCOMPARE(resumes.load(), 1);
        QCOMPARE(object.teardowns.load(), 1);
        QVERIFY2(*out == -1 || *out == 99 || (*out >= 0 && *out < 3), qPrintable(QString::number(*out)));
    }
}

QTEST_GUILESS_MAIN(TestOnceBox)
#include "tst_oncebox.moc"
