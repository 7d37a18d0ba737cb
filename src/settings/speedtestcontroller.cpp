/*
 * Runs one speed test as a coroutine and exposes its state as numbers, texts and symbols.
 * startTest() resets the figures, takes a measurer from the factory and launches run(), which
 * awaits ping, download and upload in that order and announces its steps through changed(). An
 * absent result ends in fail(). The measurer is shared: the controller needs it to abort, the
 * coroutine holds it while results are pending. The token tells the coroutine whether the
 * controller still exists.
 */
#include "settings/speedtestcontroller.h"

#include "settings/speedmeasurer.h"

namespace settings {

namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kPingShown{1000};
constexpr platform::Duration kDownloadStart{1500};
constexpr platform::Duration kUploadStart{5000};
constexpr platform::Duration kStep{300};
// Ten steps of 300 ms take 3 s, so the download readings end at 4.5 s and the upload's at 8.0 s,
// each half a second before the next mark.
constexpr int kSteps = 10;
constexpr platform::Duration kDone{8500};

} // namespace

SpeedTestController::SpeedTestController(QObject *parent)
    : SpeedTestController([] { return std::shared_ptr<SpeedMeasurer>(EndpointSpeedMeasurer::forHealthEndpoints()); },
                          nullptr, nullptr, parent)
{
    m_host = EndpointSpeedMeasurer::forHealthEndpoints()->serverHost();
}

