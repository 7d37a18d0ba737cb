/*
 * Runs the speed test controller against a scripted measurer, both on one manual clock, so seconds
 * of timeline pass without waiting and the checks fall on known milliseconds. A fixture owns the
 * clock, the measurer and the controller, and hands the same measurer to each run. A test sets the
 * results and delays, presses start, moves the clock to a moment counted from the press and reads
 * what the controller shows. The last test needs none of this and checks the rate and median
 * arithmetic directly.
 */
#include "settings/speedmeasurer.h"
#include "settings/speedtestcontroller.h"
#include "settingstestsupport.h"
#include "testing/manualclock.h"

#include <QSignalSpy>
#include <QtTest>

using namespace settings;
using platform::ManualClock;
using State = SpeedTestController::TestState;

namespace {

// Measures on the manual clock: the ping after `pingMs`, each transfer in five samples
// `sampleMs` apart. An absent result is a failure of that step.
class FakeMeasurer final : public SpeedMeasurer {
public:
    // Keeps a reference, so the clock has to outlive the measurer.
    explicit FakeMeasurer(ManualClock &clock) : m_clock(clock) {}
    std::optional<int> pingResult = 21;
    std::optional<double> downResult = 120.0;
    std::optional<double> upResult = 60.0;
    // With these delays the ping is ready after 0.3 s and a transfer takes 5 * 400 ms = 2 s, less
    // than the 3 s over which the controller shows its readings.
    int pingMs = 300;
    int sampleMs = 400;
    int aborted = 0;

    QString serverHost() const override { return QStringLiteral("speed.example.net"); }
    QCoro::Task<std::optional<int>> ping() override
    {
        // The sleep also ends early on an abort. Its own result is dropped, and the next line asks
        // the abort source which of the two happened.
        co_await platform::sleepFor(platform::Duration(pingMs), m_abort.token(), m_clock);
        co_return m_abort.isCancelled() ? std::nullopt : pingResult;
    }
    QCoro::Task<std::optional<double>> download(std::function<void(double)> sample) override
    {
        auto result = co_await transfer(downResult, sample);
        co_return result;
    }
    QCoro::Task<std::optional<double>> upload(std::function<void(double)> sample) override
    {
        auto result = co_await transfer(upResult, sample);
        co_return result;
    }
    void abort() override
    {
        ++aborted;
        // The source is not renewed, so ping() gives no result after an abort. Tests that repeat a
        // run on the same measurer rely on no abort having come between.
        m_abort.cancel();
    }

private:
    // Both arguments are taken by value and live in the coroutine's frame across the sleeps, so
    // changing downResult or upResult does not touch a transfer already under way.
    QCoro::Task<std::optional<double>> transfer(std::optional<double> result, std::function<void(double)> sample)
    {
        for (int i = 1; i <= 5; ++i) {
            if (!co_await platform::sleepFor(platform::Duration(sampleMs), m_abort.token(), m_clock))
                co_return std::nullopt;
            // For 120.0 the samples are 24, 48, 72, 96 and 120, the last equal to the final
            // result. An absent result gives no samples but still takes all five sleeps, so the
            // failure shows at the transfer's end.
            if (result) sample(*result * i / 5);
        }
        co_return result;
    }
    ManualClock &m_clock;
    platform::CancellationSource m_abort;
};

// Members are destroyed in reverse order, so the controller goes while the measurer and the clock
// it uses still exist. The factory captures this, so a Fixture has to stay where it was built.
struct Fixture {
    ManualClock clock;
    std::shared_ptr<FakeMeasurer> measurer = std::make_shared<FakeMeasurer>(clock);
    // Counts the factory's calls, which tells whether a press really started a run.
    int made = 0;
    std::unique_ptr<SpeedTestController> controller = std::make_unique<SpeedTestController>(
        [this] {
            ++made;
            return measurer;
        },
        &clock, &clock);
    // Milliseconds since the press.
    int at = 0;
    void until(int ms)
    {
        // Moves by the difference: until(950) and then until(1000) advances 50 ms. Moments
        // therefore have to rise within a run.
        advance(clock, ms - at);
        at = ms;
    }
};

} // namespace

