#pragma once

#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace settings {

class SpeedMeasurer;

// The speed test sheet's state. A run measures in three phases (ping, download, upload) on a
// fixed timeline: the ping shows at 1.0 s, the download runs from 1.5 s with ten readings 0.3 s
// apart, the upload from 5.0 s likewise, and the run completes at 8.5 s. A measurement that takes
// longer holds the timeline until it ends; one that fails ends the run with a message. Main
// thread; timed on the injected clock and scheduler.
class SpeedTestController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TestState testState READ testState NOTIFY changed)
    Q_PROPERTY(QString currentPhase READ currentPhase NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(double downloadSpeed READ downloadSpeed NOTIFY changed)
    Q_PROPERTY(double uploadSpeed READ uploadSpeed NOTIFY changed)
    Q_PROPERTY(int ping READ ping NOTIFY changed)
    Q_PROPERTY(QString readoutText READ readoutText NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY changed)
    Q_PROPERTY(QString buttonSymbol READ buttonSymbol NOTIFY changed)
    Q_PROPERTY(QString centreSymbol READ centreSymbol NOTIFY changed)
    Q_PROPERTY(QString serverLine READ serverLine NOTIFY changed)
public:
    enum class TestState { Idle, Testing, Completed, Failed };
    Q_ENUM(TestState)
    enum class Phase { None, Ping, Download, Upload };

    using MeasurerFactory = std::function<std::shared_ptr<SpeedMeasurer>()>;

    // Measures against the health policy's speed endpoints.
    explicit SpeedTestController(QObject *parent = nullptr);
    SpeedTestController(MeasurerFactory factory, const platform::Clock *clock, platform::Scheduler *scheduler,
                        QObject *parent = nullptr);
    ~SpeedTestController() override;

    // Starts a run unless one is under way.
    Q_INVOKABLE void startTest();

    TestState testState() const { return m_state; }
    QString currentPhase() const;
    Phase phase() const { return m_phase; }
    double progress() const { return m_progress; }
    double downloadSpeed() const { return m_download; }
    double uploadSpeed() const { return m_upload; }
    int ping() const { return m_ping; }
    // The large number under the gauge: the running phase's rate.
    QString readoutText() const;
    QString downloadText() const { return formatRate(m_download); }
    QString uploadText() const { return formatRate(m_upload); }
    QString statusText() const;
    QString buttonTitle() const;
    QString buttonSymbol() const;
    QString centreSymbol() const;
    QString serverLine() const;

    // One digit after a point, no grouping.
    static QString formatRate(double value);

signals:
    void changed();
    // A run completed with numbers (the desktop has no haptic engine; views may flash).
    void completed();

private:
    QCoro::Task<> run(std::shared_ptr<SpeedMeasurer> measurer, platform::CancellationToken token);
    QCoro::Task<bool> waitUntil(std::chrono::nanoseconds start, platform::Duration offset,
                                platform::CancellationToken token);
    void fail();
    const platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;

    MeasurerFactory m_factory;
    const platform::Clock *m_clock = nullptr;
    platform::Scheduler *m_scheduler = nullptr;
    std::unique_ptr<platform::CancellationSource> m_run;
    std::shared_ptr<SpeedMeasurer> m_measurer;
    TestState m_state = TestState::Idle;
    Phase m_phase = Phase::None;
    double m_progress = 0;
    double m_download = 0;
    double m_upload = 0;
    int m_ping = 0;
    QString m_host;
};

} // namespace settings
