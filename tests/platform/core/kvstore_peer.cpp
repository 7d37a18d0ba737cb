// Writes keys into a shared store from a second process: kvstore_peer <path> <prefix> <count>
#include "platform/defaults/keyvaluestore.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    platform::KeyValueStore store(QString::fromLocal8Bit(argv[1]), platform::KeyValueStore::Sharing::Shared);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = atoi(argv[3]);
    for (int i = 0; i < count; ++i)
        store.setInt(prefix + QString::number(i), i);
    return 0;
}
