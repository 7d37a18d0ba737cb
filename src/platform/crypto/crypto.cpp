/*
 * Wraps OpenSSL's digest, cipher and signature calls in functions that take and return byte
 * arrays. Nonces and key seeds come from the replaceable RandomSource, so a fixed source makes
 * sealing and key generation repeatable. Sealing and opening share one byte layout, so the result
 * of aesGcmSeal goes straight into aesGcmOpen with the same key and associated data. Failures in
 * sealing, opening, signing and verifying come back as an empty optional, an empty array or false,
 * while the system random source aborts the process.
 */
#include "platform/crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace platform::crypto {

namespace {
const unsigned char *u(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

// Null means the system source. An installed source is not owned and must outlive its users; the
// atomic covers the pointer, not the object behind it.
std::atomic<RandomSource *> g_random{nullptr};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
} // namespace

QByteArray sha256(const QByteArray &data)
{
    QByteArray out(32, '\0');
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), reinterpret_cast<unsigned char *>(out.data()), &len, EVP_sha256(),
               nullptr);
    return out;
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    QByteArray out(32, '\0');
    unsigned int len = 0;
    // An empty key is valid for HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char empty = 0;
    HMAC(EVP_sha256(), key.isEmpty() ? &empty : u(key), int(key.size()), u(message), size_t(message.size()),
         reinterpret_cast<unsigned char *>(out.data()), &len);
    return out;
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size()) return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

RandomSource &RandomSource::shared()
{
    static SystemRandom system;
    RandomSource *s = g_random.load();
    return s ? *s : system;
}

void RandomSource::setShared(RandomSource *source)
{
    g_random.store(source);
}

QByteArray SystemRandom::bytes(int count)
{
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1) std::abort();
    return out;
}

QByteArray FixedRandom::bytes(int count)
{
    // The position carries over between calls, so it is read and advanced under the lock.
    std::lock_guard guard(m_lock);
    QByteArray out;
    out.reserve(count);
    // With the pattern "abc", a request for 4 bytes gives "abca" and the next one starts at "b".
    // An empty pattern skips the loop, which also avoids a modulo by zero, and the resize below
    // then supplies zero bytes to keep the promised length.
    for (int i = 0; i < count && !m_pattern.isEmpty(); ++i) {
        out.append(m_pattern.at(m_pos));
        m_pos = (m_pos + 1) % m_pattern.size();
    }
    out.resize(count, '\0');
    return out;
}

std::optional<QByteArray> aesGcmSeal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &aad)
{
    return aesGcmSealWithNonce(key, randomBytes(kGcmNonceSize), plaintext, aad);
}

