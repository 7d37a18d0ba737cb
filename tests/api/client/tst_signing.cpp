/*
 * Checks the enciphered value store and the security manager built on such values: request and
 * payment signatures, encryption of the identifier, and the vendor identifier itself. The store
 * tests build tables from fixed cipher material and compare what the store deciphers with the
 * plain bytes or with a keystream computed by hand. The manager tests use a lookup function with
 * fixed keys, a fake keychain and their own settings, so their results can be written down as
 * known answers. One test leaves these fixtures and compares the shared store with a deployment
 * file named by the environment.
 */
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "platform/crypto/crypto.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/fakekeychain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <thread>

using namespace api;
using platform::FakeKeychain;
using platform::Keychain;
using platform::KeyValueStore;
namespace crypto = platform::crypto;

namespace {

// The expected signatures in the request table are computed with this key, so changing it
// invalidates each row.
const QByteArray kTestApiKey = "test-request-key-0123456789abcdefghijklmnopqrstuvwxyz";
const QByteArray kTestAesKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="; // bytes 0..31
// 36 ASCII characters; the encrypted length checked in encryptionLayout follows from that.
const QString kIdentifier = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Builds the lookup that a SecurityManager reads its keys through. The AES entry is a parameter so
// that a test can spoil that one value and leave the rest intact. It is captured by value because
// the returned function outlives this call.
std::function<QByteArray(std::uint8_t)> testValues(QByteArray aesKeyEntry = kTestAesKey)
{
    return [aesKeyEntry](std::uint8_t id) -> QByteArray {
        switch (id) {
        case ValueId::ApiHmacKey:
            return kTestApiKey;
        case ValueId::PaymentHmacKey:
            return "test-payment-key";
        case ValueId::PaymentHmacMessage:
            return QStringLiteral("test payment message ✓").toUtf8();
        case ValueId::VendorIdAesKey:
            return aesKeyEntry;
        // An unknown identifier gives empty bytes, the same answer the store tests expect from a
        // real store.
        default:
            return {};
        }
    };
}

// Fixed material with three different 32-byte tables, so that taking one table for another changes
// the result. The values wrap at one byte: for i = 31 the third table gets 31 * 13 = 403, which is
// stored as 147.
CipherMaterial testMaterial()
{
    CipherMaterial m;
    for (int i = 0; i < 32; ++i) {
        m.key.append(char(i * 7 + 1));
        m.mixA.append(char(0xA0 ^ i));
        m.mixB.append(char(i * 13));
    }
    m.versionLabel = "vtest01";
    m.separator = 0x1f;
    // The third table is read from index 5 in steps of 11 modulo 32, that is 5, 16, 27, 6 and so
    // on. Since 11 and 32 share no factor, 32 steps visit every entry once.
    m.mixBStart = 5;
    m.mixBStride = 11;
    return m;
}

// Tables whose key material is split as the generator splits it.
StoreTables testTables(const std::map<std::uint8_t, QByteArray> &plain)
{
    const CipherMaterial m = testMaterial();
    StoreTables t;
    for (const auto &[id, value] : plain)
        t.entries.emplace(id, applyValueCipher(m, id, value));
    // XOR of the two parts gives the table back, as half ^ (key ^ half) = key. The first key byte
    // 0x01 is stored as 0x5a and 0x5b, and 0x5a ^ 0x5b is 0x01 again.
    const QByteArray half(32, '\x5a');
    t.keyParts[0] = half;
    t.keyParts[1] = xorBytes(m.key, half);
    t.mixAParts[0] = half;
    t.mixAParts[1] = xorBytes(m.mixA, half);
    t.mixBParts[0] = half;
    t.mixBParts[1] = xorBytes(m.mixB, half);
    t.versionLabel = m.versionLabel;
    t.separator = m.separator;
    t.mixBStart = m.mixBStart;
    t.mixBStride = m.mixBStride;
    return t;
}

// What a manager needs, fresh for each test. The manager is constructed from the keychain and the
// settings, so it has to stay declared after them: members are initialised in the order of their
// declaration.
struct Fixture {
    FakeKeychain keychain;
    KeyValueStore defaults;
    SecurityManager manager{testValues(), keychain, defaults};
};

} // namespace

