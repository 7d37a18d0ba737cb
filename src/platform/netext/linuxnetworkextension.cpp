/*
 * Runs the tunnel of a VPN profile as a separate extension process, and saves, loads and removes
 * the profiles. Requests are posted to one worker thread, which owns the processes, sockets and
 * pending replies, so their state is not locked; the status and the running flag are atomic and
 * the session map has a mutex. A start spawns the extension, passes it the configuration on
 * standard input, waits for its "ready" line, then connects to its socket for messages and status
 * reports. When the process ends, its state is cleaned up before another start is accepted.
 */
#include "platform/netext/linuxnetworkextension.h"

#include "platform/netext/extensionwire.h"
#include "platform/paths/paths.h"
#include "platform/sysext/extensionlayout.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace platform::netext {

// Worker-thread state of one profile's session: the extension process, its socket and the
// requests waiting for replies.
class LinuxTunnelSession final : public TunnelSession {
public:
    LinuxTunnelSession(LinuxNetworkExtension *owner, QString identifier)
        : m_owner(owner), m_identifier(std::move(identifier))
    {
    }

    VPNStatus status() const override { return VPNStatus(m_status.load()); }

    // Checks the stored profile on the caller's thread and leaves the launch to the worker. No
    // error means only that the start was accepted; a failed launch shows later as a return to
    // Disconnected.
    std::optional<VPNError> startTunnel(const QVariantMap &options) override
    {
        std::optional<VPNError> readError;
        const auto profile = m_owner->m_store.find(m_identifier, &readError);
        if (readError) return readError;
        if (!profile || !profile->protocolConfiguration)
            return VPNError::vpn(VPNError::ConfigurationInvalid, QStringLiteral("the VPN configuration is invalid"));
        if (!profile->isEnabled)
            return VPNError::vpn(VPNError::ConfigurationDisabled, QStringLiteral("the VPN configuration is disabled"));
        bool expected = false;
        // Only the caller that turns the flag from false to true spawns a process; the flag falls
        // when the launch fails or the process exits.
        if (!m_active.compare_exchange_strong(expected, true)) return std::nullopt; // already running
        const QVariantMap config = profile->protocolConfiguration->providerConfiguration;
        m_owner->post([this, config, options] { spawn(config, options); });
        return std::nullopt;
    }

    void stopTunnel() override
    {
        m_owner->post([this] { stopOnWorker(); });
    }

    // No error means the message was queued for the worker. The handler is dropped without a call
    // when the extension has gone, the outbox is full or no reply comes in time, so a caller must
    // not wait for it without a limit.
    std::optional<VPNError> sendProviderMessage(const QByteArray &message, ResponseHandler handler) override
    {
        if (!m_active.load())
            return VPNError::vpn(VPNError::ConfigurationInvalid, QStringLiteral("the tunnel is not running"));
        if (!wire::fitsInFrame(message.size())) {
            qWarning("netext: refused a message of %lld bytes, over the frame limit", qlonglong(message.size()));
            return VPNError::vpn(VPNError::ConfigurationInvalid, QStringLiteral("the message is too large"));
        }
        m_owner->post([this, message, handler = std::move(handler)]() mutable {
            if (!m_process) return; // the extension went away meanwhile; nobody will answer
            if (!m_socket && m_outbox.size() >= kMaxOutbox) {
                qWarning("netext: dropped a message: the tunnel extension has not connected yet");
                return;
            }
            dropExpiredHandlers();
            const quint32 id = m_nextId++;
            // Sent at 5,000 ms on the session clock, a message has its deadline at 65,000 ms; a
            // send from then on drops its handler.
            m_pending.insert(id, Pending{std::move(handler), m_sinceStart.elapsed() + kReplyDeadlineMs});
            write(wire::encode(wire::Kind::Message, id, message));
        });
        return std::nullopt;
    }

    // A message the extension never answers gets no reply; its handler goes at its deadline (seen
    // at the next send, so an idle session never wakes up for it) or when too many wait.
    static constexpr qint64 kReplyDeadlineMs = 60'000;
    static constexpr qsizetype kMaxPending = 256;
    // Messages queued before the socket connects.
    static constexpr qsizetype kMaxOutbox = 64;
    // What is kept of the extension's output while it is looked at for "ready".
    static constexpr qsizetype kMaxCapturedOutput = 4096;

    qsizetype pendingReplies() const { return m_pending.size(); }

    // Worker thread from here on.
    void markRemoved()
    {
        // While a process runs, Invalid is set by onExit once it has ended; this flag tells it so.
        m_removed = true;
        if (m_process)
            stopOnWorker();
        else
            setStatus(VPNStatus::Invalid);
    }

