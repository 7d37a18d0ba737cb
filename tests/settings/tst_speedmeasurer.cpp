// The speed test against the local service stand-in's speed endpoints on loopback.
#include "platform/http/networktransport.h"
#include "settings/speedmeasurer.h"
#include "settings/speedtestcontroller.h"
#include "support/servicestandin.h"
#include "testing/manualclock.h"

#include <QtTest>

using namespace settings;

namespace {

template <typename T> std::optional<T> waitFor(QCoro::Task<std::optional<T>> task)
{
    auto result = std::make_shared<std::optional<std::optional<T>>>();
    auto waiter = [](QCoro::Task<std::optional<T>> t, auto out) -> QCoro::Task<> { out->emplace(co_await t); };
    auto running = waiter(std::move(task), result);
    QElapsedTimer timer;
    timer.start();
    while (!result->has_value() && timer.elapsed() < 20000)
        QTest::qWait(5);
    if (!result->has_value()) qFatal("a measurement did not end");
    return **result;
}

} // namespace

class TestSpeedMeasurer : public QObject {
    Q_OBJECT
    ServiceStandin standin;
    std::unique_ptr<platform::http::NetworkTransport> transport;

    std::shared_ptr<EndpointSpeedMeasurer> measurer(const QString &down, const QString &up)
    {
        EndpointSpeedMeasurer::Options options;
        options.budget = platform::Duration(1500);
        return std::make_shared<EndpointSpeedMeasurer>(QUrl(standin.url(down)), QUrl(standin.url(up)), transport.get(),
                                                       nullptr, options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(standin.start());
        transport = std::make_unique<platform::http::NetworkTransport>(
            platform::http::NetworkTransport::Options{standin.caPath()});
    }

    void measuresTheEndpointsOnLoopback()
    {
        auto m = measurer("/__down", "/__up");
        QCOMPARE(m->serverHost(), QStringLiteral("127.0.0.1"));
        const auto ping = waitFor(m->ping());
        QVERIFY(ping.has_value());
        QVERIFY2(*ping >= 0 && *ping < 200, qPrintable(QString::number(*ping)));
        QCOMPARE(standin.hits("/__down"), 5);

        QList<double> samples;
        const auto down = waitFor(m->download([&](double r) { samples << r; }));
        QVERIFY(down.has_value());
        // Loopback moves far more than a slow link and far less than a wild miscount would say,
        // even on a machine busy with other work (38 was seen beside a parallel test run).
        QVERIFY2(*down > 5 && *down < 1e6, qPrintable(QString::number(*down)));
        QVERIFY(!samples.isEmpty());
        QCOMPARE(samples.last(), *down);
    }

    // The upload's rate is the bytes that went over the time they took. On a busy machine loopback
    // may move less than a slow link, so the floor is what the test itself saw: at least one whole
    // upload went in no more time than the wait lasted. Two uploads of one size at most, so a rate
    // counted in bytes (an eighth) or over seconds taken as milliseconds falls below that floor.
    void measuresTheUploadAsBytesOverTheirTime()
    {
        EndpointSpeedMeasurer::Options options;
        options.budget = platform::Duration(5000);
        const qint64 size = 256 * 1024;
        options.uploadSizes = {size, size};
        auto m = std::make_shared<EndpointSpeedMeasurer>(QUrl(standin.url("/__down")), QUrl(standin.url("/__up")),
                                                         transport.get(), nullptr, options);
        QElapsedTimer wall;
        wall.start();
        const auto up = waitFor(m->upload({}));
        const double floor = double(size) * 8.0 / (double(std::max<qint64>(wall.elapsed(), 1)) / 1000.0) / 1e6;
        QVERIFY(up.has_value());
        QVERIFY2(*up >= floor && *up < 1e6, qPrintable(QStringLiteral("%1 against %2").arg(*up).arg(floor)));
    }

    void anUnreachableEndpointGivesNoNumbers()
    {
        auto m = measurer("/missing", "/missing");
        QVERIFY(!waitFor(m->ping()).has_value());
        QVERIFY(!waitFor(m->download({})).has_value());
        QVERIFY(!waitFor(m->upload({})).has_value());

        standin.scriptDrop("/__down");
        auto dropped = measurer("/__down", "/__up");
        QVERIFY(!waitFor(dropped->ping()).has_value());
        standin.clear();
    }

    void theSheetShowsMeasuredNumbers()
    {
        auto m = measurer("/__down", "/__up");
        // The sheet's timeline runs on a manual clock; the transfers on the real one.
        platform::ManualClock clock;
        SpeedTestController controller([m] { return std::shared_ptr<SpeedMeasurer>(m); }, &clock, &clock);
        controller.startTest();
        QElapsedTimer timer;
        timer.start();
        while (controller.testState() == SpeedTestController::TestState::Testing && timer.elapsed() < 20000) {
            clock.advance(platform::Duration(100));
            QTest::qWait(5);
        }
        QCOMPARE(controller.testState(), SpeedTestController::TestState::Completed);
        QVERIFY(controller.downloadSpeed() > 50);
        QVERIFY(controller.uploadSpeed() > 5);
        QVERIFY(controller.ping() < 200);
        QCOMPARE(controller.serverLine(), QStringLiteral("Сервер: 127.0.0.1"));
    }
};

QTEST_GUILESS_MAIN(TestSpeedMeasurer)
#include "tst_speedmeasurer.moc"