SpeedTestController::SpeedTestController(MeasurerFactory factory, const platform::Clock *clock,
                                         platform::Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_factory(std::move(factory)), m_clock(clock), m_scheduler(scheduler)
{
}

SpeedTestController::~SpeedTestController()
{
    // A run still under way ends here: its waits return at once and its transfers are cut. The
    // run touches nothing of this object after a cancelled wait.
    if (m_measurer) m_measurer->abort();
    if (m_run) m_run->cancel();
}

const platform::Clock &SpeedTestController::clock() const
{
    return m_clock ? *m_clock : platform::Clock::shared();
}

platform::Scheduler &SpeedTestController::scheduler() const
{
    return m_scheduler ? *m_scheduler : platform::Scheduler::shared();
}

void SpeedTestController::startTest()
{
    // A run leaves Testing only when it has no waits left, so replacing m_run below does not take
    // the cancellation source from under a wait.
    if (m_state == TestState::Testing) return;
    m_measurer = m_factory ? m_factory() : nullptr;
    m_state = TestState::Testing;
    m_phase = Phase::Ping;
    m_progress = 0;
    m_download = 0;
    m_upload = 0;
    m_ping = 0;
    if (m_measurer) m_host = m_measurer->serverHost();
    emit changed();
    if (!m_measurer) {
        fail();
        return;
    }
    m_run = std::make_unique<platform::CancellationSource>();
    const platform::CancellationToken token = m_run->token();
    platform::startTask(this,
                        [this, measurer = m_measurer, token]() -> QCoro::Task<> { co_await run(measurer, token); });
}

QCoro::Task<bool> SpeedTestController::waitUntil(std::chrono::nanoseconds start, platform::Duration offset,
                                                 platform::CancellationToken token)
{
    // The target counts from the run's start, so delays do not add up: after a ping of 2000 ms,
    // the 1500 ms mark is 500 ms past and there is no sleep. The clock is read through the object,
    // so callers must know it still exists; after the sleep just the token is used.
    const auto left = std::chrono::duration_cast<platform::Duration>(start + offset - clock().continuous());
    if (left.count() > 0) co_await platform::sleepFor(left, token, scheduler());
    co_return !token.isCancelled();
}

// After every wait the token is checked before anything of the object is touched: the object
// may be gone, and then the token says so.
QCoro::Task<> SpeedTestController::run(std::shared_ptr<SpeedMeasurer> measurer, platform::CancellationToken token)
{
    const auto start = clock().continuous();

    // A QCoro task starts when it is created, so the ping is measured during the wait. It is
    // awaited even after a cancelled wait, so that the measurer held by this frame outlives it.
    auto pingTask = measurer->ping();
    bool live = co_await waitUntil(start, kPingShown, token);
    const std::optional<int> ping = co_await pingTask;
    if (!live || token.isCancelled()) co_return;
    if (!ping) {
        fail();
        co_return;
    }
    m_ping = *ping;
    m_progress = 0.1;
    emit changed();

    if (!co_await waitUntil(start, kDownloadStart, token)) co_return;
    m_phase = Phase::Download;
    emit changed();
    // Samples go into a shared cell, not into the object: a late one writes to memory the callback
    // itself keeps alive, and the display follows the timeline's pace.
    auto latest = std::make_shared<double>(0);
    auto record = [latest](double rate) { *latest = rate; };
    auto downTask = measurer->download(record);
    for (int i = 1; i <= kSteps && live; ++i) {
        live = co_await waitUntil(start, kDownloadStart + kStep * i, token);
        if (!live) break;
        m_download = *latest;
        // The download fills 0.1 to 0.5 of the bar: reading 5 gives 0.1 + 0.4 * 5 / 10 = 0.3. A
        // transfer that fails early is acted on only after the tenth reading.
        m_progress = 0.1 + 0.4 * i / kSteps;
        emit changed();
    }
    const std::optional<double> down = co_await downTask;
    if (!live || token.isCancelled()) co_return;
    if (!down) {
        fail();
        co_return;
    }
    m_download = *down;
    emit changed();

    if (!co_await waitUntil(start, kUploadStart, token)) co_return;
    // The cell still holds the download's last rate; unless it is cleared, the first upload
    // readings could show that.
    m_phase = Phase::Upload;
    *latest = 0;
    emit changed();
    auto upTask = measurer->upload(record);
    for (int i = 1; i <= kSteps && live; ++i) {
        live = co_await waitUntil(start, kUploadStart + kStep * i, token);
        if (!live) break;
        m_upload = *latest;
        m_progress = 0.5 + 0.5 * i / kSteps;
        emit changed();
    }
    const std::optional<double> up = co_await upTask;
    if (!live || token.isCancelled()) co_return;
    if (!up) {
        fail();
        co_return;
    }
    m_upload = *up;
    emit changed();

    if (!co_await waitUntil(start, kDone, token)) co_return;
    m_progress = 1.0;
    m_state = TestState::Completed;
    m_measurer.reset();
    emit changed();
    emit completed();
}

// Rates and ping measured before the failure stay, as does the phase. Resetting m_measurer gives
// up the controller's share only; a run that calls this still holds its own.
void SpeedTestController::fail()
{
    m_state = TestState::Failed;
    m_progress = 0;
    m_measurer.reset();
    emit changed();
}

QString SpeedTestController::currentPhase() const
{
    switch (m_phase) {
    case Phase::Ping:
        return tr("Проверка пинга...");
    case Phase::Download:
        return tr("Тест загрузки...");
    case Phase::Upload:
        return tr("Тест отдачи...");
    case Phase::None:
        break;
    }
    return {};
}

QString SpeedTestController::formatRate(double value)
{
    return QString::number(value, 'f', 1);
}

// The phase is not reset when a run ends, so a completed run keeps showing its upload rate. During
// the ping this gives the download figure, which startTest() has set to 0.
QString SpeedTestController::readoutText() const
{
    return formatRate(m_phase == Phase::Upload ? m_upload : m_download);
}

QString SpeedTestController::statusText() const
{
    switch (m_state) {
    case TestState::Idle:
        return tr("Нажмите кнопку для начала теста");
    case TestState::Testing:
        return currentPhase();
    case TestState::Completed:
        return tr("Тест завершён");
    case TestState::Failed:
        return tr("Не удалось провести тест: сервер проверки скорости недоступен");
    }
    return {};
}

QString SpeedTestController::buttonTitle() const
{
    switch (m_state) {
    case TestState::Idle:
        return tr("Начать тест");
    case TestState::Testing:
        return tr("Тестирование...");
    case TestState::Completed:
    case TestState::Failed:
        return tr("Повторить тест");
    }
    return {};
}

QString SpeedTestController::buttonSymbol() const
{
    switch (m_state) {
    case TestState::Idle:
        return QStringLiteral("play.fill");
    case TestState::Testing:
        return {};
    case TestState::Completed:
    case TestState::Failed:
        return QStringLiteral("arrow.clockwise");
    }
    return {};
}

QString SpeedTestController::centreSymbol() const
{
    switch (m_state) {
    case TestState::Idle:
        return QStringLiteral("speedometer");
    case TestState::Testing:
        return QStringLiteral("bolt.fill");
    case TestState::Completed:
        return QStringLiteral("checkmark");
    case TestState::Failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

QString SpeedTestController::serverLine() const
{
    // With an injected factory the host is empty until a run first obtains a measurer.
    return m_host.isEmpty() ? tr("Сервер: —") : tr("Сервер: %1").arg(m_host);
}

} // namespace settings
