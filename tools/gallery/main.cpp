// The gallery: every subsystem's screens as named scenarios, a page per subsystem. Without
// --shots it opens a window on the page's first scenario (or the one named); with --shots it
// writes every scenario of the page (or the ones named with --scenario) in light and dark into
// PNG files.
//   velmora_gallery [--page PAGE] [--shots DIR] [--scenario NAME]... [--list]
#include "shotwriter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstring>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_RoutingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TransferPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_GalleryPlugin)

namespace {

using gallery::PageEntry;

const PageEntry kPages[] = {
    {"kit", gallery::makeKitPage},
    {"home", gallery::makeHomePage},
    {"support", gallery::makeSupportPage},
    {"routing", gallery::makeRoutingPage},
    {"transfer", gallery::makeTransferPage},
    {"onboarding", gallery::makeOnboardingPage},
    {"settings", gallery::makeSettingsPage},
    {"shell", gallery::makeShellPage, true},
    {"subscription", gallery::makeSubscriptionPage, false, gallery::beforeSubscriptionApplication},
    {"update", gallery::makeUpdatePage},
};

// The page the command line names, read before the application object exists (its kind and
// what must run before it depend on the page); the kit's when none is named.
const PageEntry *namedPage(int argc, char *argv[])
{
    const char *name = "kit";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) name = argv[i + 1];
        if (std::strncmp(argv[i], "--page=", 7) == 0) name = argv[i] + 7;
    }
    for (const PageEntry &entry : kPages)
        if (std::strcmp(entry.name, name) == 0) return &entry;
    std::fprintf(stderr, "unknown page %s; the pages are:", name);
    for (const PageEntry &entry : kPages)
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
