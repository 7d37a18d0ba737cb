#pragma once

#include "diagnostics/supportlog.h"
#include "health/healthtypes.h"
#include "platform/clock/clock.h"
#include "platform/http/transport.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class KeyValueStore;
}

namespace health {

// A diagnostic throughput probe the server switches on: downloads and uploads of 4 KiB, 64 KiB
// and 512 KiB against a speed-test service, written as one "dpi" log line with the time each
// transfer took or how it failed, so the log shows whether larger transfers are slowed or cut.
// At most one run at a time, one per 10 minutes (30 after a return to the foreground) and six an
// hour, measured on the continuous clock. Shows nothing; main thread.
class DpiProbe : public QObject {
    Q_OBJECT
public:
    struct Deps {
        platform::http::Transport *transport = nullptr;              // a transport of its own when null
        platform::KeyValueStore *groupDefaults = nullptr;            // the group suite when null
        const platform::Clock *clock = nullptr;                      // shared when null
        std::function<void(SupportLog::Event, const QString &)> log; // SupportLog when empty
    };

    static const QUrl &defaultDownURL();
    static const QUrl &defaultUpURL();
    static constexpr qint64 kPayloadSizes[] = {4096, 65536, 524288};
    static constexpr platform::Duration kTransferLimit{8000};

    DpiProbe();
    explicit DpiProbe(Deps deps, QObject *parent = nullptr);
    ~DpiProbe() override;
    static DpiProbe &shared();

    // The server's endpoints; each side that is absent or not an https URL with a host falls
    // back to its default.
    void setEndpoints(const std::optional<QString> &down, const std::optional<QString> &up);
    // Starts a run unless the switch is off or a gate holds it back; returns at once.
    void run(const QString &reason);

    // 0 off; the probe runs from 2 up.
    int diagLevel() const;
    bool isRunning() const { return m_running; }
    const QUrl &downURL() const { return m_downURL; }
    const QUrl &upURL() const { return m_upURL; }

    // "1023", "1k", "512k".
    static QString formatSize(qint64 bytes);
    // The short word for a failed transfer ("timeout", "connect", "lost", "offline", "cancel",
    // "net<code>", "err").
    static QString errorWord(const platform::http::Error &error);

signals:
    // A run wrote its line and the probe is idle again.
    void finished();

private:
    QCoro::Task<QString> measure(QUrl down, QUrl up);
    struct Transfer {
        bool ok = false;
        QString text;
    };
    QCoro::Task<Transfer> download(QUrl url, qint64 bytes);
    QCoro::Task<Transfer> upload(QUrl url, qint64 bytes);
    const platform::Clock &clock() const;

    Deps m_deps;
    std::unique_ptr<platform::http::Transport> m_ownTransport;
    std::optional<std::chrono::nanoseconds> m_lastRunAt;
    QList<std::chrono::nanoseconds> m_runsThisHour;
    bool m_running = false;
    QUrl m_downURL;
    QUrl m_upURL;
};

} // namespace health