// There is no shared set-up slot. Tests build their own store or Fixture, so they do not depend on
// the order in which they run.
class TestSigning : public QObject {
    Q_OBJECT
private slots:
    void storeDeciphersWithTheDocumentedMixing();
    void storeCachesAndIgnoresUnknownIdentifiers();
    void storeKeystreamBlocks();
    void storeDeciphersOnceAcrossThreads();
    void buildStoreHoldsTheDeploymentValues();

    void requestSignatureKnownAnswers_data();
    void requestSignatureKnownAnswers();
    void paymentSignatureKnownAnswers();
    void encryptionLayout();
    void malformedAesKeyMeansNoEncryption_data();
    void malformedAesKeyMeansNoEncryption();

    void vendorIdFromKeychainAndMirror_data();
    void vendorIdFromKeychainAndMirror();
    void vendorIdCreatedOnceAndKept();
    void vendorIdUntrustedWithoutKeychainOrMirror();
    void vendorIdAccessibilityBroughtUpToDate();
    void vendorIdFirstCallsFromTwoThreadsAgree();
};

void TestSigning::storeDeciphersWithTheDocumentedMixing()
{
    const QByteArray plain = "https://api.example.test/some/longer/path/than/one/block";
    ObfuscatedValueStore store([&] { return testTables({{102, plain}}); });
    // This round trip alone would also pass if enciphering and deciphering shared the same
    // mistake, hence the second half of the test.
    QCOMPARE(store.value(102), plain);

    // The same value enciphered independently of the library's cipher function.
    const CipherMaterial m = testMaterial();
    // Each HMAC gives 32 bytes of keystream, and the last byte of its message is the block
    // counter. The 56-byte text therefore takes counters 0 and 1 and leaves 8 bytes unused.
    QByteArray ks;
    for (char c = 0; ks.size() < plain.size(); ++c)
        ks += crypto::hmacSha256(m.key, m.versionLabel + char(102) + char(m.separator) + c);
    QByteArray enciphered(plain.size(), 0);
    // Byte i is mixed with keystream byte i, with the first table at i modulo 32 and with the
    // second at its stride. Byte 32 thus takes the first byte of the second block but again entry
    // 0 of one table and entry 5 of the other.
    for (int i = 0; i < plain.size(); ++i)
        enciphered[i] = char(plain[i] ^ ks[i] ^ m.mixA[i % 32] ^ m.mixB[(5 + i * 11) % 32]);
    ObfuscatedValueStore independent([&] {
        // Empty input gives tables with the key material alone; the entry enciphered by hand is
        // put in directly, past applyValueCipher.
        StoreTables t = testTables({});
        t.entries.emplace(102, enciphered);
        return t;
    });
    QCOMPARE(independent.value(102), plain);
}

void TestSigning::storeCachesAndIgnoresUnknownIdentifiers()
{
    // Counts how often the store asks for its tables. It must stay at one over all the lookups
    // below, the unknown identifier included.
    int built = 0;
    ObfuscatedValueStore store([&] {
        ++built;
        return testTables({{18, QByteArray(53, 'k')}, {97, "message"}});
    });
    QCOMPARE(store.value(0), QByteArray());
    // A miss leaves no cache entry behind.
    QVERIFY(!store.isCached(0));
    const QByteArray first = store.value(18);
    // The block count grows when a value is deciphered, so an unchanged count after the second
    // read shows that it came from the cache.
    const int blocks = store.keystreamBlocks();
    QCOMPARE(store.value(18), first);
    QCOMPARE(store.keystreamBlocks(), blocks);
    QCOMPARE(store.text(97), QStringLiteral("message"));
    QCOMPARE(built, 1);
    // The result is as long as the shorter input: 'a' ^ 1 is '`', 'b' ^ 1 is 'c', and the third
    // letter has no partner.
    QCOMPARE(xorBytes("abc", QByteArray("\x01\x01", 2)), QByteArray("`c"));
}

