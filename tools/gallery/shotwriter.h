#pragma once

// What the galleries share: their start (the font, a private store, the kit and the window) and
// the writer of their scenarios' pictures.

#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace gallery {

// What every gallery does before it shows anything: the bundled font, and a standard store held
// in memory, so that a gallery never touches the user's settings (its theme setting lives there).
inline void installPrivateRun(QGuiApplication &app)
{
    ui::installFont();
    platform::KeyValueStore::setStandard(
        new platform::KeyValueStore({}, platform::KeyValueStore::Sharing::Private, &app));
}

// Installs the kit (and what `setup` adds) in `engine` and loads the gallery's window from `url`;
// null when it did not load.
inline QQuickWindow *loadWindow(QQmlApplicationEngine &engine, const char *url,
                                const std::function<void(QQmlEngine &)> &setup = {})
{
    ui::installKit(engine);
    if (setup) setup(engine);
    engine.load(QUrl(QString::fromLatin1(url)));
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}

// Writes a gallery's scenarios in light and dark into PNG files: "<name>-<scheme>.png" in `dir`.
// `show` puts a scenario on screen; the views get a moment to settle before each picture.
inline int writeShots(QQuickWindow *window, const QStringList &names, const QStringList &known, const QString &dir,
                      const std::function<void(const QString &)> &show, int settleMs = 700)
{
    const QDir out(dir);
    QDir().mkpath(out.path());
    int failures = 0;
    for (const QString &scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ui::Theme::shared().setSetting(scheme);
        for (const QString &name : names) {
            if (!known.contains(name)) {
                std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
                ++failures;
                continue;
            }
            show(name);
            // Let the views settle: animations run their course and images load.
            QEventLoop wait;
            QTimer::singleShot(settleMs, &wait, &QEventLoop::quit);
            wait.exec();
            const QImage image = window->grabWindow();
            const QString file = out.filePath(name + u'-' + scheme + QStringLiteral(".png"));
            if (image.isNull() || !image.save(file)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                ++failures;
            } else {
                std::printf("%s\n", qPrintable(file));
            }
        }
    }
    return failures;
}

// A screen gallery's command line: without arguments it opens a window; with --shots <dir> it
// writes every scenario (or the ones named with --scenario) in light and dark into PNG files.
struct Options {
    QString shotsDir;
    QStringList only;
};

inline Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption shots(
        QStringLiteral("shots"), QStringLiteral("Write PNG files of the scenarios into <dir>."), QStringLiteral("dir"));
    const QCommandLineOption only(QStringLiteral("scenario"), QStringLiteral("Only this scenario (repeatable)."),
                                  QStringLiteral("name"));
    parser.addOptions({shots, only});
    parser.process(app);
    return {parser.value(shots), parser.values(only)};
}

// A screen gallery's start: its command line, then the font and the private store.
inline Options start(QGuiApplication &app)
{
    Options options = parseOptions(app);
    installPrivateRun(app);
    return options;
}

// Shows the window's first scenario and runs the application, or writes the pictures; the
// window's "scenarios" property names them all.
inline int runGallery(QQuickWindow *window, const Options &options, const std::function<void(const QString &)> &show,
                      int settleMs)
{
    const QStringList all = window->property("scenarios").toStringList();
    if (options.shotsDir.isEmpty()) {
        show(all.first());
        return QGuiApplication::exec();
    }
    return writeShots(window, options.only.isEmpty() ? all : options.only, all, options.shotsDir, show, settleMs) ? 1
                                                                                                                  : 0;
}

} // namespace gallery
