// Writes a shared store from a second process:
//   kvstore_peer <path> <prefix> <count>   sets <prefix>0 ... to 0 ...
//   kvstore_peer <path> set <key> <integer>
//   kvstore_peer <path> remove <key>
#include "platform/defaults/keyvaluestore.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4) return 2;
    platform::KeyValueStore store(QString::fromLocal8Bit(argv[1]), platform::KeyValueStore::Sharing::Shared);
    const QByteArray what = argv[2];
    const QString key = QString::fromLocal8Bit(argv[3]);
    if (what == "set" && argc == 5) {
        store.setInt(key, QByteArray(argv[4]).toLongLong());
    } else if (what == "remove" && argc == 4) {
        store.remove(key);
    } else if (argc == 4) {
        const int count = atoi(argv[3]);
        for (int i = 0; i < count; ++i)
            store.setInt(QString::fromLocal8Bit(argv[2]) + QString::number(i), i);
    } else {
        return 2;
    }
    return store.flush() ? 0 : 1;
}
