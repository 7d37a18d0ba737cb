/*
 * Runs a threaded queue and a hand-driven one through posting, stopping and draining. Jobs write
 * plain local variables that the test reads back without a lock, so in the threaded cases the
 * queue is stopped or destroyed before each such read. The hand-driven queue runs its jobs on the
 * test's own thread, so its results are there as soon as the run call returns.
 */
#include "platform/queue/serialqueue.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>

using platform::ManualQueue;
using platform::ThreadQueue;

class TestSerialQueue : public QObject {
    Q_OBJECT
private slots:
    void runsOnOneThreadInPostedOrder();
    void stopRunsWhatWasPostedFirst();
    void manualQueueRunsOnTheCaller();
};

void TestSerialQueue::runsOnOneThreadInPostedOrder()
{
    ThreadQueue queue(QStringLiteral("test.queue"));
    std::vector<int> seen; // touched only on the queue
    std::atomic<QThread *> worker{nullptr};
    std::atomic<bool> otherThread{false};
    std::atomic<bool> overlapped{false};
    std::atomic<int> running{0};
    // Two posters; each one's items must come out in its own order.
    auto poster = [&](int base) {
        return QThread::create([&, base] {
            for (int i = 0; i < 2000; ++i) {
                queue.post([&, v = base + i] {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another job is still between its add and its sub.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    QThread *expected = nullptr;
                    // The first job stores its thread here. In later jobs the exchange fails and
                    // loads the stored thread into expected, which must then be the current one.
                    if (!worker.compare_exchange_strong(expected, QThread::currentThread()) &&
                        expected != QThread::currentThread())
                        otherThread = true;
                    seen.push_back(v);
                    running.fetch_sub(1);
                });
            }
        });
    };
    QThread *a = poster(0), *b = poster(100000);
    a->start();
    b->start();
    a->wait();
    b->wait();
    delete a;
    delete b;
    queue.stop();
    QCOMPARE(seen.size(), std::size_t(4000));
    QVERIFY(!overlapped);
    QVERIFY(!otherThread);
    QVERIFY(worker.load() != QThread::currentThread());
    // Each starts one below its poster's first value, 0 and 100000, so a gap, a repeat or a swap
    // breaks v == last + 1.
    int lastA = -1, lastB = 99999;
    for (int v : seen) {
        int &last = v < 100000 ? lastA : lastB;
        QVERIFY(v == last + 1);
        last = v;
    }
}

void TestSerialQueue::stopRunsWhatWasPostedFirst()
{
    int ran = 0;
    {
        ThreadQueue queue(QStringLiteral("test.queue"));
        std::mutex gate;
        gate.lock();
        queue.post([&] { std::lock_guard l(gate); }); // holds the queue until released
        for (int i = 0; i < 100; ++i)
            queue.post([&] { ++ran; });
        gate.unlock();
    } // the destructor stops the queue
    QCOMPARE(ran, 100);

    ThreadQueue queue(QStringLiteral("test.queue"));
    queue.stop();
    queue.post([&] { ++ran; }); // dropped
    queue.stop();
    QCOMPARE(ran, 100);
}

void TestSerialQueue::manualQueueRunsOnTheCaller()
{
    ManualQueue queue;
    QStringList order;
    queue.post([&] {
        order << "a";
        queue.post([&] { order << "c"; }); // posted while running: runs after b
    });
    queue.post([&] { order << "b"; });
    QVERIFY(order.isEmpty());
    QVERIFY(queue.runOne());
    QCOMPARE(order, QStringList{"a"});
    // The count takes in b and the c that a posted while it ran.
    QCOMPARE(queue.runAll(), 2);
    QCOMPARE(order, (QStringList{"a", "b", "c"}));
    QVERIFY(!queue.runOne());
}

QTEST_GUILESS_MAIN(TestSerialQueue)
#include "tst_serialqueue.moc"