void TestSigning::storeKeystreamBlocks()
{
    ObfuscatedValueStore store([] { return testTables({{18, QByteArray(53, 'k')}}); });
    store.value(18);
    QCOMPARE(store.keystreamBlocks(), 2); // a 53-byte value takes counters 0 and 1
    const CipherMaterial m = testMaterial();
    const QByteArray block0 = crypto::hmacSha256(m.key, m.versionLabel + char(18) + char(m.separator) + char(0));
    const QByteArray block1 = crypto::hmacSha256(m.key, m.versionLabel + char(18) + char(m.separator) + char(1));
    // 53 bytes are one full block of 32 and the first 21 bytes of the next.
    QCOMPARE(store.keystream(18, 53), block0 + block1.left(21));
    QCOMPARE(store.keystream(18, 0), QByteArray());
}

void TestSigning::storeDeciphersOnceAcrossThreads()
{
    ObfuscatedValueStore store([] { return testTables({{91, QByteArray(200, 'u')}}); });
    // Each thread writes its own variable, and both are read after the joins, so the test itself
    // needs no lock.
    QByteArray a, b;
    std::thread t1([&] { a = store.value(91); });
    std::thread t2([&] { b = store.value(91); });
    t1.join();
    t2.join();
    QCOMPARE(a, QByteArray(200, 'u'));
    QCOMPARE(a, b);
    // 200 bytes need seven blocks, since six give 192. A count of 14 would mean that both threads
    // had deciphered the value.
    QCOMPARE(store.keystreamBlocks(), 7);
}

// Compares every field listed in kDeploymentFields with what the shared store deciphers, so it
// shows whether the tables and the deployment file belong together.
void TestSigning::buildStoreHoldsTheDeploymentValues()
{
    const QString path = qEnvironmentVariable("VELMORA_DEPLOYMENT_FILE");
    QVERIFY2(!path.isEmpty(), "VELMORA_DEPLOYMENT_FILE names no deployment file (ctest sets it)");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    for (const auto &[name, id] : kDeploymentFields) {
        const QJsonValue v = o.value(QLatin1String(name));
        // A field is either an object with a "hex" member, for raw bytes, or plain text taken as
        // UTF-8. A field absent from the file is expected to be empty in the store.
        const QByteArray expected =
            v.isObject() ? QByteArray::fromHex(v.toObject().value(QLatin1String("hex")).toString().toLatin1())
                         : v.toString().toUtf8();
        // The comparison is made inside QVERIFY2 so that a failure prints the field's name and not
        // the two values.
        QVERIFY2(ObfuscatedValueStore::shared().value(id) == expected, name);
    }
}

void TestSigning::requestSignatureKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<QString>("nonce");
    QTest::addColumn<QString>("signature");
    QTest::newRow("request") << QByteArray(R"({"vendor_id":"x","version_info":"3.0.0"})") << qint64(1700000000)
                             << "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY="
                             << "d6f134b0ebeb461ad4cc74f36620eec422d5584426fb9e76566673783bbfec36";
    QTest::newRow("empty body") << QByteArray() << qint64(1700000000) << "bm9uY2U="
                                << "6baaaced22c8d410569292c6718bff39efe98724647707a7f1d31141c436c533";
    QTest::newRow("negative timestamp") << QByteArray("abc") << qint64(-5) << "n"
                                        << "3e552a9c1fc5e63e2ce7e435086511f70a4ea4a2d506549e2fe7d0199595dce7";
    // Empty input is still signed; it does not give an empty signature.
    QTest::newRow("all empty") << QByteArray() << qint64(0) << ""
                               << "958b53a9c401116d03ce940dd8b4f92675807dc2af7ef15a7107cffdf9ab64e3";
}

