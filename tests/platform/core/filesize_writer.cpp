// Writes a file past a file-size limit, with SIGXFSZ as a new process has it (the default, which
// ends the process), after the client's own start-up set-up when asked:
// filesize_writer <path> <limit> <size> [client]
// Prints the write's errno and ends with 0 when the write reported its failure.
#include "platform/paths/paths.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    if (argc < 4) return 2;
    // What a session's shell hands on: the default, whatever the test runner had.
    std::signal(SIGXFSZ, SIG_DFL);
    if (argc > 4 && std::strcmp(argv[4], "client") == 0) platform::paths::failWritesPastTheSizeLimit();
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(QByteArray(argv[2]).toLongLong());
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    int error = 0;
    const bool written = platform::paths::writeFileAtomically(QString::fromLocal8Bit(argv[1]),
                                                              QByteArray(QByteArray(argv[3]).toInt(), 'n'),
                                                              platform::paths::Durability::Synced, &error);
    std::printf("%d\n", error);
    return written ? 1 : 0;
}
