/*
 * Turns encoded table entries into plain bytes when their id is first requested and serves them
 * from a cache afterwards. The tables come from a function given at construction and are loaded on
 * first use, when the key and both mix values are joined from two parts each. One lock guards the
 * tables, the cache and the block count.
 */
#include "api/client/obfuscatedvaluestore.h"

#include "platform/paths/paths.h"

namespace api {

ObfuscatedValueStore::ObfuscatedValueStore(std::function<StoreTables()> tables) : m_source(std::move(tables)) {}

ObfuscatedValueStore &ObfuscatedValueStore::shared()
{
    static ObfuscatedValueStore store(&deployment::storeTables);
    return store;
}

void ObfuscatedValueStore::ensureLoaded()
{
    // Call with m_lock held. m_entries marks the load as done and is set last, so a source that
    // throws is asked again next time.
    if (m_entries) return;
    StoreTables t = m_source();
    m_material.key = xorBytes(t.keyParts[0], t.keyParts[1]);
    m_material.mixA = xorBytes(t.mixAParts[0], t.mixAParts[1]);
    m_material.mixB = xorBytes(t.mixBParts[0], t.mixBParts[1]);
    m_material.versionLabel = t.versionLabel;
    m_material.separator = t.separator;
    m_material.mixBStart = t.mixBStart;
    m_material.mixBStride = t.mixBStride;
    m_entries = std::move(t.entries);
}

QByteArray ObfuscatedValueStore::value(std::uint8_t id)
{
    std::lock_guard guard(m_lock);
    if (auto it = m_cache.find(id); it != m_cache.end()) return it->second;
    ensureLoaded();
    auto entry = m_entries->find(id);
    // An unknown id gives empty bytes and is not cached, so isCached() stays false for it.
    if (entry == m_entries->end()) return {};
    QByteArray plain = applyValueCipher(m_material, id, entry->second, &m_blocks);
    m_cache.emplace(id, plain);
    return plain;
}

QString ObfuscatedValueStore::text(std::uint8_t id)
{
    // Takes no lock here, as value() does so itself.
    return QString::fromUtf8(value(id));
}

QByteArray ObfuscatedValueStore::keystream(std::uint8_t id, int length)
{
    std::lock_guard guard(m_lock);
    ensureLoaded();
    // Does not pass m_blocks on, so keystreamBlocks() does not change.
    return valueKeystream(m_material, id, length);
}

int ObfuscatedValueStore::keystreamBlocks() const
{
    std::lock_guard guard(m_lock);
    return m_blocks;
}

bool ObfuscatedValueStore::isCached(std::uint8_t id) const
{
    std::lock_guard guard(m_lock);
    return m_cache.count(id) != 0;
}

namespace deployment {
QString extraTrustedCaFile()
{
    QString path = extraTrustedCaTemplate();
    // An empty template means there is no extra file; the runtime folder is looked up only if the
    // placeholder occurs.
    if (path.isEmpty()) return {};
    if (path.contains(QLatin1String("{runtime}"))) path.replace(QLatin1String("{runtime}"), platform::paths::runtime());
    return path;
}
} // namespace deployment

} // namespace api
