#pragma once

#include "platform/http/transport.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

namespace api {

// Watches the time servers report (and certificate date errors) and publishes whether the device
// clock is considered wrong. Observations may come from any thread; the flag changes on the main
// thread, and only on a real change.
class DeviceClockCheck : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool wrong READ wrong NOTIFY wrongChanged)
public:
    // Opens the system's date and time settings; false when it could not.
    using Opener = std::function<bool()>;

    // `openPanel` opens the date and time panel, `openSettingsApp` the settings application
    // (the fallback). Empty openers use the desktop's own.
    explicit DeviceClockCheck(Opener openPanel = {}, Opener openSettingsApp = {}, QObject *parent = nullptr);
    static DeviceClockCheck &shared();

    bool wrong() const { return m_wrong; }

    // A server's "Date" header with the times the request was sent and its answer arrived.
    void observe(const std::optional<QString> &dateHeader, const QDateTime &start, const QDateTime &end);
    // The error of a failed API request.
    void observe(const platform::http::Error &error);

    void openDateTimeSettings();

    // Parses an HTTP date ("EEE, dd MMM yyyy HH:mm:ss zzz"); invalid when it does not parse.
    static QDateTime parseHttpDate(const QString &text);
    static constexpr qint64 kThresholdSeconds = 60;

signals:
    void wrongChanged(bool wrong);

private:
    void apply(bool wrong);

    bool m_wrong = false;
    Opener m_openPanel;
    Opener m_openSettingsApp;
};

} // namespace api
