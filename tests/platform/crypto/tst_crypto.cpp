/*
 * Compares the HMAC-SHA256, AES-GCM, random byte and base64 functions with fixed expectations. A
 * function ending in _data fills a table, and the test of the same name runs once per row,
 * fetching the columns by name. Sealing and opening share one layout, nonce then ciphertext then
 * tag, which the known answers spell out and the tampering test walks through byte by byte. The
 * random source is shared by the whole process, so a test that replaces it must put it back.
 */
#include "platform/crypto/crypto.h"

#include <QTest>

using namespace platform::crypto;

class TestCrypto : public QObject {
    Q_OBJECT
private slots:
    void hmacKnownAnswers_data();
    void hmacKnownAnswers();
    void aesGcmKnownAnswers_data();
    void aesGcmKnownAnswers();
    void aesGcmRejectsTamperingAndWrongKeys();
    void randomNoncesDiffer();
    void base64IsStrict_data();
    void base64IsStrict();
};

void TestCrypto::hmacKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("mac");
    // RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
    QTest::newRow("rfc4231-1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                               << "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7";
    QTest::newRow("rfc4231-2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                               << "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    QTest::newRow("rfc4231-6") << QByteArray(131, '\xaa')
                               << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
                               << "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54";
}

void TestCrypto::hmacKnownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, message);
    QFETCH(QString, mac);
    QCOMPARE(hex(hmacSha256(key, message)), mac);
}

void TestCrypto::aesGcmKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<QByteArray>("plaintext");
    // Nonce, ciphertext and tag joined: 12 + 0 + 16 = 28 bytes in the first row, 12 + 16 + 16 = 44
    // in the second.
    QTest::addColumn<QByteArray>("combined");
    // Published AES-256-GCM test vectors: zero key and nonce, empty and one-block plaintext.
    QTest::newRow("empty") << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray()
                           << QByteArray::fromHex("000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b");
    QTest::newRow("one block") << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray(16, 0)
                               << QByteArray::fromHex("000000000000000000000000cea7403d4d606b6e074ec5d3baf39d18"
                                                      "d0d1c8a799996bf0265b98b5d48ab919");
}

void TestCrypto::aesGcmKnownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, nonce);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, combined);
    // A refusal turns into the text "failed", which no row expects, so even the row with an empty
    // plaintext can't pass by failing.
    QCOMPARE(aesGcmSealWithNonce(key, nonce, plaintext).value_or("failed"), combined);
    QCOMPARE(aesGcmOpen(key, combined).value_or("failed"), plaintext);
}

void TestCrypto::aesGcmRejectsTamperingAndWrongKeys()
{
    const QByteArray key(32, '\x42');
    const QByteArray sealed = aesGcmSeal(key, "device").value();
    QCOMPARE(sealed.size(), kGcmNonceSize + 6 + kGcmTagSize);
    // One flipped bit in each byte in turn reaches the nonce, the ciphertext and the tag; a
    // failure reports the byte's index.
    for (int i = 0; i < sealed.size(); ++i) {
        QByteArray bad = sealed;
        bad[i] = char(bad[i] ^ 1);
        QVERIFY2(!aesGcmOpen(key, bad), qPrintable(QString::number(i)));
    }
    QVERIFY(!aesGcmOpen(QByteArray(32, '\x43'), sealed));
    // One byte short of an empty message's 28, so no whole nonce and tag fit.
    QVERIFY(!aesGcmOpen(key, sealed.left(27)));
    QVERIFY(!aesGcmSeal(QByteArray(31, 'k'), "x"));
    QVERIFY(!aesGcmSeal(QByteArray(33, 'k'), "x"));
}

void TestCrypto::randomNoncesDiffer()
{
    const QByteArray key(32, 'k');
    QVERIFY(aesGcmSeal(key, "same").value() != aesGcmSeal(key, "same").value());
    FixedRandom fixed(QByteArray::fromHex("0102"));
    RandomSource::setShared(&fixed);
    const QByteArray a = randomBytes(3), b = randomBytes(1);
    // Put back before the comparisons: a failing QCOMPARE returns at once, and the shared pointer
    // would outlive the local source.
    RandomSource::setShared(nullptr);
    // The two bytes repeat and the position carries over between calls: 01 02 01, then 02.
    QCOMPARE(a, QByteArray::fromHex("010201"));
    QCOMPARE(b, QByteArray::fromHex("02"));
    QCOMPARE(randomBytes(32).size(), 32);
}

void TestCrypto::base64IsStrict_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("padded") << "AAECAw==" << true;
    // Empty text decodes to an empty value, which is not the same as no value.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("missing padding") << "AAECAw" << false;
    QTest::newRow("bad character") << "AAE*Aw==" << false;
    // Four characters, a valid length, so only the alphabet can be the reason to refuse it.
    QTest::newRow("url alphabet") << "-_-_" << false;
    QTest::newRow("line break") << "AAEC\nAw==" << false;
}

void TestCrypto::base64IsStrict()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(fromBase64(text).has_value(), valid);
}

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
