#pragma once

#include "api/client/deploymentvalues.h"
#include "api/client/valuecipher.h"

#include <functional>
#include <mutex>
#include <optional>

namespace api {

// Deployment constants kept enciphered in the binary, each under a one-byte identifier, and
// deciphered once on first lookup. Lookups may come from any thread.
class ObfuscatedValueStore {
public:
    // `tables` is called once, on the first lookup.
    explicit ObfuscatedValueStore(std::function<StoreTables()> tables);

    // The store of this build's deployment.
    static ObfuscatedValueStore &shared();

    // The deciphered value; empty for an identifier that is not in the table.
    QByteArray value(std::uint8_t id);
    // The value as UTF-8 text (invalid sequences become U+FFFD).
    QString text(std::uint8_t id);

    // Exactly `length` keystream bytes for `id`.
    QByteArray keystream(std::uint8_t id, int length);

    // Number of keystream blocks computed so far, and whether `id` is cached (for tests).
    int keystreamBlocks() const;
    bool isCached(std::uint8_t id) const;

private:
    void ensureLoaded();

    mutable std::mutex m_lock;
    std::function<StoreTables()> m_source;
    std::optional<std::map<std::uint8_t, QByteArray>> m_entries;
    CipherMaterial m_material;
    std::map<std::uint8_t, QByteArray> m_cache;
    int m_blocks = 0;
};

} // namespace api