class TestSpeedTest : public QObject {
    Q_OBJECT
private slots:
    void runFollowsTheTimeline()
    {
        Fixture f;
        QCOMPARE(f.controller->statusText(), QStringLiteral("Нажмите кнопку для начала теста"));
        QCOMPARE(f.controller->buttonTitle(), QStringLiteral("Начать тест"));
        QSignalSpy completed(f.controller.get(), &SpeedTestController::completed);

        f.controller->startTest();
        QCOMPARE(f.controller->testState(), State::Testing);
        QCOMPARE(f.controller->currentPhase(), QStringLiteral("Проверка пинга..."));
        QCOMPARE(f.controller->readoutText(), QStringLiteral("0.0"));
        QCOMPARE(f.controller->centreSymbol(), QStringLiteral("bolt.fill"));
        QCOMPARE(f.controller->buttonTitle(), QStringLiteral("Тестирование..."));
        QCOMPARE(f.controller->serverLine(), QStringLiteral("Сервер: speed.example.net"));

        // The ping was measured at 0.3 s but is shown at 1.0 s.
        f.until(950);
        QCOMPARE(f.controller->ping(), 0);
        f.until(1000);
        QCOMPARE(f.controller->ping(), 21);
        QCOMPARE(f.controller->progress(), 0.1);

        f.until(1500);
        QCOMPARE(f.controller->currentPhase(), QStringLiteral("Тест загрузки..."));
        // Readings every 0.3 s show the running rate of the transfer.
        f.until(2100);
        // The transfer began at 1500, so its first sample came at 1900 (120 * 1 / 5 = 24) and the
        // second is due at 2300.
        QCOMPARE(f.controller->downloadSpeed(), 24.0);
        QCOMPARE(f.controller->readoutText(), QStringLiteral("24.0"));
        // Two of the ten readings are over, (2100 - 1500) / 300, in the 0.4 of the bar that
        // belongs to the download: 0.1 + 0.08 = 0.18.
        QVERIFY(qFuzzyCompare(f.controller->progress(), 0.1 + 0.4 * 2 / 10));
        f.until(4500);
        // The last sample came at 1500 + 2000 = 3500, yet the phase goes on to its tenth reading
        // at 4500.
        QCOMPARE(f.controller->downloadSpeed(), 120.0);
        QVERIFY(qFuzzyCompare(f.controller->progress(), 0.5));

        f.until(5000);
        QCOMPARE(f.controller->currentPhase(), QStringLiteral("Тест отдачи..."));
        QCOMPARE(f.controller->readoutText(), QStringLiteral("0.0"));
        f.until(8000);
        QCOMPARE(f.controller->uploadSpeed(), 60.0);
        // The upload's rate is final here, but the run ends half a second later, so the signal
        // must not have come yet.
        QCOMPARE(f.controller->testState(), State::Testing);
        QCOMPARE(completed.count(), 0);

        f.until(8500);
        QCOMPARE(f.controller->testState(), State::Completed);
        QCOMPARE(f.controller->progress(), 1.0);
        QCOMPARE(f.controller->statusText(), QStringLiteral("Тест завершён"));
        QCOMPARE(f.controller->buttonTitle(), QStringLiteral("Повторить тест"));
        QCOMPARE(f.controller->centreSymbol(), QStringLiteral("checkmark"));
        QCOMPARE(f.controller->downloadText(), QStringLiteral("120.0"));
        QCOMPARE(f.controller->uploadText(), QStringLiteral("60.0"));
        QCOMPARE(completed.count(), 1);

        // Again: everything starts from zero.
        f.controller->startTest();
        QCOMPARE(f.controller->testState(), State::Testing);
        QCOMPARE(f.controller->downloadSpeed(), 0.0);
        QCOMPARE(f.controller->ping(), 0);
        QCOMPARE(f.made, 2);
    }

    void aPressDuringARunIsIgnored()
    {
        Fixture f;
        f.controller->startTest();
        f.until(2000);
        f.controller->startTest();
        // A restart would have asked the factory again and gone back to the ping phase.
        QCOMPARE(f.made, 1);
        QCOMPARE(f.controller->currentPhase(), QStringLiteral("Тест загрузки..."));
    }