    void markStored()
    {
        // With the flag cleared, a process still stopping after a removal ends in Disconnected,
        // not Invalid.
        m_removed = false;
        if (status() == VPNStatus::Invalid && !m_process) setStatus(VPNStatus::Disconnected);
    }

    void shutdown()
    {
        if (!m_process) return;
        // Cutting the signals first keeps the kill from reaching onExit, which would announce a
        // status while the owner is being destroyed.
        m_process->disconnect();
        m_process->kill();
        m_process->waitForFinished(2000);
        cleanup();
    }

    void initialStatus(VPNStatus s) { m_status.store(int(s)); }

private:
    void setStatus(VPNStatus s)
    {
        if (m_status.exchange(int(s)) == int(s)) return;
        emit statusDidChange();
        emit m_owner->statusDidChange(this);
    }

    // Launches the extension on the worker. Connecting is set before the executable is checked, so
    // a missing one shows as Connecting and then Disconnected.
    void spawn(const QVariantMap &config, const QVariantMap &options)
    {
        setStatus(VPNStatus::Connecting);
        const QString exe =
            m_owner->m_options.extensionExecutable ? m_owner->m_options.extensionExecutable() : QString();
        const QFileInfo info(exe);
        if (exe.isEmpty() || !info.isFile() || !info.isExecutable()) {
            qWarning("netext: no tunnel extension is installed");
            // Cleared before the signal, so a listener that starts the tunnel again on
            // Disconnected is not turned away.
            m_active = false;
            setStatus(VPNStatus::Disconnected);
            return;
        }
        m_socketPath = wire::socketPath(m_identifier);
        m_stopRequested = false;
        m_process = new QProcess;
        m_process->setProgram(exe);
        m_process->setArguments({QStringLiteral("--socket"), m_socketPath});
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setReadChannel(QProcess::StandardOutput);
        QObject::connect(m_process, &QProcess::readyReadStandardOutput, m_owner->m_worker, [this] { readStdout(); });
        QObject::connect(m_process, &QProcess::readyReadStandardError, m_owner->m_worker, [this] {
            const QByteArray err = m_process->readAllStandardError();
            if (!err.isEmpty()) qInfo("tunnel extension: %s", err.trimmed().constData());
        });
        QObject::connect(m_process, &QProcess::finished, m_owner->m_worker, [this] { onExit(); });
        // QProcess does not emit finished for a program that failed to start, so that case needs
        // its own way to onExit.
        QObject::connect(m_process, &QProcess::errorOccurred, m_owner->m_worker, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) onExit();
        });
        m_process->start();
        QJsonObject start{{QStringLiteral("providerConfiguration"), QJsonObject::fromVariantMap(config)},
                          {QStringLiteral("options"), QJsonObject::fromVariantMap(options)}};
        // The configuration goes through standard input, which keeps it off the command line;
        // closing the channel marks its end.
        m_process->write(QJsonDocument(start).toJson(QJsonDocument::Compact));
        m_process->closeWriteChannel();
    }

    void readStdout()
    {
        if (!m_process) return;
        // Output may arrive in pieces: "rea" followed by "dy" and a line break matches only
        // because the pieces are joined here.
        m_stdout.append(m_process->readAllStandardOutput());
        if (!m_socket && m_stdout.contains("ready\n")) connectSocket();
        // Only the tail can still hold a "ready" line that is not complete yet.
        if (m_stdout.size() > kMaxCapturedOutput) m_stdout = m_stdout.right(kMaxCapturedOutput);
    }

    void connectSocket()
    {
        m_socket = new QLocalSocket;
        QObject::connect(m_socket, &QLocalSocket::connected, m_owner->m_worker, [this] {
            // Queued messages leave only after this check. On a mismatch the kill leads to onExit,
            // which cleans up.
            if (!wire::peerIsSameUser(m_socket->socketDescriptor())) {
                qWarning("netext: the tunnel extension socket belongs to another user");
                m_socket->abort();
                if (m_process) m_process->kill();
                return;
            }
            for (const QByteArray &frame : std::as_const(m_outbox))
                m_socket->write(frame);
            m_outbox.clear();
        });
        QObject::connect(m_socket, &QLocalSocket::readyRead, m_owner->m_worker, [this] { readSocket(); });
        m_socket->connectToServer(m_socketPath);
    }

    void readSocket()
    {
        m_reader.append(m_socket->readAll());
        while (auto frame = m_reader.next()) {
            if (frame->kind == wire::Kind::Status) {
                const auto s = VPNStatus(frame->id);
                // After a stop request, a late Connected must not replace Disconnecting.
                // Disconnected is not taken from the extension at all: it is set when the process
                // has ended.
                if (!m_stopRequested &&
                    (s == VPNStatus::Connecting || s == VPNStatus::Connected || s == VPNStatus::Reasserting))
                    setStatus(s);
            } else if (frame->kind == wire::Kind::Reply) {
                // Taking the entry lets a handler run once at most; an unknown or expired id
                // yields an empty handler and the reply is ignored.
                if (ResponseHandler handler = m_pending.take(frame->id).handler)
                    handler(wire::decodeReply(frame->payload));
            }
        }
        if (m_reader.broken()) {
            qWarning("netext: malformed data from the tunnel extension");
            m_socket->abort();
            if (m_process) m_process->kill();
        }
    }

    void dropExpiredHandlers()
    {
        const qint64 now = m_sinceStart.elapsed();
        m_pending.removeIf([now](const auto &it) { return it.value().deadline <= now; });
        // With 256 waiting, one is removed, leaving 255 before the new one is added. Messages all
        // get the same waiting time, so the smallest deadline is the oldest.
        while (m_pending.size() >= kMaxPending) // the oldest goes first
            m_pending.erase(std::min_element(m_pending.begin(), m_pending.end(),
                                             [](const auto &a, const auto &b) { return a.deadline < b.deadline; }));
    }

    void write(const QByteArray &frame)
    {
        if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
            m_socket->write(frame);
        else
            m_outbox.append(frame);
    }

    void stopOnWorker()
    {
        // A second stop does nothing, so the grace period is not started again.
        if (!m_process || m_stopRequested) return;
        m_stopRequested = true;
        setStatus(VPNStatus::Disconnecting);
        if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
            m_socket->write(wire::encode(wire::Kind::Stop, 0));
        else
            m_process->terminate();
        // Guarded: a process started after this one ended may reuse its address.
        QPointer<QProcess> process = m_process;
        // The process gets stopGraceMs to end by itself. The kill is followed by onExit like an
        // ordinary exit.
        QTimer::singleShot(m_owner->m_options.stopGraceMs, m_owner->m_worker, [this, process] {
            if (process && m_process == process) m_process->kill();
        });
    }

    void onExit()
    {
        if (!m_process) return;
        // Must come before cleanup, which discards the socket and the reply handlers.
        drainSocket();
        if (!m_stopRequested) qWarning("netext: the tunnel extension ended unexpectedly");
        cleanup();
        m_active = false;
        setStatus(m_removed ? VPNStatus::Invalid : VPNStatus::Disconnected);
    }

    // The exit of the extension can be seen before its last reports are read: they are still in
    // the socket, and a status sent just before a crash must not be lost.
    void drainSocket()
    {
        // A zero timeout only polls, and the limit of 64 rounds keeps a large backlog from holding
        // the worker.
        for (int i = 0; m_socket && i < 64; ++i) {
            if (m_socket->state() == QLocalSocket::ConnectedState) m_socket->waitForReadyRead(0);
            if (!m_socket || m_socket->bytesAvailable() <= 0) break;
            readSocket();
        }
    }

    // Returns the session to its idle state; m_process must not be null. Waiting handlers are
    // discarded uncalled.
    void cleanup()
    {
        if (m_socket) {
            m_socket->disconnect();
            m_socket->abort();
            m_socket->deleteLater();
            m_socket = nullptr;
        }
        m_process->disconnect();
        // Deleted later because this can run inside a signal of the process itself.
        m_process->deleteLater();
        m_process = nullptr;
        m_pending.clear();
        m_outbox.clear();
        // A fresh reader also clears the broken mark, which would otherwise block the next run.
        m_reader = {};
        m_stdout.clear();
    }

    LinuxNetworkExtension *m_owner;
    QString m_identifier;
    std::atomic<int> m_status{int(VPNStatus::Disconnected)};
    std::atomic<bool> m_active{false};

    // worker thread only
    QProcess *m_process = nullptr;
    QLocalSocket *m_socket = nullptr;
    QString m_socketPath;
    QByteArray m_stdout;
    wire::FrameReader m_reader;
    struct Pending {
        ResponseHandler handler;
        qint64 deadline = 0; // on m_sinceStart
    };
    QHash<quint32, Pending> m_pending;
    QElapsedTimer m_sinceStart = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    QList<QByteArray> m_outbox;
    quint32 m_nextId = 1;
    bool m_stopRequested = false;
    bool m_removed = false;
};

