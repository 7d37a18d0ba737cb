/*
 * Simulates a keychain with a map and counters under one mutex, so threads see them in a
 * consistent state. Operations check the mode first, then, for writes, the refusal flag, and last
 * the item itself. The first failure wins: a locked keychain reports InteractionNotAllowed even
 * for an account that does not exist. The test's own setters skip these checks and do not count as
 * calls.
 */
#include "testing/fakekeychain.h"

namespace platform {

void FakeKeychain::setMode(Mode mode)
{
    std::lock_guard g(m_lock);
    m_mode = mode;
}

void FakeKeychain::setRefuseWrites(bool refuse)
{
    std::lock_guard g(m_lock);
    m_refuseWrites = refuse;
}

void FakeKeychain::setItem(const QString &account, Item item)
{
    std::lock_guard g(m_lock);
    m_items.insert(account, std::move(item));
}

// Ignores the mode, so a test can inspect what is stored even while the keychain is locked; the
// result is a copy.
std::optional<FakeKeychain::Item> FakeKeychain::item(const QString &account) const
{
    std::lock_guard g(m_lock);
    auto it = m_items.constFind(account);
    if (it == m_items.cend()) return std::nullopt;
    return *it;
}

int FakeKeychain::addCalls() const
{
    std::lock_guard g(m_lock);
    return m_adds;
}

int FakeKeychain::updateCalls() const
{
    std::lock_guard g(m_lock);
    return m_updates;
}

Keychain::ReadResult FakeKeychain::readData(const QString &account)
{
    std::lock_guard g(m_lock);
    if (m_mode == Mode::Locked) return {InteractionNotAllowed, std::nullopt};
    if (m_mode == Mode::NoService) return {NotAvailable, std::nullopt};
    auto it = m_items.constFind(account);
    if (it == m_items.cend()) return {ItemNotFound, std::nullopt};
    // Checked after the lookup, so a missing account still gives ItemNotFound in this mode.
    if (m_mode == Mode::Unreadable) return {Success, std::nullopt};
    return {Success, it->data};
}

Keychain::AttributesResult FakeKeychain::readAttributes(const QString &account)
{
    std::lock_guard g(m_lock);
    if (m_mode == Mode::Locked) return {InteractionNotAllowed, std::nullopt};
    if (m_mode == Mode::NoService) return {NotAvailable, std::nullopt};
    auto it = m_items.constFind(account);
    if (it == m_items.cend()) return {ItemNotFound, std::nullopt};
    return {Success, it->accessibility};
}

int FakeKeychain::add(const QString &account, const QByteArray &data, Accessibility accessibility)
{
    std::lock_guard g(m_lock);
    // Counts attempts, including those that fail below.
    ++m_adds;
    if (m_mode == Mode::Locked) return InteractionNotAllowed;
    if (m_mode == Mode::NoService) return NotAvailable;
    if (m_refuseWrites) return Internal;
    // An existing item is left untouched: adding never overwrites.
    if (m_items.contains(account)) return DuplicateItem;
    m_items.insert(account, Item{data, accessibility});
    return Success;
}

int FakeKeychain::updateAccessibility(const QString &account, Accessibility accessibility)
{
    std::lock_guard g(m_lock);
    ++m_updates;
    if (m_mode == Mode::Locked) return InteractionNotAllowed;
    if (m_mode == Mode::NoService) return NotAvailable;
    if (m_refuseWrites) return Internal;
    auto it = m_items.find(account);
    if (it == m_items.end()) return ItemNotFound;
    it->accessibility = accessibility;
    return Success;
}

} // namespace platform
