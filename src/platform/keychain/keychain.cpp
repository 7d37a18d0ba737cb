#include "platform/keychain/keychain.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<Keychain *> g_keychain{nullptr};

int statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return Keychain::Success;
    case QKeychain::EntryNotFound: return Keychain::ItemNotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied: return Keychain::InteractionNotAllowed;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return Keychain::NotAvailable;
    default: return Keychain::Internal;
    }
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

void Keychain::setShared(Keychain *keychain) { g_keychain.store(keychain); }

SecretServiceKeychain::SecretServiceKeychain(QString service) : m_service(std::move(service)) {}

Keychain::ReadResult SecretServiceKeychain::readData(const QString &account)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(account);
    runToEnd(job);
    const int status = statusOf(job.error());
    if (status != Success)
        return {status, std::nullopt};
    return {Success, job.binaryData()};
}

Keychain::AttributesResult SecretServiceKeychain::readAttributes(const QString &account)
{
    const ReadResult r = readData(account);
    if (r.status != Success)
        return {r.status, std::nullopt};
    return {Success, Accessibility::AfterFirstUnlock};
}

int SecretServiceKeychain::add(const QString &account, const QByteArray &data, Accessibility)
{
    // The Secret Service replaces an existing item silently; keep the keychain's add semantics.
    const ReadResult existing = readData(account);
    if (existing.status == Success)
        return DuplicateItem;
    if (existing.status != ItemNotFound)
        return existing.status;
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(account);
    job.setBinaryData(data);
    runToEnd(job);
    return statusOf(job.error());
}

int SecretServiceKeychain::updateAccessibility(const QString &account, Accessibility)
{
    return readData(account).status;
}

} // namespace platform
