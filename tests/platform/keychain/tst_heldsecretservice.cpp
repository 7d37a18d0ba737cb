// The Secret Service keychain when the Secret Service takes a call and does not answer it, as it
// does while it waits on an unlock prompt that cannot show. The stand-in owns the Secret Service's
// name on the test's private D-Bus session.

#include "platform/keychain/keychain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QTest>
#include <QThread>

using platform::Keychain;
using platform::SecretServiceKeychain;

namespace {

// Holds every call it gets until answer() is called; from then on each held call, and every later
// one, is answered with a plain D-Bus failure.
class HeldSecretService final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker lock(&m_mutex);
        ++m_received;
        if (m_answering)
            connection.send(failure(message));
        else
            m_held.append(message);
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    int received()
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

    void answer(const QDBusConnection &connection)
    {
        QMutexLocker lock(&m_mutex);
        m_answering = true;
        for (const QDBusMessage &message : std::as_const(m_held))
            connection.send(failure(message));
        m_held.clear();
    }

private:
    static QDBusMessage failure(const QDBusMessage &message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                        QStringLiteral("the stand-in does not keep secrets"));
    }

    QMutex m_mutex;
    int m_received = 0;
    bool m_answering = false;
    QList<QDBusMessage> m_held;
};

} // namespace

class TestHeldSecretService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void callsEndAtTheLimitAndRecover();

private:
    QThread m_standInThread;
    HeldSecretService *m_standIn = nullptr;
    QDBusConnection m_connection{QString()};
};

void TestHeldSecretService::initTestCase()
{
    m_standIn = new HeldSecretService;
    m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("secret-service-standin"));
    QVERIFY(m_connection.isConnected());
    QVERIFY(m_connection.registerService(QStringLiteral("org.freedesktop.secrets")));
    QVERIFY(m_connection.registerVirtualObject(QStringLiteral("/"), m_standIn, QDBusConnection::SubPath));
    // The stand-in takes its calls on a thread of its own: the test's thread is the caller that waits.
    m_standInThread.start();
    m_standIn->moveToThread(&m_standInThread);
}

void TestHeldSecretService::cleanupTestCase()
{
    m_connection.unregisterObject(QStringLiteral("/"));
    QDBusConnection::disconnectFromBus(QStringLiteral("secret-service-standin"));
    m_standInThread.quit();
    m_standInThread.wait();
    delete m_standIn;
}

void TestHeldSecretService::callsEndAtTheLimitAndRecover()
{
    using namespace std::chrono_literals;
    // Long enough that the calls that end at once stay well inside it on a loaded machine.
    constexpr auto limit = 2000ms;
    SecretServiceKeychain keychain(QStringLiteral("velmora-test"), limit);
    const QString account = QStringLiteral("com.velmora.test.held");
    QElapsedTimer clock;

    // The first call reaches the Secret Service, which holds it: the caller gets "locked" at the limit.
    clock.start();
    QCOMPARE(keychain.readData(account).status, int(Keychain::InteractionNotAllowed));
    QVERIFY2(clock.elapsed() >= limit.count(), qPrintable(QString::number(clock.elapsed())));
    // Under load the held call may reach the stand-in only after the caller gave up on it.
    QTRY_VERIFY_WITH_TIMEOUT(m_standIn->received() > 0, 10000);

    // While that call is still held, the others report "locked" at once and reach nothing.
    const int received = m_standIn->received();
    const std::function<int()> calls[] = {
        [&] { return keychain.readData(account).status; },
        [&] { return keychain.readAttributes(account).status; },
        [&] { return keychain.add(account, "SECRET", Keychain::Accessibility::AfterFirstUnlock); },
        [&] { return keychain.updateAccessibility(account, Keychain::Accessibility::AfterFirstUnlock); },
        [&] { return SecretServiceKeychain(QStringLiteral("velmora-other"), limit).readData(account).status; },
    };
    for (const auto &call : calls) {
        clock.start();
        QCOMPARE(call(), int(Keychain::InteractionNotAllowed));
        QVERIFY2(clock.elapsed() < limit.count(), qPrintable(QString::number(clock.elapsed())));
    }
    QCOMPARE(m_standIn->received(), received);

    // Once the Secret Service answers the held call, calls reach it again and report its answer.
    m_standIn->answer(m_connection);
    QTRY_VERIFY_WITH_TIMEOUT(keychain.readData(account).status != int(Keychain::InteractionNotAllowed), 10000);
    QVERIFY(m_standIn->received() > received);
    QCOMPARE(keychain.readData(account).status, int(Keychain::Internal));
    QCOMPARE(keychain.add(account, "SECRET", Keychain::Accessibility::AfterFirstUnlock), int(Keychain::Internal));
}

QTEST_GUILESS_MAIN(TestHeldSecretService)
#include "tst_heldsecretservice.moc"