void TestSigning::requestSignatureKnownAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, timestamp);
    QFETCH(QString, nonce);
    QFETCH(QString, signature);
    Fixture f;
    QCOMPARE(f.manager.signature(body, timestamp, nonce), signature);
}

void TestSigning::paymentSignatureKnownAnswers()
{
    Fixture f;
    // Without an argument the signature is the same on each call; with one, the given text is
    // signed instead.
    const QString fixed = f.manager.paymentSignature();
    QCOMPARE(fixed, QStringLiteral("e5dd6aeb25a4f1df6c6b2dc7f682f3ce191a4f1ad338899669378890135e7a12"));
    QCOMPARE(f.manager.paymentSignature(), fixed);
    QCOMPARE(f.manager.paymentSignature(QStringLiteral("оплата")),
             QStringLiteral("30632efe381a38fbdf6090ad5100cddc559713c874ecf4be51270c80d6d3204a"));
    // Each byte gives two lower-case digits, so leading zeros survive.
    QCOMPARE(SecurityManager::hexString(QByteArray::fromHex("00ff0a")), QStringLiteral("00ff0a"));
}

void TestSigning::encryptionLayout()
{
    Fixture f;
    // Twelve fixed bytes serve as the nonce and make the output repeatable. Both calls below draw
    // the same ones.
    crypto::FixedRandom fixed(QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab"));
    crypto::RandomSource::setShared(&fixed);
    const auto known = f.manager.encrypt(kIdentifier);
    const auto empty = f.manager.encrypt(QString());
    // The shared source must be put back before the first check. A failing QCOMPARE returns from
    // the function at once, and the shared pointer would then refer to a destroyed local object.
    crypto::RandomSource::setShared(nullptr);
    QCOMPARE(
        known.value_or(QString()),
        QStringLiteral("oKGio6Slpqeoqaqr0F5FG3TyRPlPXcXrMVeE7kGddFKmhQZBrD5ltkvtNjjkQgG5d171LTuKiGsURsRW22kzVQ=="));
    // Nonce, ciphertext and tag are 12 + 36 + 16 = 64 bytes, which base64 writes as 88 characters.
    // For the empty text below it is 12 + 0 + 16 = 28 bytes and 40 characters.
    QCOMPARE(known->size(), 88);
    QCOMPARE(empty.value_or(QString()), QStringLiteral("oKGio6SlpqeoqaqrXGmWJa9Lk6D4IgoqYRnF0A=="));
    QCOMPARE(empty->size(), 40);

    const QString a = f.manager.encrypt(kIdentifier).value();
    const QString b = f.manager.encrypt(kIdentifier).value();
    // With the usual random source each call takes a new nonce, so equal texts do not give equal
    // output.
    QVERIFY(a != b);
    const QByteArray key = crypto::fromBase64(QString::fromLatin1(kTestAesKey)).value();
    QCOMPARE(crypto::aesGcmOpen(key, crypto::fromBase64(a).value()).value_or(QByteArray()), kIdentifier.toUtf8());
}

void TestSigning::malformedAesKeyMeansNoEncryption_data()
{
    QTest::addColumn<QByteArray>("entry");
    // This row and the next are valid base64 of the wrong length. The third has the 44 characters
    // of a proper entry but none from the base64 alphabet.
    QTest::newRow("31 bytes") << QByteArray(31, 'k').toBase64();
    QTest::newRow("33 bytes") << QByteArray(33, 'k').toBase64();
    QTest::newRow("not base64") << QByteArray(44, '*');
    QTest::newRow("missing") << QByteArray();
}

void TestSigning::malformedAesKeyMeansNoEncryption()
{
    QFETCH(QByteArray, entry);
    FakeKeychain keychain;
    KeyValueStore defaults;
    SecurityManager manager(testValues(entry), keychain, defaults);
    QVERIFY(!manager.hasEncryptionKey());
    // Without a usable key the caller gets no value at all; the plain identifier is not passed
    // through in its place.
    QVERIFY(!manager.encrypt(kIdentifier).has_value());
}

// The rows fix the order of the sources: the legacy setting, then the keychain, then the mirror.
// An invalid QVariant stands for "not set", which differs from an empty text.
void TestSigning::vendorIdFromKeychainAndMirror_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QVariant>("keychainData"); // invalid: no item
    QTest::addColumn<QVariant>("mirror");       // invalid: no mirror
    QTest::addColumn<QVariant>("legacy");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QVariant>("mirrorAfter");
    const int available = int(FakeKeychain::Mode::Available), locked = int(FakeKeychain::Mode::Locked),
              unreadable = int(FakeKeychain::Mode::Unreadable);
    const QVariant none;
    QTest::newRow("legacy wins, nothing copied")
        << available << QVariant(QByteArray("KEYCHAIN-ID")) << none << QVariant("LEGACY-ID") << "LEGACY-ID" << none;
    // The presence of the legacy setting decides, not its content.
    QTest::newRow("empty legacy still wins")
        << available << QVariant(QByteArray("KEYCHAIN-ID")) << none << QVariant("") << "" << none;
    QTest::newRow("keychain fills missing mirror")
        << available << QVariant(QByteArray("KEYCHAIN-ID")) << none << none << "KEYCHAIN-ID" << QVariant("KEYCHAIN-ID");
    // A readable keychain overrules the mirror and also overwrites it.
    QTest::newRow("keychain corrects mirror") << available << QVariant(QByteArray("KEYCHAIN-ID")) << QVariant("OLD")
                                              << none << "KEYCHAIN-ID" << QVariant("KEYCHAIN-ID");
    QTest::newRow("locked falls back to mirror")
        << locked << QVariant(QByteArray("KEYCHAIN-ID")) << QVariant("MIRROR-ID") << none << "MIRROR-ID"
        << QVariant("MIRROR-ID");
    QTest::newRow("no data falls back to mirror")
        << unreadable << QVariant(QByteArray("KEYCHAIN-ID")) << QVariant("MIRROR-ID") << none << "MIRROR-ID"
        << QVariant("MIRROR-ID");
    // These two bytes can never occur in UTF-8, so the item is treated like one that has no data.
    QTest::newRow("bad UTF-8 falls back to mirror")
        << available << QVariant(QByteArray("\xff\xfe")) << QVariant("MIRROR-ID") << none << "MIRROR-ID"
        << QVariant("MIRROR-ID");
}

