#pragma once

// Starts the local service stand-in for a test and scripts it through its standard input.

#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

class ServiceStandin {
public:
    ServiceStandin() = default;
    ServiceStandin(const ServiceStandin &) = delete;
    ~ServiceStandin() { stop(); }

    // Starts it (on a free port unless `args` name one) and waits for its ready line. Its "main"
    // answers with the tests' configuration (main_active.json) unless `args` name another.
    bool start(const QStringList &args = {})
    {
        m_process.setProgram(VELMORA_BIN_PATH("/velmora_service_standin"));
        QStringList all = args;
        if (!all.contains(QStringLiteral("--main-answer")))
            all << QStringLiteral("--main-answer") << QStringLiteral("active");
        m_process.setArguments(all);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000)) return false;
        const QJsonObject ready = readLine();
        if (!ready.value(QLatin1String("ready")).toBool()) return false;
        m_port = ready.value(QLatin1String("port")).toInt();
        m_caPath = ready.value(QLatin1String("ca")).toString();
        return m_port > 0;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    int port() const { return m_port; }
    QString caPath() const { return m_caPath; }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString url(const QString &path) const { return origin() + path; }

    QJsonObject command(const QJsonObject &cmd)
    {
        m_process.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        m_process.waitForBytesWritten(3000);
        return readLine();
    }

    // Scripts the next `times` answers of `path` (every one while times < 0).
    void script(const QString &path, int status, const QString &body, int times = 1, int delayMs = 0)
    {
        command({{"cmd", "script"},
                 {"path", path},
                 {"status", status},
                 {"body", body},
                 {"times", times},
                 {"delay_ms", delayMs}});
    }
    void scriptHang(const QString &path, int times = -1)
    {
        command({{"cmd", "script"}, {"path", path}, {"hang", true}, {"times", times}});
    }
    void scriptDrop(const QString &path, int times = -1)
    {
        command({{"cmd", "script"}, {"path", path}, {"drop", true}, {"times", times}});
    }
    void clear() { command({{"cmd", "clear"}}); }
    int hits(const QString &path) { return command({{"cmd", "hits"}, {"path", path}}).value("hits").toInt(); }

private:
    QJsonObject readLine()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 10000) {
            // Keep the test's own event loop turning: client requests may be in flight.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_process.waitForReadyRead(10);
        }
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    QProcess m_process;
    int m_port = 0;
    QString m_caPath;
};
