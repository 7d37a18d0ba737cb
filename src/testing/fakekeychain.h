#pragma once

#include "platform/keychain/keychain.h"

#include <QMap>

#include <mutex>

namespace platform {

// In-memory keychain for tests. Its mode makes every failure path reachable:
//  - Available: behaves like a working keychain;
//  - Locked: every call fails with InteractionNotAllowed (items stay but cannot be read);
//  - Unreadable: reads find the item but its value is no data;
//  - NoService: every call fails with NotAvailable, as with no Secret Service running.
class FakeKeychain final : public Keychain {
public:
    enum class Mode { Available, Locked, Unreadable, NoService };

    struct Item {
        std::optional<QByteArray> data;
        std::optional<Accessibility> accessibility;
    };

    void setMode(Mode mode);
    // Additions and updates fail (with Internal) while reads still work.
    void setRefuseWrites(bool refuse);
    void setItem(const QString &account, Item item);
    std::optional<Item> item(const QString &account) const;

    int addCalls() const;
    int updateCalls() const;

    ReadResult readData(const QString &account) override;
    AttributesResult readAttributes(const QString &account) override;
    int add(const QString &account, const QByteArray &data, Accessibility accessibility) override;
    int updateAccessibility(const QString &account, Accessibility accessibility) override;

private:
    mutable std::mutex m_lock;
    Mode m_mode = Mode::Available;
    QMap<QString, Item> m_items;
    bool m_refuseWrites = false;
    int m_adds = 0;
    int m_updates = 0;
};

} // namespace platform
