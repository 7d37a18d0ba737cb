// Writes into a private store it never destroys, then ends without running its event loop, as the
// client does with its standard store: kvstore_ending <path> <value>
#include "platform/defaults/keyvaluestore.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    auto *store = new platform::KeyValueStore(QString::fromLocal8Bit(argv[1]));
    store->setInt("n", QByteArray(argv[2]).toLongLong());
    return 0;
}
