// The Secret Service keychain against a real gnome-keyring on the test's private D-Bus session.

#include "platform/keychain/keychain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <thread>

using platform::Keychain;
using platform::SecretServiceKeychain;

class TestSecretServiceKeychain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void itemsRoundTrip();
    void workerThreadsCanReadAndAdd();
    void nothingIsStoredInPlainText();
    // Last: it leaves the keyring locked.
    void lockedKeyringIsNotAnEmptyOne();
};

void TestSecretServiceKeychain::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty()) QSKIP("gnome-keyring is not installed");
    // Headless, the keyring must be created and unlocked with a non-empty password. The daemon
    // stays on this test's private session bus and ends with it.
    QProcess unlock;
    unlock.start(daemon, {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    QVERIFY(unlock.waitForStarted());
    unlock.write("test-password");
    unlock.closeWriteChannel();
    QVERIFY(unlock.waitForFinished(10000));
}

void TestSecretServiceKeychain::itemsRoundTrip()
{
    SecretServiceKeychain keychain(QStringLiteral("velmora-test"));
    const QString account = QStringLiteral("com.velmora.test.item");
    QCOMPARE(keychain.readData(account).status, int(Keychain::ItemNotFound));
    QCOMPARE(keychain.readAttributes(account).status, int(Keychain::ItemNotFound));
    QCOMPARE(keychain.updateAccessibility(account, Keychain::Accessibility::AfterFirstUnlock),
             int(Keychain::ItemNotFound));

    const QByteArray value("SECRET-VALUE-\x01\xff", 15);
    QCOMPARE(keychain.add(account, value, Keychain::Accessibility::AfterFirstUnlock), int(Keychain::Success));
    const Keychain::ReadResult read = keychain.readData(account);
    QCOMPARE(read.status, int(Keychain::Success));
    QCOMPARE(read.data.value_or(QByteArray()), value);

    // An add never replaces an existing item.
    QCOMPARE(keychain.add(account, "OTHER", Keychain::Accessibility::AfterFirstUnlock), int(Keychain::DuplicateItem));
    QCOMPARE(keychain.readData(account).data.value_or(QByteArray()), value);
    QCOMPARE(keychain.readAttributes(account).accessibility, std::optional(Keychain::Accessibility::AfterFirstUnlock));
    QCOMPARE(keychain.updateAccessibility(account, Keychain::Accessibility::AfterFirstUnlock), int(Keychain::Success));

    // Another service name is another namespace.
    QCOMPARE(SecretServiceKeychain(QStringLiteral("velmora-other")).readData(account).status,
             int(Keychain::ItemNotFound));
}

void TestSecretServiceKeychain::workerThreadsCanReadAndAdd()
{
    // Callers may come from any thread; each call runs its job on the calling thread.
    int added = -1;
    Keychain::ReadResult read;
    std::thread worker([&] {
        SecretServiceKeychain keychain(QStringLiteral("velmora-test"));
        added = keychain.add(QStringLiteral("com.velmora.test.thread"), "SECRET-VALUE-thread",
                             Keychain::Accessibility::AfterFirstUnlock);
        read = keychain.readData(QStringLiteral("com.velmora.test.thread"));
    });
    worker.join();
    QCOMPARE(added, int(Keychain::Success));
    QCOMPARE(read.data.value_or(QByteArray()), QByteArray("SECRET-VALUE-thread"));
}

void TestSecretServiceKeychain::nothingIsStoredInPlainText()
{
    for (const QString &root : {qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("XDG_DATA_HOME"),
                                qEnvironmentVariable("HOME")}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("SECRET-VALUE"), qPrintable(file.fileName()));
        }
    }
}

void TestSecretServiceKeychain::lockedKeyringIsNotAnEmptyOne()
{
    SecretServiceKeychain keychain(QStringLiteral("velmora-test"));
    const QString account = QStringLiteral("com.velmora.test.locked");
    QCOMPARE(keychain.add(account, "SECRET-VALUE-locked", Keychain::Accessibility::AfterFirstUnlock),
             int(Keychain::Success));

    // The desktop locks the keyring (after a while, with the screen); the unlock prompt that a read
    // then asks for cannot show here, as when the user dismisses it.
    const auto call = [](const QString &method, const QVariant &argument) {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                        QStringLiteral("/org/freedesktop/secrets"),
                                                        QStringLiteral("org.freedesktop.Secret.Service"), method);
        m << argument;
        return QDBusConnection::sessionBus().call(m);
    };
    const QDBusMessage alias = call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    QCOMPARE(alias.type(), QDBusMessage::ReplyMessage);
    const auto collection = alias.arguments().value(0).value<QDBusObjectPath>();
    QVERIFY(!collection.path().isEmpty() && collection.path() != QLatin1String("/"));
    const QDBusMessage locked = call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{collection}));
    QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);

    // A locked keyring is not one without the item: whoever reads it must not take the item for
    // missing and make a new one.
    QCOMPARE(keychain.readData(account).status, int(Keychain::InteractionNotAllowed));
    QCOMPARE(keychain.readAttributes(account).status, int(Keychain::InteractionNotAllowed));
    QCOMPARE(keychain.add(account, "SECRET-VALUE-other", Keychain::Accessibility::AfterFirstUnlock),
             int(Keychain::InteractionNotAllowed));
    // One it never held is still missing: its addition is the keyring's to refuse.
    QCOMPARE(keychain.readData(QStringLiteral("com.velmora.test.never-stored")).status, int(Keychain::ItemNotFound));
    QCOMPARE(keychain.add(QStringLiteral("com.velmora.test.new"), "SECRET-VALUE-new",
                          Keychain::Accessibility::AfterFirstUnlock),
             int(Keychain::InteractionNotAllowed));
}

QTEST_GUILESS_MAIN(TestSecretServiceKeychain)
#include "tst_secretservicekeychain.moc"
