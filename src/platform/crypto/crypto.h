#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

// Cryptographic primitives on OpenSSL 3: HMAC-SHA256, SHA-256, AES-256-GCM, secure random bytes
// and the text encodings that go with them.
namespace platform::crypto {

QByteArray sha256(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);

// Constant-time comparison of two byte strings (false when the lengths differ).
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

// Where random bytes come from. The system source is the operating system's secure generator;
// tests install a fixed source to get repeatable nonces.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Exactly `count` bytes. Never returns fewer: a generator that fails aborts the process,
    // since continuing with predictable bytes would be worse.
    virtual QByteArray bytes(int count) = 0;

    static RandomSource &shared();
    static void setShared(RandomSource *source);
};

class SystemRandom final : public RandomSource {
public:
    QByteArray bytes(int count) override;
};

// Test double: repeats `pattern` byte by byte (continuing where the last call stopped).
class FixedRandom final : public RandomSource {
public:
    explicit FixedRandom(QByteArray pattern) : m_pattern(std::move(pattern)) {}
    QByteArray bytes(int count) override;

private:
    std::mutex m_lock;
    QByteArray m_pattern;
    qsizetype m_pos = 0;
};

inline QByteArray randomBytes(int count)
{
    return RandomSource::shared().bytes(count);
}

// AES-256-GCM in the combined form: nonce (12 bytes) | ciphertext | tag (16 bytes).
inline constexpr int kGcmNonceSize = 12;
inline constexpr int kGcmTagSize = 16;

// Seals with a fresh random nonce. Empty when the key is not 32 bytes or the cipher fails.
std::optional<QByteArray> aesGcmSeal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &aad = {});
// Seals with the given 12-byte nonce (known-answer tests and the random variant use it).
std::optional<QByteArray> aesGcmSealWithNonce(const QByteArray &key, const QByteArray &nonce,
                                              const QByteArray &plaintext, const QByteArray &aad = {});
// Opens the combined form; empty when it is too short, the key is wrong or the tag does not match.
std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &combined, const QByteArray &aad = {});

// Ed25519 (keys of 32 raw bytes, signatures of 64 bytes).
inline constexpr int kEd25519KeySize = 32;
inline constexpr int kEd25519SignatureSize = 64;
// Whether `signature` is a valid signature of `message` by the holder of `publicKey`. False for
// keys or signatures of the wrong size.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
bool ed25519Verify(const QByteArray &publicKey, QByteArrayView message, const QByteArray &signature);
// A fresh key pair (private, public) and a signature with the private key: for the signing tool
// and for tests, which make their keys at run time. Empty on failure.
std::optional<std::pair<QByteArray, QByteArray>> ed25519Generate();
QByteArray ed25519Sign(const QByteArray &privateKey, const QByteArray &message);

// Lower-case hexadecimal, two digits a byte, no separators.
QString hex(const QByteArray &bytes);
// Standard Base64 with padding and no line breaks.
QString base64(const QByteArray &bytes);
// Strict standard Base64 decoding (padding required); empty on any invalid input.
std::optional<QByteArray> fromBase64(const QString &text);

} // namespace platform::crypto