    void aSlowMeasurementHoldsTheTimeline()
    {
        Fixture f;
        f.measurer->sampleMs = 1000; // five seconds per transfer
        f.controller->startTest();
        f.until(5000);
        // At the usual pace the upload would begin now. Here the download's fifth sample is due at
        // 1500 + 5 * 1000 = 6500.
        QCOMPARE(f.controller->currentPhase(), QStringLiteral("Тест загрузки..."));
        f.until(6500);
        QCOMPARE(f.controller->downloadSpeed(), 120.0);
        QCOMPARE(f.controller->currentPhase(), QStringLiteral("Тест отдачи..."));
        // The upload runs from 6500 to 11500.
        f.until(12000);
        QCOMPARE(f.controller->testState(), State::Completed);
    }

    void aFailedStepEndsTheRun_data()
    {
        QTest::addColumn<int>("step");
        // A moment by which the failure has to show. With the default delays the failing steps end
        // at 300, 3500 and 7000 ms.
        QTest::addColumn<int>("endsBy");
        QTest::newRow("ping") << 0 << 1000;
        QTest::newRow("download") << 1 << 4500;
        QTest::newRow("upload") << 2 << 8000;
    }
    void aFailedStepEndsTheRun()
    {
        QFETCH(int, step);
        QFETCH(int, endsBy);
        Fixture f;
        if (step == 0) f.measurer->pingResult.reset();
        if (step == 1) f.measurer->downResult.reset();
        if (step == 2) f.measurer->upResult.reset();
        f.controller->startTest();
        f.until(endsBy);
        QCOMPARE(f.controller->testState(), State::Failed);
        QCOMPARE(f.controller->statusText(),
                 QStringLiteral("Не удалось провести тест: сервер проверки скорости недоступен"));
        QCOMPARE(f.controller->buttonTitle(), QStringLiteral("Повторить тест"));
        // A failed run can be repeated.
        f.measurer->pingResult = 5;
        // All three results are set again, so the repeat passes whichever step failed before.
        f.measurer->downResult = 1.0;
        f.measurer->upResult = 1.0;
        f.controller->startTest();
        // The clock keeps its time, but moments are counted from the new press; without this,
        // until(8500) would advance too little.
        f.at = 0;
        f.until(8500);
        QCOMPARE(f.controller->testState(), State::Completed);
    }

    void closingTheSheetMidRunEndsIt()
    {
        Fixture f;
        f.controller->startTest();
        f.until(2000);
        f.controller.reset();
        // The fixture still holds the measurer, so it can be read after the controller is gone.
        QCOMPARE(f.measurer->aborted, 1);
        // Nothing of the run is left to wake.
        advance(f.clock, 10000, 500);
        QCOMPARE(f.clock.pendingTimers(), std::size_t(0));
    }

    void ratesAndMedian()
    {
        QCOMPARE(SpeedTestController::formatRate(148.26), QStringLiteral("148.3"));
        QCOMPARE(SpeedTestController::formatRate(-0.4), QStringLiteral("-0.4"));
        // 1,250,000 bytes are 10,000,000 bits, over one second. The next line covers a time of
        // zero, which gives 0 instead of a division.
        QCOMPARE(EndpointSpeedMeasurer::megabitsPerSecond(1'250'000, 1000), 10.0);
        QCOMPARE(EndpointSpeedMeasurer::megabitsPerSecond(100, 0), 0.0);
        QCOMPARE(EndpointSpeedMeasurer::median({90, 10, 12}), std::optional<int>(12));
        // An even count takes the mean of the middle two, (20 + 30) / 2, so the outlier 400 has no
        // pull.
        QCOMPARE(EndpointSpeedMeasurer::median({10, 20, 30, 400}), std::optional<int>(25));
        QVERIFY(!EndpointSpeedMeasurer::median({}).has_value());
    }
};

QTEST_GUILESS_MAIN(TestSpeedTest)
#include "tst_speedtest.moc"
