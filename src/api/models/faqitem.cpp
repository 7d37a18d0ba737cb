/*
 * Turns FAQ entries into JSON and back and keeps a list of them in a key-value store. Loading
 * passes the stored bytes through an array parse and then FAQItem::fromJson per element, dropping
 * entries without a question or answer. Storing encodes the list through writeJson, whose output
 * fromJson can read back.
 */
#include "api/models/faqitem.h"

#include "api/models/jsonreader.h"
#include "platform/defaults/keyvaluestore.h"

namespace api {

namespace {

using json::field;

// Drives writing only; fromJson spells out the same keys by hand, so a key changed here must
// change there too.
constexpr auto kFields = std::make_tuple(
    field("id", &FAQItem::id), field("icon", &FAQItem::icon), field("question", &FAQItem::question),
    field("answer", &FAQItem::answer), field("priority", &FAQItem::priority), field("tier", &FAQItem::tier),
    field("category", &FAQItem::category), field("tags", &FAQItem::tags), field("icon_color", &FAQItem::iconColor));

// Dividing by 255.0 keeps the fraction: 0x3B is 59 and gives about 0.231, where integer division
// would give 0.
constexpr RgbColor rgb(int r, int g, int b)
{
    return RgbColor{r / 255.0, g / 255.0, b / 255.0, 1.0};
}

} // namespace

RgbColor FAQItem::iconDisplayColor() const
{
    const QString name = iconColor.toLower();
    if (name == u"red") return rgb(0xFF, 0x3B, 0x30);
    if (name == u"orange") return rgb(0xFF, 0x95, 0x00);
    if (name == u"green") return rgb(0x34, 0xC7, 0x59);
    if (name == u"blue") return rgb(0x00, 0x7A, 0xFF);
    if (name == u"yellow") return RgbColor{1.0, 0.8, 0.0, 1.0};
    if (name == u"purple") return rgb(0xAF, 0x52, 0xDE);
    // The default "gray" lands here, as does a name not matched above, an empty one included.
    return RgbColor{0.557, 0.557, 0.576, 1.0};
}

std::optional<FAQItem> FAQItem::fromJson(const QJsonValue &value)
{
    if (!value.isObject()) return std::nullopt;
    json::ObjectReader reader(value.toObject(), json::Mode::Lenient);
    FAQItem item;
    // Read before the id, which may have to borrow it.
    reader.read("question", item.question);
    const auto id = reader.take<QString>("id");
    // With {"question":"Why?"} or an empty "id", the id becomes "Why?"; a numeric id is dropped by
    // the lenient reader and ends the same way.
    item.id = id && !id->isEmpty() ? *id : item.question;
    reader.read("icon", item.icon);
    reader.read("icon_color", item.iconColor);
    reader.read("answer", item.answer);
    reader.read("priority", item.priority);
    reader.read("tier", item.tier);
    reader.read("category", item.category);
    reader.read("tags", item.tags);
    return item;
}

void FAQItem::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kFields);
}

QList<FAQItem> faqItemsFromStoredData(const QByteArray &data)
{
    if (data.isEmpty()) return {};
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isArray()) return {};
    QList<FAQItem> items;
    for (const QJsonValueConstRef element : document.array()) {
        auto item = FAQItem::fromJson(element);
        if (item && !item->question.isEmpty() && !item->answer.isEmpty()) items.push_back(std::move(*item));
    }
    return items;
}

QList<FAQItem> loadStoredFAQItems(const platform::KeyValueStore &store)
{
    return faqItemsFromStoredData(store.bytesValue(QLatin1StringView(kFAQItemsStorageKey)).value_or(QByteArray()));
}

void storeFAQItems(platform::KeyValueStore &store, const std::optional<QList<FAQItem>> &items)
{
    const QString key = QLatin1StringView(kFAQItemsStorageKey);
    // An absent list and an empty one both clear the key, and loading then gives an empty list.
    if (!items || items->isEmpty()) {
        store.remove(key);
        return;
    }
    store.setBytes(key, json::encode(*items));
}

} // namespace api
