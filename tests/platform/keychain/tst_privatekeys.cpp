// WireGuard private keys kept in the keychain: the text conversion and the VPN preferences file
// that must never hold a key in the clear while a keychain can take it.

#include "testing/fakekeychain.h"
#include "platform/keychain/privatekeys.h"
#include "platform/netext/profilestore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
        QCOMPARE(configOf(*other.find(stored->identifier)), kConfig);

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

    void clearFileIsMigratedOnFirstRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("netext/profiles.json"));
        FakeKeychain keychain;
        // A file written while there was no Secret Service keeps the key, and still works.
        keychain.setMode(FakeKeychain::Mode::NoService);
        const auto stored = ProfileStore(path, &keychain).save(profileWith(kConfig), nullptr);
        QVERIFY(stored);
        QVERIFY(fileContent(path).contains(kKey.toUtf8()));
        QCOMPARE(configOf(ProfileStore(path, &keychain).loadAll(nullptr)->first()), kConfig);
        QVERIFY(fileContent(path).contains(kKey.toUtf8()));

        // Once a keychain is there, the first read moves the key; identity and version stay.
        keychain.setMode(FakeKeychain::Mode::Available);
        ProfileStore store(path, &keychain);
        const auto found = store.find(stored->identifier);
        QVERIFY(found);
        QCOMPARE(configOf(*found), kConfig);
        QCOMPARE(found->generation, stored->generation);
        QVERIFY(!fileContent(path).contains(kKey.toUtf8()));
        QVERIFY(store.save(*found, nullptr));
    }
};

QTEST_GUILESS_MAIN(TestPrivateKeys)
#include "tst_privatekeys.moc"