void TestSigning::vendorIdFromKeychainAndMirror()
{
    QFETCH(int, mode);
    QFETCH(QVariant, keychainData);
    QFETCH(QVariant, mirror);
    QFETCH(QVariant, legacy);
    QFETCH(QString, expected);
    QFETCH(QVariant, mirrorAfter);
    Fixture f;
    if (keychainData.isValid())
        f.keychain.setItem(SecurityManager::kKeychainAccount,
                           {keychainData.toByteArray(), Keychain::Accessibility::AfterFirstUnlock});
    f.keychain.setMode(FakeKeychain::Mode(mode));
    if (mirror.isValid()) f.defaults.setString(SecurityManager::kMirrorKey, mirror.toString());
    if (legacy.isValid()) f.defaults.setString(SecurityManager::kLegacyKey, legacy.toString());

    const auto id = f.manager.vendorID();
    QCOMPARE(id.id, expected);
    QVERIFY(id.trusted);
    // Presence is compared first, since the next check dereferences the mirror.
    QCOMPARE(f.defaults.stringValue(SecurityManager::kMirrorKey).has_value(), mirrorAfter.isValid());
    if (mirrorAfter.isValid()) QCOMPARE(*f.defaults.stringValue(SecurityManager::kMirrorKey), mirrorAfter.toString());
    // No row may add a keychain item. In the locked case that would put a new identifier beside
    // the one that merely cannot be read yet.
    QCOMPARE(f.keychain.addCalls(), 0);
}

