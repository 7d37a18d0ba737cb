/*
 * Keeps m_present equal to the watcher's answer on whether a tray host is registered. The
 * constructor subscribes to changes and then asks once, blocking; from then on each owner change
 * or host signal leads to an asynchronous question through ask(). Questions are numbered by
 * m_asked, so that a late reply cannot overwrite newer knowledge.
 */
#include "platform/tray/trayhost.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace platform {

namespace {

const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// The watcher's answer to whether a host is registered; the bus does not start a watcher to ask.
QDBusMessage question()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        TrayHost::watcherService(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    call.setAutoStartService(false);
    return call;
}

// An error (no watcher, a watcher that does not answer) is no tray.
bool hostIn(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // Properties.Get wraps its value in a variant, which is unwrapped before the bool is read; a
    // value of another type that does not convert gives false.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

} // namespace

QString TrayHost::watcherService()
{
    return QStringLiteral("org.kde.StatusNotifierWatcher");
}

TrayHost::TrayHost(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    // Without a bus nothing is followed and isPresent() stays false.
    if (!m_bus.isConnected()) return;
    // Followed before the first look, so that no change falls between the two.
    m_watcher = new QDBusServiceWatcher(watcherService(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                if (!owner.isEmpty()) {
                    ask();
                    return;
                }
                // The watcher is gone, so a question still under way is made stale: its answer
                // must not set the state back to present.
                ++m_asked;
                setPresent(false);
            });
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(watcherService(), kPath, kInterface, QString::fromLatin1(signal), this, SLOT(hostsChanged()));
    // Set directly, without a signal: nobody can be connected yet, so the creator reads
    // isPresent().
    m_present = hostIn(m_bus.call(question(), QDBus::Block, 1000));
}

void TrayHost::hostsChanged()
{
    ask();
}

// With two signals in a row, questions 1 and 2 are sent; when reply 1 comes, m_asked is 2 and it
// is dropped.
void TrayHost::ask()
{
    const quint64 asked = ++m_asked;
    auto *answer = new QDBusPendingCallWatcher(m_bus.asyncCall(question(), 2000), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, asked] {
        answer->deleteLater();
        if (asked == m_asked) setPresent(hostIn(answer->reply()));
    });
}

void TrayHost::setPresent(bool present)
{
    if (present == m_present) return;
    m_present = present;
    emit presentChanged();
}

} // namespace platform
