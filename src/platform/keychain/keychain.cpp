#include "platform/keychain/keychain.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace platform {

namespace {
std::atomic<Keychain *> g_keychain{nullptr};

int statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Keychain::Success;
    case QKeychain::EntryNotFound:
        return Keychain::ItemNotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return Keychain::InteractionNotAllowed;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Keychain::NotAvailable;
    default:
        return Keychain::Internal;
    }
}

// Calls posted to the keychain thread whose callers stopped waiting before they ended. While one is
// left, the thread is still held by the Secret Service and a new call would only queue behind it.
std::atomic<int> g_abandonedCalls{0};

// Secret Service calls complete through the event loop of the thread that made them, so every job
// runs on one thread of ours with its own loop; callers on any thread wait for the result.
QThread *keychainThread()
{
    static QThread *thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("velmora.keychain"));
        t->start();
        // Ended with the application; the object itself is left to the process exit. A thread still
        // held by a Secret Service that does not answer is left running rather than waited for.
        qAddPostRoutine([] {
            QThread *t = keychainThread();
            t->quit();
            const auto limit =
                g_abandonedCalls.load() > 0 ? std::chrono::milliseconds(0) : SecretServiceKeychain::defaultCallLimit;
            if (!t->wait(QDeadlineTimer(limit))) qWarning("keychain: left a Secret Service call unfinished at exit");
        });
        return t;
    }();
    return thread;
}

// The receiver of the jobs posted to the keychain thread. It lives as long as the thread, so no
// caller destroys a receiver while that thread is still delivering its call.
QObject *keychainReceiver()
{
    static QObject *receiver = [] {
        auto *r = new QObject;
        r->moveToThread(keychainThread());
        return r;
    }();
    return receiver;
}

// Runs `fn` on the keychain thread and waits for it at most `limit`. Past the limit, and at once
// while an earlier call is still held there, the caller gets `whenHeld`; the call itself goes on
// and its result is dropped. `fn` must own what it uses: it may outlive its caller.
template <typename T> T onKeychainThread(std::function<T()> fn, std::chrono::milliseconds limit, T whenHeld)
{
    QThread *thread = keychainThread();
    if (QThread::currentThread() == thread) return fn();
    if (g_abandonedCalls.load() > 0) return whenHeld;

    enum class State { Pending, Done, Abandoned };
    // Shared with the posted call: either side may be the last to leave it.
    struct Call {
        explicit Call(std::function<T()> fn) : task(std::move(fn)) {}
        std::packaged_task<T()> task;
        std::atomic<State> state{State::Pending};
    };
    auto call = std::make_shared<Call>(std::move(fn));
    std::future<T> result = call->task.get_future();
    QMetaObject::invokeMethod(
        keychainReceiver(),
        [call] {
            call->task();
            if (call->state.exchange(State::Done) == State::Abandoned && g_abandonedCalls.fetch_sub(1) == 1)
                qInfo("keychain: the Secret Service answered again");
        },
        Qt::QueuedConnection);
    if (result.wait_for(limit) == std::future_status::ready) return result.get();

    // Counted before it is marked, so that a call ending in between never leaves the count raised.
    g_abandonedCalls.fetch_add(1);
    State pending = State::Pending;
    if (!call->state.compare_exchange_strong(pending, State::Abandoned)) {
        g_abandonedCalls.fetch_sub(1);
        return result.get();
    }
    qWarning("keychain: the Secret Service did not answer within %lld ms; it counts as locked until it does",
             qlonglong(limit.count()));
    return whenHeld;
}

// Runs a qtkeychain job to its end on the calling thread.
void runToEnd(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Whether the Secret Service holds the item in a locked collection: qtkeychain reports such an
// item as missing once the unlock was refused (or its prompt could not show). The item is found
// by the attributes qtkeychain gives it. Asked without starting a Secret Service that does not
// run; no answer counts as no locked item.
bool heldLocked(const QString &service, const QString &account)
{
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // Not by its schema: a keyring that was never opened in this session matches only these.
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}});
    search.setAutoStartService(false);
    const QDBusMessage reply = bus.call(search, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
    return !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
}

Keychain::ReadResult readItem(const QString &service, const QString &account)
{
    QKeychain::ReadPasswordJob job(service);
    job.setKey(account);
    runToEnd(job);
    int status = statusOf(job.error());
    // A locked item is not a missing one, or a caller would make a new item in its place.
    if (status == Keychain::ItemNotFound && heldLocked(service, account)) status = Keychain::InteractionNotAllowed;
    if (status != Keychain::Success) return {status, std::nullopt};
    return {Keychain::Success, job.binaryData()};
}
} // namespace

Keychain &Keychain::shared()
{
    static SecretServiceKeychain secretService;
    Keychain *k = g_keychain.load();
    return k ? *k : secretService;
}

void Keychain::setShared(Keychain *keychain)
{
    g_keychain.store(keychain);
}

SecretServiceKeychain::SecretServiceKeychain(QString service, std::chrono::milliseconds callLimit)
    : m_service(std::move(service)), m_callLimit(callLimit)
{
}

Keychain::ReadResult SecretServiceKeychain::readData(const QString &account)
{
    return onKeychainThread<ReadResult>([service = m_service, account] { return readItem(service, account); },
                                        m_callLimit, ReadResult{InteractionNotAllowed, std::nullopt});
}

Keychain::AttributesResult SecretServiceKeychain::readAttributes(const QString &account)
{
    const ReadResult r = readData(account);
    if (r.status != Success) return {r.status, std::nullopt};
    return {Success, Accessibility::AfterFirstUnlock};
}

int SecretServiceKeychain::add(const QString &account, const QByteArray &data, Accessibility)
{
    // One turn of the keychain thread, so that no other add slips in between the check and the write.
    return onKeychainThread<int>(
        [service = m_service, account, data] {
            // The Secret Service replaces an existing item silently; keep the keychain's add semantics.
            const ReadResult existing = readItem(service, account);
            if (existing.status == Success) return int(DuplicateItem);
            if (existing.status != ItemNotFound) return existing.status;
            QKeychain::WritePasswordJob job(service);
            job.setKey(account);
            job.setBinaryData(data);
            runToEnd(job);
            return statusOf(job.error());
        },
        m_callLimit, int(InteractionNotAllowed));
}

int SecretServiceKeychain::updateAccessibility(const QString &account, Accessibility)
{
    return readData(account).status;
}

} // namespace platform