void TestSigning::vendorIdCreatedOnceAndKept()
{
    Fixture f;
    const auto first = f.manager.vendorID();
    QVERIFY(first.trusted);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(first.id)
                .hasMatch());
    const auto item = f.keychain.item(SecurityManager::kKeychainAccount);
    QVERIFY(item);
    QCOMPARE(item->data.value_or(QByteArray()), first.id.toUtf8());
    QCOMPARE(item->accessibility, Keychain::Accessibility::AfterFirstUnlock);
    QCOMPARE(f.defaults.stringValue(SecurityManager::kMirrorKey).value_or(QString()), first.id);
    QCOMPARE(f.manager.vendorID(), first);
    // The second vendorID() call found the item of the first and did not add another.
    QCOMPARE(f.keychain.addCalls(), 1);

    // A failed addition is ignored: the identifier is still mirrored and returned as trusted.
    FakeKeychain refusing;
    KeyValueStore defaults;
    SecurityManager manager(testValues(), refusing, defaults);
    refusing.setRefuseWrites(true);
    const auto id = manager.vendorID();
    QVERIFY(id.trusted);
    QVERIFY(!refusing.item(SecurityManager::kKeychainAccount));
    QCOMPARE(defaults.stringValue(SecurityManager::kMirrorKey).value_or(QString()), id.id);
}

void TestSigning::vendorIdUntrustedWithoutKeychainOrMirror()
{
    // A missing mirror and an empty one are both no identifier to fall back to.
    for (const QVariant &mirror : {QVariant(), QVariant(QString())}) {
        Fixture f;
        f.keychain.setMode(FakeKeychain::Mode::Locked);
        if (mirror.isValid()) f.defaults.setString(SecurityManager::kMirrorKey, mirror.toString());
        const auto a = f.manager.vendorID();
        const auto b = f.manager.vendorID();
        QVERIFY(!a.trusted);
        QVERIFY(!b.trusted);
        // Each call makes up a new identifier and stores it nowhere. Saved in the mirror, it would
        // be taken for the real one on the next call while the keychain is locked.
        QVERIFY(a.id != b.id);
        QCOMPARE(a.id.size(), 36);
        QCOMPARE(f.defaults.stringValue(SecurityManager::kMirrorKey),
                 mirror.isValid() ? std::optional(QString()) : std::nullopt);
    }
}

void TestSigning::vendorIdAccessibilityBroughtUpToDate()
{
    using A = Keychain::Accessibility;
    for (const std::optional<A> &stored :
         {std::optional<A>(), std::optional(A::WhenUnlocked), std::optional(A::AfterFirstUnlock)}) {
        Fixture f;
        f.keychain.setItem(SecurityManager::kKeychainAccount, {QByteArray("ID"), stored});
        QCOMPARE(f.manager.vendorID().id, QStringLiteral("ID"));
        // An item without a recorded accessibility compares unequal to the wanted one, so it is
        // updated just like WhenUnlocked. An item that is already right is not written again.
        QCOMPARE(f.keychain.updateCalls(), stored == A::AfterFirstUnlock ? 0 : 1);
        QCOMPARE(f.keychain.item(SecurityManager::kKeychainAccount)->accessibility, std::optional(A::AfterFirstUnlock));
    }
}

void TestSigning::vendorIdFirstCallsFromTwoThreadsAgree()
{
    Fixture f;
    SecurityManager::VendorId a, b;
    std::thread t1([&] { a = f.manager.vendorID(); });
    std::thread t2([&] { b = f.manager.vendorID(); });
    t1.join();
    t2.join();
    QCOMPARE(a, b);
    // Looking up and creating have to be one step for the manager. Otherwise both threads could
    // find the keychain empty and each add its own identifier.
    QCOMPARE(f.keychain.addCalls(), 1);
}

QTEST_GUILESS_MAIN(TestSigning)
#include "tst_signing.moc"