std::optional<QByteArray> aesGcmSealWithNonce(const QByteArray &key, const QByteArray &nonce,
                                              const QByteArray &plaintext, const QByteArray &aad)
{
    if (key.size() != 32 || nonce.size() != kGcmNonceSize) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // The first init only picks the cipher, so that the nonce length is set before the second init
    // reads the key and nonce.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1)
        return std::nullopt;
    int len = 0;
    // A null output buffer marks the input as associated data: authenticated but not encrypted. It
    // has to be fed in before any plaintext.
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) != 1)
        return std::nullopt;
    QByteArray out = nonce;
    // The buffer starts as the nonce and grows to the full combined size. For 5 bytes of plaintext
    // that is 12 + 5 + 16 = 33 bytes, with the ciphertext at offset 12 and the tag at offset 17.
    out.resize(kGcmNonceSize + plaintext.size() + kGcmTagSize);
    auto *ct = reinterpret_cast<unsigned char *>(out.data()) + kGcmNonceSize;
    if (!plaintext.isEmpty() && EVP_EncryptUpdate(ctx.get(), ct, &len, u(plaintext), int(plaintext.size())) != 1)
        return std::nullopt;
    int fin = 0;
    // GCM pads nothing, so this writes no bytes; it completes the tag, which can be read only
    // afterwards.
    if (EVP_EncryptFinal_ex(ctx.get(), ct + plaintext.size(), &fin) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, ct + plaintext.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &combined, const QByteArray &aad)
{
    // Exactly 28 bytes (12 + 16) is the shortest valid input and opens to an empty array, which
    // callers must tell apart from the empty optional that means failure.
    if (key.size() != 32 || combined.size() < kGcmNonceSize + kGcmTagSize) return std::nullopt;
    const QByteArray nonce = combined.left(kGcmNonceSize);
    const QByteArray ct = combined.mid(kGcmNonceSize, combined.size() - kGcmNonceSize - kGcmTagSize);
    // Not const, because the control call below takes a non-const pointer.
    QByteArray tag = combined.right(kGcmTagSize);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1)
        return std::nullopt;
    int len = 0;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) != 1)
        return std::nullopt;
    QByteArray out(ct.size(), '\0');
    if (!ct.isEmpty() &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len, u(ct), int(ct.size())) != 1)
        return std::nullopt;
    // The expected tag must be set before the final call, which does the comparison. Until that
    // call succeeds the decrypted bytes in `out` are unauthenticated, so they are returned only
    // after it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) return std::nullopt;
    // The final call wants an output buffer, though GCM has no last block to write into it.
    unsigned char last[16];
    if (EVP_DecryptFinal_ex(ctx.get(), last, &len) != 1) return std::nullopt;
    return out;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> fromBase64(const QString &text)
{
    auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder accepts text whose padding is left off, so the length is checked as well:
    // "QUI=" decodes to "AB", while "QUI" is refused for its length of 3.
    if (r.decodingStatus != QByteArray::Base64DecodingStatus::Ok || text.size() % 4 != 0) return std::nullopt;
    for (QChar c : text)
        if (c.unicode() > 127) return std::nullopt;
    return r.decoded;
}

namespace {
struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
} // namespace

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    return ed25519Verify(publicKey, QByteArrayView(message), signature);
}

bool ed25519Verify(const QByteArray &publicKey, QByteArrayView message, const QByteArray &signature)
{
    // The raw-key and verify calls get only inputs of the exact size.
    if (publicKey.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u(publicKey), size_t(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    static const unsigned char empty = 0;
    const auto *data = message.isEmpty() ? &empty : reinterpret_cast<const unsigned char *>(message.data());
    // Only 1 means a valid signature. A mismatch gives 0 and other errors may give a negative
    // value, so the result must not be used as a plain boolean.
    return EVP_DigestVerify(ctx.get(), u(signature), size_t(signature.size()), data, size_t(message.size())) == 1;
}

std::optional<std::pair<QByteArray, QByteArray>> ed25519Generate()
{
    // An Ed25519 raw private key is simply 32 random bytes, so the seed is itself the private half
    // of the returned pair, and OpenSSL derives the public half from it.
    const QByteArray seed = randomBytes(kEd25519KeySize);
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u(seed), size_t(seed.size())));
    if (!key) return std::nullopt;
    QByteArray pub(kEd25519KeySize, '\0');
    // Passed in as the buffer's size and set by the call to the number of bytes written.
    size_t len = size_t(pub.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(pub.data()), &len) != 1)
        return std::nullopt;
    return std::make_pair(seed, pub);
}

QByteArray ed25519Sign(const QByteArray &privateKey, const QByteArray &message)
{
    // An empty result stands for every failure here; a real signature is 64 bytes long.
    if (privateKey.size() != kEd25519KeySize) return {};
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u(privateKey), size_t(privateKey.size())));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
    QByteArray sig(kEd25519SignatureSize, '\0');
    size_t len = size_t(sig.size());
    static const unsigned char empty = 0;
    // Ed25519 signs in this single call, with no incremental updates, so the whole message must be
    // in memory.
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                       message.isEmpty() ? &empty : u(message), size_t(message.size())) != 1)
        return {};
    return sig;
}

} // namespace platform::crypto
