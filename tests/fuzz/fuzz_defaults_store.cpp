// The defaults store's file as it is read back at start (or after another process wrote it):
// any content loads or is set aside, and every value reads as its own kind only.

#include "fuzzinput.h"
#include "platform/defaults/keyvaluestore.h"
#include "storefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::storeFile(QStringLiteral("fuzz.defaults"), fuzz::bytes(data, size));
    const platform::KeyValueStore store(path, platform::KeyValueStore::Sharing::Shared);
    for (const QString &key : store.keys()) {
        fuzz::check(store.contains(key), "a listed key is present", key.toUtf8());
        int kinds = store.boolValue(key).has_value() + store.intValue(key).has_value() +
                    store.doubleValue(key).has_value() + store.stringValue(key).has_value() +
                    store.bytesValue(key).has_value() + store.dateValue(key).has_value() +
                    store.mapValue(key).has_value() + store.arrayValue(key).has_value();
        fuzz::check(kinds <= 1, "a value reads as one kind only", key.toUtf8());
        store.stringArrayValue(key);
    }
    return 0;
}
