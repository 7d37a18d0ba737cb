#pragma once

#include <QByteArray>

#include <cstdint>

namespace api {

// The cipher of the obfuscated-value store, shared by the store and the build-time generator
// that enciphers the deployment values.
struct CipherMaterial {
    QByteArray key;          // 32 bytes, keys the keystream
    QByteArray mixA;         // 32 bytes, indexed by position
    QByteArray mixB;         // 32 bytes, indexed by start + position * stride
    QByteArray versionLabel; // 7 ASCII bytes
    std::uint8_t separator = 0;
    int mixBStart = 0;
    int mixBStride = 1;
};

// `length` bytes of HMAC-SHA256(key, label | id | separator | counter) blocks, counter from 0.
// `blocks`, when given, is increased by the number of HMAC computations.
QByteArray valueKeystream(const CipherMaterial &m, std::uint8_t id, int length, int *blocks = nullptr);

// Enciphers or deciphers (the operation is its own inverse).
QByteArray applyValueCipher(const CipherMaterial &m, std::uint8_t id, const QByteArray &data, int *blocks = nullptr);

// Element-wise exclusive-or; as long as the shorter operand.
QByteArray xorBytes(const QByteArray &a, const QByteArray &b);

} // namespace api
