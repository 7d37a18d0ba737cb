// Changes a store the disk refuses to write, then ends as the client does: its loop asked to quit
// ("quit") or the application object ended without a loop ("end"), the store never destroyed.
//   kvstore_quitting <path> <private|shared> <keys> <quit|end>
#include "platform/defaults/keyvaluestore.h"
#include "testing/refusingdisk.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 5) return 2;
    const bool shared = QByteArray(argv[2]) == "shared";
    auto *store = new platform::KeyValueStore(QString::fromLocal8Bit(argv[1]),
                                              shared ? platform::KeyValueStore::Sharing::Shared
                                                     : platform::KeyValueStore::Sharing::Private);
    store->setInt("kept", 1);
    if (!store->flush()) return 3;
    // Refused until the process has ended: the last tries at its end meet it too.
    if (!(new platform::testing::RefusingDisk)->on()) return 4;
    const int keys = atoi(argv[3]);
    for (int i = 0; i < keys; ++i)
        store->setInt("k" + QString::number(i), i);
    if (QByteArray(argv[4]) == "quit") {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return QCoreApplication::exec();
    }
    return 0;
}
