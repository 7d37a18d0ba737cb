#pragma once

#include "platform/clock/clock.h"
#include "platform/http/transport.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace settings {

// What the speed test measures with. Rates are in Mbit/s, the ping in milliseconds; an absent
// result means the endpoint could not be reached. Main thread.
class SpeedMeasurer {
public:
    virtual ~SpeedMeasurer() = default;
    // The host the numbers come from, shown under the gauge.
    virtual QString serverHost() const = 0;
    virtual QCoro::Task<std::optional<int>> ping() = 0;
    // `sample` sees the running rate while the transfer lasts, and the final rate last.
    virtual QCoro::Task<std::optional<double>> download(std::function<void(double)> sample) = 0;
    virtual QCoro::Task<std::optional<double>> upload(std::function<void(double)> sample) = 0;
    // Ends the transfer under way at once; its result is then absent.
    virtual void abort() = 0;
};

// What a measurement against the endpoints moves and how long it may take.
struct SpeedMeasureOptions {
    int pingRounds = 5;
    qint64 downloadBytes = 64LL * 1024 * 1024;
    QList<qint64> uploadSizes = {256 * 1024, 1024 * 1024, 4 * 1024 * 1024, 8 * 1024 * 1024, 8 * 1024 * 1024};
    platform::Duration budget{2700};
    platform::Duration pingLimit{4000};
};

// Measures against the connection-health policy's speed endpoints: the ping is the median of a
// few empty downloads, the download the rate of one large download cut at a time budget, the
// upload the rate of uploads of growing size until the budget is spent.
class EndpointSpeedMeasurer final : public SpeedMeasurer {
public:
    using Options = SpeedMeasureOptions;

    // Null transport or clock: a transport of its own, the shared clock.
    EndpointSpeedMeasurer(QUrl down, QUrl up, platform::http::Transport *transport = nullptr,
                          const platform::Clock *clock = nullptr, Options options = {});
    // The endpoints the health policy currently uses.
    static std::shared_ptr<EndpointSpeedMeasurer> forHealthEndpoints();
    ~EndpointSpeedMeasurer() override;

    QString serverHost() const override { return m_down.host(); }
    QCoro::Task<std::optional<int>> ping() override;
    QCoro::Task<std::optional<double>> download(std::function<void(double)> sample) override;
    QCoro::Task<std::optional<double>> upload(std::function<void(double)> sample) override;
    void abort() override;

    // Bits per second as Mbit/s; 0 for no time.
    static double megabitsPerSecond(qint64 bytes, qint64 ms);
    // The middle value (the mean of the two middle ones for an even count); absent when empty.
    static std::optional<int> median(QList<qint64> values);

private:
    const platform::Clock &clock() const;

    QUrl m_down;
    QUrl m_up;
    std::unique_ptr<platform::http::Transport> m_ownTransport;
    platform::http::Transport *m_transport;
    const platform::Clock *m_clock;
    Options m_options;
    platform::CancellationSource m_abort;
};

} // namespace settings