LinuxNetworkExtension::LinuxNetworkExtension() : LinuxNetworkExtension(Options{}) {}

LinuxNetworkExtension::LinuxNetworkExtension(Options options)
    : m_options(std::move(options)),
      m_store(m_options.storePath.isEmpty() ? ProfileStore::defaultPath() : m_options.storePath)
{
    if (!m_options.extensionExecutable)
        m_options.extensionExecutable = [] { return platform::sysext::installedExtensionExecutable(); };
    m_thread.setObjectName(QStringLiteral("netext"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // First in the queue, so stale sockets are dealt with before this object can launch an
    // extension of its own.
    post([this] {
        wire::removeStaleSockets();
        watchStore();
    });
}

// Blocks until the worker has run the tasks queued earlier and shut the sessions down, waiting up
// to 2 seconds for each killed process. It must not run on the worker thread, where it would wait
// for itself.
LinuxNetworkExtension::~LinuxNetworkExtension()
{
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            QMutexLocker lock(&m_sessionsMutex);
            for (const auto &session : std::as_const(m_sessions))
                session->shutdown();
            delete m_worker;
            m_worker = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

// Runs tasks one at a time in the order posted; the ordering of starts, stops and saves rests on
// this.
void LinuxNetworkExtension::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_worker, std::move(fn), Qt::QueuedConnection);
}

void LinuxNetworkExtension::watchStore()
{
    const QString dir = QFileInfo(m_store.path()).absolutePath();
    platform::paths::ensurePrivateDir(dir);
    m_lastSeenStore = m_store.snapshot();
    // Watches the folder, since a watch on the file itself would be lost when the file is removed
    // or replaced.
    auto *watcher = new QFileSystemWatcher(QStringList{dir}, m_worker);
    connect(watcher, &QFileSystemWatcher::directoryChanged, m_worker, [this] {
        const QByteArray now = m_store.snapshot();
        // Other files in the folder trigger this too, and saves made here have already updated the
        // snapshot, so neither is announced.
        if (now == m_lastSeenStore) return;
        m_lastSeenStore = now;
        emit configurationDidChange();
    });
}

// One session per identifier for the owner's lifetime: entries are not removed, which keeps the
// bare pointers in posted tasks and signal handlers valid.
std::shared_ptr<LinuxTunnelSession> LinuxNetworkExtension::sessionFor(const QString &identifier)
{
    QMutexLocker lock(&m_sessionsMutex);
    auto &slot = m_sessions[identifier];
    if (!slot) slot = std::make_shared<LinuxTunnelSession>(this, identifier);
    return slot;
}

// The completion runs on the worker thread, so it must not block there waiting for another posted
// task.
void LinuxNetworkExtension::loadAllFromPreferences(LoadCompletion completion)
{
    post([this, completion = std::move(completion)] {
        std::optional<VPNError> error;
        const auto stored = m_store.loadAll(&error);
        if (!stored) {
            completion(std::nullopt, error);
            return;
        }
        ManagerList out;
        for (const StoredProfile &p : *stored)
            out.append(p.makeManager(sessionFor(p.identifier)));
        completion(out, std::nullopt);
    });
}

void LinuxNetworkExtension::saveToPreferences(const ManagerPtr &manager, Completion completion)
{
    // Copied on the caller's thread, so edits made to the manager after the call do not reach this
    // save.
    const StoredProfile profile = StoredProfile::of(*manager);
    post([this, manager, profile, completion = std::move(completion)] {
        if (!profile.protocolConfiguration || profile.protocolConfiguration->providerBundleIdentifier.isEmpty()) {
            completion(VPNError::vpn(VPNError::ConfigurationInvalid,
                                     QStringLiteral("the VPN configuration has no tunnel provider")));
            return;
        }
        std::optional<VPNError> error;
        const auto stored = m_store.save(profile, &error);
        if (!stored) {
            completion(error);
            return;
        }
        auto session = sessionFor(stored->identifier);
        session->markStored();
        manager->bind(stored->identifier, stored->generation, session);
        if (!stored->isEnabled && session->status() != VPNStatus::Disconnected)
            session->stopTunnel(); // a disabled profile cannot keep its tunnel
        // Taken before the watcher's handler can run, so this save is announced once, by the
        // signal below.
        m_lastSeenStore = m_store.snapshot();
        completion(std::nullopt);
        emit configurationDidChange();
    });
}

void LinuxNetworkExtension::removeFromPreferences(const ManagerPtr &manager, Completion completion)
{
    const QString identifier = manager->identifier();
    post([this, manager, identifier, completion = std::move(completion)] {
        std::optional<VPNError> error;
        // An empty identifier fails without touching the store and, with no error set, is reported
        // as ConfigurationUnknown.
        if (identifier.isEmpty() || !m_store.remove(identifier, &error)) {
            completion(error ? error
                             : VPNError::vpn(VPNError::ConfigurationUnknown,
                                             QStringLiteral("the VPN configuration does not exist")));
            return;
        }
        sessionFor(identifier)->markRemoved();
        manager->bind(QString(), 0, nullptr);
        m_lastSeenStore = m_store.snapshot();
        completion(std::nullopt);
        emit configurationDidChange();
    });
}

} // namespace platform::netext
