// The gallery: every subsystem's screens as named scenarios, a page per subsystem. Without
// --shots it opens a window on the page's first scenario (or the one named); with --shots it
// writes every scenario of the page (or the ones named with --scenario) in light and dark into
// PNG files.
//   velmora_gallery [--page PAGE] [--shots DIR] [--scenario NAME]... [--list]
#include "galleryplugins.h"
#include "shotwriter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

namespace {

using gallery::PageEntry;

// The page the command line names, read before the application object exists (its kind and
// what must run before it depend on the page); the kit's when none is named.
const PageEntry *namedPage(int argc, char *argv[])
{
    const char *name = "kit";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) name = argv[i + 1];
        if (std::strncmp(argv[i], "--page=", 7) == 0) name = argv[i] + 7;
    }
    if (const PageEntry *entry = gallery::pageNamed(name)) return entry;
    std::fprintf(stderr, "unknown page %s; the pages are:", name);
    for (const PageEntry &entry : gallery::pages())
        std::fprintf(stderr, " %s", entry.name);
    std::fprintf(stderr, "\n");
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    const PageEntry *entry = namedPage(argc, argv);
    if (!entry) return 2;
    if (entry->beforeApplication) entry->beforeApplication();
    std::unique_ptr<QGuiApplication> app;
    if (entry->widgets)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QGuiApplication>(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora Gallery"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("The subsystem's page (default: kit)."),
                                  QStringLiteral("page"));
    const QCommandLineOption shots(
        QStringLiteral("shots"), QStringLiteral("Write PNG files of the scenarios into <dir>."), QStringLiteral("dir"));
    const QCommandLineOption only(QStringLiteral("scenario"), QStringLiteral("Only this scenario (repeatable)."),
                                  QStringLiteral("name"));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the scenario names."));
    parser.addOptions({page, shots, only, list});
    parser.process(*app);

    gallery::installPrivateRun(*app);
    std::unique_ptr<gallery::Page> shown = entry->make();
    if (!shown->open()) return 1;
    const QStringList all = shown->scenarios();
    if (parser.isSet(list)) {
        for (const QString &name : all)
            std::printf("%s\n", qPrintable(name));
        return 0;
    }
    const QStringList names = parser.isSet(only) ? parser.values(only) : all;
    if (parser.isSet(shots)) return gallery::writeShots(*shown, names, parser.value(shots)) == 0 ? 0 : 1;
    shown->show(names.first());
    shown->runInteractive();
    return QGuiApplication::exec();
}
