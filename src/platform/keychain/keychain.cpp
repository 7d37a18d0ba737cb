#include "platform/keychain/keychain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <atomic>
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

// Secret Service calls complete through the event loop of the thread that made them, so every job
// runs on one thread of ours with its own loop; callers on any thread wait for the result.
QThread *keychainThread()
{
    static QThread *thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("velmora.keychain"));
        t->start();
        // Ended with the application; the object itself is left to the process exit.
        qAddPostRoutine([] {
            keychainThread()->quit();
            keychainThread()->wait();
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

template <typename T> T onKeychainThread(std::function<T()> fn)
{
    QThread *thread = keychainThread();
    if (QThread::currentThread() == thread) return fn();
    // Shared with the posted call: the caller may return as soon as the result is set, while the
    // keychain thread is still leaving the task.
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    std::future<T> result = task->get_future();
    QMetaObject::invokeMethod(
        keychainReceiver(), [task] { (*task)(); }, Qt::QueuedConnection);
    return result.get();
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

SecretServiceKeychain::SecretServiceKeychain(QString service) : m_service(std::move(service)) {}

Keychain::ReadResult SecretServiceKeychain::readData(const QString &account)
{
    return onKeychainThread<ReadResult>([this, account]() -> ReadResult {
        QKeychain::ReadPasswordJob job(m_service);
        job.setKey(account);
        runToEnd(job);
        const int status = statusOf(job.error());
        if (status != Success) return {status, std::nullopt};
        return {Success, job.binaryData()};
    });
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
    return onKeychainThread<int>([this, account, data] {
        // The Secret Service replaces an existing item silently; keep the keychain's add semantics.
        const ReadResult existing = readData(account);
        if (existing.status == Success) return int(DuplicateItem);
        if (existing.status != ItemNotFound) return existing.status;
        QKeychain::WritePasswordJob job(m_service);
        job.setKey(account);
        job.setBinaryData(data);
        runToEnd(job);
        return statusOf(job.error());
    });
}

int SecretServiceKeychain::updateAccessibility(const QString &account, Accessibility)
{
    return readData(account).status;
}

} // namespace platform
