// The seed resolver with a fake system lookup that the test holds and releases: de-duplication
// and order, the ten-minute cache, the time limits and the window of eight lookups.
#include "routing/seedresolver.h"
#include "testing/manualclock.h"

#include "platform/clock/clock.h"
#include "tunnel/runningtask.h"
#include "testing/waitfor.h"

#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace routing;
using namespace std::chrono_literals;

namespace {

// Answers from a table; while `hold` is set each lookup waits for a release.
struct FakeLookup {
    QMutex mutex;
    QHash<QString, QStringList> answers;
    QStringList asked;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<bool> hold{false};
    QSemaphore gate;

    std::optional<QStringList> operator()(const QString &host)
    {
        const int now = ++running;
        int seen = maxRunning.load();
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        {
            QMutexLocker lock(&mutex);
            asked << host;
        }
        if (hold) gate.acquire();
        --running;
        QMutexLocker lock(&mutex);
        const auto it = answers.constFind(host);
        if (it == answers.cend() || it->isEmpty()) return std::nullopt;
        return *it;
    }
    int askedCount()
    {
        QMutexLocker lock(&mutex);
        return int(asked.size());
    }
};

struct Fixture {
    platform::ManualClock clock;
    std::shared_ptr<FakeLookup> fake = std::make_shared<FakeLookup>();
    SeedResolver resolver{[f = fake](const QString &host) { return (*f)(host); }, &clock, &clock};
};

} // namespace

class TestSeedResolver : public QObject {
    Q_OBJECT

private slots:
    void orderAndDuplicates()
    {
        Fixture f;
        QCOMPARE(platform::testing::waitFor(f.resolver.resolve({})), QStringList());
        QCOMPARE(f.fake->askedCount(), 0);

        f.fake->answers = {
            {"a.example", {"1.1.1.0/24"}}, {"b.example", {"2.2.2.0/24", "1.1.1.0/24"}}, {"v6only.example", {}}};
        const QStringList blocks =
            platform::testing::waitFor(f.resolver.resolve({"a.example", "b.example", "a.example", "v6only.example"}));
        QCOMPARE(blocks, (QStringList{"1.1.1.0/24", "2.2.2.0/24"}));
        QCOMPARE(f.fake->askedCount(), 3);
        QVERIFY(!f.resolver.hasCacheEntry("v6only.example"));
    }

    void cacheLivesTenMinutes()
    {
        Fixture f;
        f.fake->answers = {{"a.example", {"1.1.1.0/24"}}};
        platform::testing::waitFor(f.resolver.resolve({"a.example"}));
        f.clock.advance(599999ms);
        platform::testing::waitFor(f.resolver.resolve({"a.example"}));
        QCOMPARE(f.fake->askedCount(), 1);
        f.clock.advance(1ms);
        platform::testing::waitFor(f.resolver.resolve({"a.example"}));
        QCOMPARE(f.fake->askedCount(), 2);
    }

    // An answer after 3 s does not count, even though the call waits for it; the older entry
    // keeps contributing.
    void lateAnswerDiscarded()
    {
        Fixture f;
        f.fake->answers = {{"a.example", {"1.1.1.0/24"}}};
        platform::testing::waitFor(f.resolver.resolve({"a.example"}));
        f.clock.advance(600000ms);

        f.fake->answers = {{"a.example", {"9.9.9.0/24"}}};
        f.fake->hold = true;
        RunningTask<QStringList> call(f.resolver.resolve({"a.example"}));
        QTRY_COMPARE(f.fake->running.load(), 1);
        f.clock.advance(3000ms);
        QVERIFY(!call.done());
        f.fake->gate.release();
        QTRY_VERIFY(call.done());
        QCOMPARE(call.value(), QStringList{"1.1.1.0/24"});
    }

    void windowOfEight()
    {
        Fixture f;
        QStringList hosts;
        for (int i = 0; i < 20; ++i) {
            hosts << QStringLiteral("h%1.example").arg(i);
            f.fake->answers.insert(hosts.last(), {QStringLiteral("10.0.%1.0/24").arg(i)});
        }
        f.fake->hold = true;
        RunningTask<QStringList> call(f.resolver.resolve(hosts));
        QTRY_COMPARE(f.fake->running.load(), 8);
        for (int i = 0; i < 20; ++i) {
            f.fake->gate.release();
            QTRY_COMPARE(f.fake->askedCount(), std::min(20, 9 + i));
        }
        QTRY_VERIFY(call.done());
        QCOMPARE(f.fake->maxRunning.load(), 8);
        QCOMPARE(call.value().size(), 20);
        QCOMPARE(call.value().first(), QStringLiteral("10.0.0.0/24"));
    }

    // The 8 s limit and a cancelled caller both stop the starting of further lookups.
    void passLimits()
    {
        for (const bool cancelInstead : {false, true}) {
            Fixture f;
            QStringList hosts;
            for (int i = 0; i < 12; ++i)
                hosts << QStringLiteral("h%1.example").arg(i);
            f.fake->hold = true;
            platform::CancellationSource cancel;
            RunningTask<QStringList> call(f.resolver.resolve(hosts, cancel.token()));
            QTRY_COMPARE(f.fake->running.load(), 8);
            if (cancelInstead)
                cancel.cancel();
            else
                f.clock.advance(8000ms);
            f.fake->gate.release(8);
            QTRY_VERIFY(call.done());
            QCOMPARE(f.fake->askedCount(), 8);
            QCOMPARE(call.value(), QStringList());
        }
    }

    // A call still waiting when the resolver goes ends with nothing, on a later turn, and never
    // touches the resolver again: while its lookup runs, and when the lookup has answered but the
    // call has not resumed yet.
    void resolverGoesWhileACallWaits()
    {
        for (const bool answered : {false, true}) {
            platform::ManualClock clock;
            auto fake = std::make_shared<FakeLookup>();
            fake->answers = {{"a.example", {"1.1.1.0/24"}}};
            fake->hold = !answered;
            auto resolver =
                std::make_unique<SeedResolver>([fake](const QString &host) { return (*fake)(host); }, &clock, &clock);
            RunningTask<QStringList> call(resolver->resolve({"a.example"}));
            // No events are processed here, so nothing resumes the call behind the test's back.
            QDeadlineTimer deadline(5000);
            while (fake->askedCount() < 1 && !deadline.hasExpired())
                QThread::msleep(1);
            QCOMPARE(fake->askedCount(), 1);
            if (answered) {
                // Only the answer is delivered; the call's resumption stays queued.
                while (!resolver->hasCacheEntry("a.example") && !deadline.hasExpired()) {
                    QCoreApplication::sendPostedEvents(resolver.get());
                    QThread::msleep(1);
                }
                QVERIFY(resolver->hasCacheEntry("a.example"));
            } else {
                fake->gate.release();
            }
            resolver.reset();
            QVERIFY(!call.done());
            QTRY_VERIFY(call.done());
            QCOMPARE(call.value(), QStringList());
        }
    }

    void systemLookupOfALiteral()
    {
        QCOMPARE(SeedResolver::lookupIPv4Blocks(QStringLiteral("10.1.2.3")),
                 std::optional<QStringList>(QStringList{"10.1.2.0/24"}));
        QCOMPARE(SeedResolver::lookupIPv4Blocks(QStringLiteral("::1")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSeedResolver)
#include "tst_seedresolver.moc"
