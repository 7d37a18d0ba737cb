#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {
class KeyValueStore;
}

namespace api {

namespace json {
class TextWriter;
}

// An sRGB colour with components from 0 to 1.
struct RgbColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    bool operator==(const RgbColor &) const = default;
};

// One FAQ entry. Every field is read on its own with its own default; only a value that is not
// an object fails. The identity is `id`, which falls back to the question when missing or empty.
struct FAQItem {
    QString id;
    QString icon = QStringLiteral("questionmark.circle.fill");
    QString iconColor = QStringLiteral("gray");
    QString question;
    QString answer;
    std::optional<qint64> priority;
    std::optional<QString> tier;
    std::optional<QString> category;
    std::optional<QStringList> tags;

    // The colour the icon is drawn in, from the name in `iconColor` (any letter case).
    RgbColor iconDisplayColor() const;

    static std::optional<FAQItem> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The FAQ list the home screen keeps in the standard defaults.
inline constexpr char kFAQItemsStorageKey[] = "faq_items_storage";

// Reads a stored list: entries that do not decode, or whose question or answer is empty, are left
// out; data that is missing, not JSON or not an array reads as an empty list. Order is kept.
QList<FAQItem> faqItemsFromStoredData(const QByteArray &data);
QList<FAQItem> loadStoredFAQItems(const platform::KeyValueStore &store);

// Replaces the stored list with a present, non-empty list; removes it otherwise.
void storeFAQItems(platform::KeyValueStore &store, const std::optional<QList<FAQItem>> &items);

} // namespace api
