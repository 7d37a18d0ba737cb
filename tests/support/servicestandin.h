#pragma once

// Starts the local service stand-in for a test and scripts it through its standard input.

#include "trickleclock.h"
#include "testing/testpaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

// The stand-in is started with fork and exec, not QProcess: Qt starts its children with a clone of
// its own that ThreadSanitizer does not see, after which the sanitizer misses races in the test's
// process (scripts/check-threads runs the tests that start it).
//
// Its answers scripted with "paced" trickle at the beat of the TrickleClock that paces it, over a
// channel of their own: the stand-in writes 'w' when a piece waits for a beat and 'i' when none
// does any longer, and sends a piece of each such answer at every 'b' it reads.
class ServiceStandin final : public Paced {
public:
    ServiceStandin() = default;
    ServiceStandin(const ServiceStandin &) = delete;
    ~ServiceStandin() override { stop(); }

    // Starts it (on a free port unless `args` name one) and waits for its ready line. Its "main"
    // answers with the tests' configuration (main_active.json) unless `args` name another.
    bool start(const QStringList &args = {})
    {
        QStringList all = args;
        if (!all.contains(QStringLiteral("--main-answer")))
            all << QStringLiteral("--main-answer") << QStringLiteral("active");
        all << QStringLiteral("--pace-fd") << QString::number(kPaceFd);
        const QByteArray program = QFile::encodeName(VELMORA_BIN_PATH("/velmora_service_standin"));
        std::vector<QByteArray> words{program};
        for (const QString &a : all)
            words.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        int pace[2] = {-1, -1};
        if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromChild, O_CLOEXEC) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pace) != 0) {
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
                if (fd >= 0) ::close(fd);
            return false;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // The child: only calls that are safe between fork and exec. The pace channel is its
            // descriptor 3 (dup2 onto itself would leave it to close at exec).
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            if (pace[1] == kPaceFd)
                ::fcntl(kPaceFd, F_SETFD, 0);
            else
                ::dup2(pace[1], kPaceFd);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        ::close(pace[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        m_pace = pace[0];
        if (m_pid < 0) {
            closePipes();
            return false;
        }
        const QJsonObject ready = readLine();
        if (!ready.value(QLatin1String("ready")).toBool()) return false;
        m_port = ready.value(QLatin1String("port")).toInt();
        m_caPath = ready.value(QLatin1String("ca")).toString();
        return m_port > 0;
    }

    void stop()
    {
        if (m_pid <= 0) return;
        // Its standard input ends: it ends itself; killed if it has not within 3 s.
        if (m_in >= 0) ::close(std::exchange(m_in, -1));
        if (!reaped(3000)) {
            ::kill(m_pid, SIGKILL);
            reaped(3000);
        }
        closePipes();
        m_pid = -1;
    }

    int port() const { return m_port; }
    QString caPath() const { return m_caPath; }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString url(const QString &path) const { return origin() + path; }

    QJsonObject command(const QJsonObject &cmd)
    {
        const QByteArray line = QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n';
        for (qsizetype done = 0; m_in >= 0 && done < line.size();) {
            const ssize_t n = ::write(m_in, line.constData() + done, size_t(line.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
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

    bool wantsBeat() override
    {
        // The stand-in's last word counts: what it said before is past.
        char said[256];
        for (ssize_t n; m_pace >= 0 && (n = ::read(m_pace, said, sizeof said)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (ssize_t i = 0; i < n; ++i)
                if (said[i] == 'w' || said[i] == 'i') m_wantsBeat = said[i] == 'w';
        }
        return m_wantsBeat;
    }
    void beat() override
    {
        m_wantsBeat = false;
        const char go = 'b';
        while (m_pace >= 0 && ::write(m_pace, &go, 1) < 0 && errno == EINTR) {
        }
    }

private:
    // The next line the stand-in writes (within 10 s), as JSON.
    QJsonObject readLine()
    {
        QElapsedTimer timer;
        timer.start();
        while (m_out >= 0 && !m_buffer.contains('\n') && timer.elapsed() < 10000) {
            // Keep the test's own event loop turning: client requests may be in flight.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            pollfd readable{m_out, POLLIN, 0};
            if (::poll(&readable, 1, 10) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n == 0) break;
            if (n > 0) m_buffer.append(chunk, n);
        }
        const qsizetype end = m_buffer.indexOf('\n');
        const QByteArray line = end < 0 ? std::exchange(m_buffer, {}) : m_buffer.left(end + 1);
        if (end >= 0) m_buffer.remove(0, end + 1);
        return QJsonDocument::fromJson(line).object();
    }

    // Whether the child has ended (and is reaped) within `ms`.
    bool reaped(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid || (done < 0 && errno == ECHILD)) return true;
            ::usleep(5000);
        } while (timer.elapsed() < ms);
        return false;
    }

    void closePipes()
    {
        if (m_in >= 0) ::close(std::exchange(m_in, -1));
        if (m_out >= 0) ::close(std::exchange(m_out, -1));
        if (m_pace >= 0) ::close(std::exchange(m_pace, -1));
        m_wantsBeat = false;
    }

    static constexpr int kPaceFd = 3;

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_pace = -1;
    bool m_wantsBeat = false;
    QByteArray m_buffer;
    int m_port = 0;
    QString m_caPath;
};
