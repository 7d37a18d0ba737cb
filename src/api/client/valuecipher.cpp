/*
 * Builds a keystream for each identifier from HMAC-SHA256 blocks and combines it with the data and
 * two masks by exclusive-or. The identifier is part of every hashed message, so two values under
 * the same key get different keystreams.
 */
#include "api/client/valuecipher.h"

#include "platform/crypto/crypto.h"

namespace api {

QByteArray valueKeystream(const CipherMaterial &m, std::uint8_t id, int length, int *blocks)
{
    QByteArray out;
    out.reserve(length + 32);
    // Each round adds 32 bytes: a length of 40 takes two rounds, and the 64 bytes are cut to 40 at
    // the end.
    for (std::uint8_t counter = 0; out.size() < length; ++counter) {
        QByteArray message = m.versionLabel;
        message.append(char(id));
        message.append(char(m.separator));
        message.append(char(counter));
        out.append(platform::crypto::hmacSha256(m.key, message));
        if (blocks) ++*blocks;
        // The counter is one byte; going past 255 would wrap to 0 and repeat the stream. Output
        // therefore stops at 256 * 32 = 8192 bytes.
        if (counter == 255) break;
    }
    return out.left(length);
}

QByteArray applyValueCipher(const CipherMaterial &m, std::uint8_t id, const QByteArray &data, int *blocks)
{
    const QByteArray ks = valueKeystream(m, id, int(data.size()), blocks);
    QByteArray out(data.size(), '\0');
    for (qsizetype i = 0; i < data.size(); ++i) {
        // With start 5 and stride 3, position 10 uses mask byte (5 + 30) % 32 = 3.
        const auto b = qsizetype((m.mixBStart + i * m.mixBStride) % 32);
        out[i] = char(data.at(i) ^ ks.at(i) ^ m.mixA.at(i % 32) ^ m.mixB.at(b));
    }
    return out;
}

QByteArray xorBytes(const QByteArray &a, const QByteArray &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(a.at(i) ^ b.at(i));
    return out;
}

} // namespace api
