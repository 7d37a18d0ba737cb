// WireGuard private keys kept in the keychain: the text conversion and the VPN preferences file
// that must never hold a key in the clear while a keychain can take it.

#include "testing/fakekeychain.h"
#include "platform/keychain/privatekeys.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/profilestore.h"
#include "platform/paths/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using netext::ProfileStore;
using netext::StoredProfile;
using netext::VPNError;

namespace {

const QString kKey = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kConfig = QStringLiteral("[Interface]\nPrivateKey = ") + kKey +
                        QStringLiteral("\nAddress = 10.8.0.2/32\n\n[Peer]\nPublicKey = "
                                       "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 203.0.113.5:51820");

QByteArray fileContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

StoredProfile profileWith(const QString &config)
{
    StoredProfile p;
    p.isEnabled = true;
    p.protocolConfiguration = netext::TunnelProviderProtocol{
        QStringLiteral("com.velmora.tunnel"), std::nullopt, {{QStringLiteral("wgQuickConfig"), config}}};
    return p;
}

QString configOf(const StoredProfile &p)
{
    return p.protocolConfiguration->providerConfiguration.value(QStringLiteral("wgQuickConfig")).toString();
}

} // namespace

class TestPrivateKeys : public QObject {
    Q_OBJECT
private slots:
    void vaultMovesKeysOutAndBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("keys");
        QTest::newRow("stored form") << kConfig << 1;
        QTest::newRow("any case, no blanks, CRLF")
            << QStringLiteral("[Interface]\r\nprivatekey=%1\r\nAddress = 10.0.0.2/32\r\n").arg(kKey) << 1;
        QTest::newRow("two interfaces") << kConfig + QStringLiteral("\n[Interface]\nPrivateKey = other=") << 2;
        QTest::newRow("comment and empty value")
            << QStringLiteral("# PrivateKey = %1\nPrivateKey =\nPublicKey = abc=").arg(kKey) << 0;
    }
    void vaultMovesKeysOutAndBack()
    {
        QFETCH(QString, text);
        QFETCH(int, keys);
        FakeKeychain keychain;
        PrivateKeyVault vault(&keychain);
        const PrivateKeyVault::Result sealed = vault.seal(text);
        QVERIFY(sealed.text);
        QCOMPARE(PrivateKeyVault::holdsClearKey(text), keys > 0);
        QVERIFY(!PrivateKeyVault::holdsClearKey(*sealed.text));
        QCOMPARE(sealed.text->count(QLatin1String("keychain:")), keys);
        if (keys > 0) QVERIFY(!sealed.text->contains(QLatin1String("PrivateKey = ") + kKey, Qt::CaseInsensitive));
        // Sealing twice changes nothing; another process (a fresh vault) opens the text.
        QCOMPARE(vault.seal(*sealed.text).text, sealed.text);
        QCOMPARE(PrivateKeyVault(&keychain).open(*sealed.text).text, std::optional<QString>(text));
    }

    // Another process stored the same key before: the keychain answers that the item is there,
    // which is no failure, and the reference it gives opens to the key.
    void sealingAKeyAlreadyStored()
    {
        FakeKeychain keychain;
        const QString first = *PrivateKeyVault(&keychain).seal(kConfig).text;
        const int adds = keychain.addCalls();
        const PrivateKeyVault::Result again = PrivateKeyVault(&keychain).seal(kConfig);
        QCOMPARE(keychain.addCalls(), adds + 1);
        QCOMPARE(again.status, int(Keychain::Success));
        QCOMPARE(again.text, std::optional<QString>(first));
        QCOMPARE(PrivateKeyVault(&keychain).open(*again.text).text, std::optional<QString>(kConfig));
    }

    void vaultReportsTheKeychainsRefusal()
    {
        FakeKeychain keychain;
        const QString sealed = *PrivateKeyVault(&keychain).seal(kConfig).text;
        keychain.setMode(FakeKeychain::Mode::Locked);
        const PrivateKeyVault::Result opened = PrivateKeyVault(&keychain).open(sealed);
        QVERIFY(!opened.text);
        QCOMPARE(opened.status, int(Keychain::InteractionNotAllowed));
        QCOMPARE(PrivateKeyVault(&keychain).seal(kConfig).status, int(Keychain::InteractionNotAllowed));
        // A reference whose item is gone opens to nothing, never to the reference.
        FakeKeychain empty;
        QCOMPARE(PrivateKeyVault(&empty).open(sealed).status, int(Keychain::ItemNotFound));
    }

    void profileFileHoldsOnlyAReference()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("netext/profiles.json"));
        FakeKeychain keychain;
        const auto stored = ProfileStore(path, &keychain).save(profileWith(kConfig), nullptr);
        QVERIFY(stored);
        QVERIFY(!fileContent(path).contains(kKey.toUtf8()));
        QVERIFY(fileContent(path).contains("keychain:"));

        // Read back by another store, as another process would: the manager sees the key.
        ProfileStore other(path, &keychain);
        const auto all = other.loadAll(nullptr);
        QVERIFY(all && all->size() == 1);
        QCOMPARE(configOf(all->first()), kConfig);
        const auto found = other.find(stored->identifier);
        QVERIFY(found);
        QCOMPARE(configOf(*found), kConfig);

        // Locked: nothing is read or written, and the error says why.
        keychain.setMode(FakeKeychain::Mode::Locked);
        std::optional<VPNError> error;
        QVERIFY(!ProfileStore(path, &keychain).loadAll(&error));
        QVERIFY(error && error->isVPNError(VPNError::ConfigurationReadWriteFailed));
        QVERIFY(error->description.contains(QLatin1String("locked")));
        const QByteArray before = fileContent(path);
        StoredProfile changed = *stored;
        changed.protocolConfiguration->providerConfiguration.insert(
            QStringLiteral("wgQuickConfig"), QString(kConfig).replace(kKey, QStringLiteral("bmV3S2V5")));
        error.reset();
        QVERIFY(!ProfileStore(path, &keychain).save(changed, &error));
        QVERIFY(error);
        QCOMPARE(fileContent(path), before);
    }

    // With no key storage the key is never written in the clear: the save fails, and says why.
    void noKeyStorageFailsTheSave_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("no Secret Service") << int(FakeKeychain::Mode::NoService);
        QTest::newRow("no keyring it can open") << -1; // every write refused with Internal
    }
    void noKeyStorageFailsTheSave()
    {
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("netext/profiles.json"));
        FakeKeychain keychain;
        if (mode < 0)
            keychain.setRefuseWrites(true);
        else
            keychain.setMode(FakeKeychain::Mode(mode));
        ProfileStore store(path, &keychain);
        std::optional<VPNError> error;
        QVERIFY(!store.save(profileWith(kConfig), &error));
        QVERIFY(error && ProfileStore::isKeyStorageUnavailable(*error));
        QVERIFY(!fileContent(path).contains(kKey.toUtf8()));
        // Again, in the same run: still no key in the file.
        error.reset();
        QVERIFY(!store.save(profileWith(kConfig), &error));
        QVERIFY(!fileContent(path).contains(kKey.toUtf8()));
    }

    // A kill in the middle of a write leaves its temporary file; the next start removes it (never
    // one a writer still holds), whatever else lies beside the store. A start removes the
    // temporaries that writers no longer writing left beside the profiles, the settings and any
    // file written whole, and nothing else: a running writer's, the lock and files merely named
    // like an older temporary stay.
    void leftoverWritesAreRemovedAtStart()
    {
        QTemporaryDir dir;
        const QString profiles = dir.filePath(QStringLiteral("profiles.json"));
        const QString defaults = dir.filePath(QStringLiteral("defaults.dat"));
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        const QString gone = QString::number(child);
        const QString running = QString::number(::getpid());
        auto leave = [&](const QString &name, bool old) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"profiles\":[{\"half");
            f.flush();
            if (old)
                QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
        };
        leave(".profiles.json.velmora-" + gone + "-aB3xYz.tmp", false);
        leave(".profiles.json.velmora-" + running + "-Qw9Er7.tmp", false);
        // That one's writer still writes it: it holds the temporary's lock.
        const int writing = ::open(QFile::encodeName(dir.filePath(".profiles.json.velmora-" + running + "-Qw9Er7.tmp")),
                                   O_RDWR | O_CLOEXEC);
        QVERIFY(writing >= 0 && ::flock(writing, LOCK_EX) == 0);
        // And this one's writer ended: nobody holds it, whichever process id it names.
        leave(".profiles.json.velmora-" + running + "-Nn1Mm2.tmp", false);
        leave(".defaults.dat.velmora-" + gone + "-k2LmN0.tmp", false);
        leave(QStringLiteral("profiles.json.lock"), true);
        leave(QStringLiteral("profiles.json.a-b.cd"), true);
        leave(QStringLiteral("profiles.json.aB3xYz"), true);
        // Any other file written whole (a cache, a file for the widget) on its first write.
        const QString cache = dir.filePath(QStringLiteral("cache.json"));
        leave(".cache.json.velmora-" + gone + "-Zz9Yy8.tmp", false);
        FakeKeychain keychain;
        ProfileStore store(profiles, &keychain);
        KeyValueStore values(defaults);
        QVERIFY(platform::paths::writeFileAtomically(cache, "{}"));
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, (QStringList{".profiles.json.velmora-" + running + "-Qw9Er7.tmp", "cache.json",
                                    "profiles.json.a-b.cd", "profiles.json.aB3xYz", "profiles.json.lock"}));
        ::close(writing);
    }

    void clearFileIsMigratedOnFirstRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("netext/profiles.json"));
        FakeKeychain keychain;
        // A file from before the keys moved to the keychain holds the key in the clear.
        const auto stored = ProfileStore(path, &keychain).save(profileWith(kConfig), nullptr);
        QVERIFY(stored);
        {
            QByteArray legacy = fileContent(path);
            const qsizetype at = legacy.indexOf("keychain:");
            QVERIFY(at > 0);
            legacy.replace(at, legacy.indexOf("\\n", at) - at, kKey.toUtf8());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(legacy);
        }
        // While there is no Secret Service it is read as it is, and a change of another field keeps
        // it where it was (it is not written anew anywhere).
        keychain.setMode(FakeKeychain::Mode::NoService);
        QCOMPARE(configOf(ProfileStore(path, &keychain).loadAll(nullptr)->first()), kConfig);
        QVERIFY(fileContent(path).contains(kKey.toUtf8()));
        StoredProfile toggled = *stored;
        toggled.isEnabled = false;
        const auto kept = ProfileStore(path, &keychain).save(toggled, nullptr);
        QVERIFY(kept);

        // Once a keychain is there, the first read moves the key; identity and version stay.
        keychain.setMode(FakeKeychain::Mode::Available);
        ProfileStore store(path, &keychain);
        const auto found = store.find(stored->identifier);
        QVERIFY(found);
        QCOMPARE(configOf(*found), kConfig);
        QCOMPARE(found->generation, kept->generation);
        QVERIFY(!fileContent(path).contains(kKey.toUtf8()));
        QVERIFY(store.save(*found, nullptr));
    }
};

QTEST_GUILESS_MAIN(TestPrivateKeys)
#include "tst_privatekeys.moc"
