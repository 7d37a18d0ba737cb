// The tunnel extension stand-in: started by a tunnel session with the provider configuration on
// standard input, it reports its status and answers provider messages over a Unix socket in the
// private runtime folder. It moves no packets.
#include "standin.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--socket"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: velmora-tunnel-standin --socket <path>  (start document on stdin)\n");
        return 2;
    }

    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) return 2;
    const QJsonDocument start = QJsonDocument::fromJson(in.readAll());
    if (!start.isObject()) {
        std::fprintf(stderr, "no start document\n");
        return 2;
    }

    QString error;
    StandinScript script = StandinScript::load(&error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "script: %s\n", qPrintable(error));
        return 2;
    }

    if (script.ignoreStop) std::signal(SIGTERM, SIG_IGN);
    TunnelStandin standin(script, start.object());
    if (!standin.listen(args.at(at + 1))) return 1;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
