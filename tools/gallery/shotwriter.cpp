/*
 * Finds gallery pages by name, gives them a private run, windows and a canvas, and turns their
 * scenarios into PNG files. pageNamed() searches the table behind pages(), and the entry's make
 * function yields the Page. writeShots() drives that page: it sets the scheme on the shared theme,
 * tells the page, then takes each known name through showSettled() and picture() to a saved file.
 * The waits run nested event loops, so timers and frames go on meanwhile.
 */
#include "shotwriter.h"

#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantAnimation>

#include <cstdio>

namespace gallery {

std::span<const PageEntry> pages()
{
    // Static, so that pageNamed() can hand out pointers into it. Fields left out keep their
    // defaults: no widgets, no beforeApplication.
    static const PageEntry all[] = {
        {"kit", makeKitPage},
        {"home", makeHomePage},
        {"support", makeSupportPage},
        {"routing", makeRoutingPage},
        {"transfer", makeTransferPage},
        {"onboarding", makeOnboardingPage},
        {"settings", makeSettingsPage},
        {"shell", makeShellPage, true},
        {"subscription", makeSubscriptionPage, false, beforeSubscriptionApplication},
        {"update", makeUpdatePage},
    };
    return all;
}

const PageEntry *pageNamed(std::string_view name)
{
    for (const PageEntry &entry : pages())
        if (name == entry.name) return &entry;
    return nullptr;
}

void installPrivateRun(QGuiApplication &app)
{
    ui::installFont();
    platform::KeyValueStore::setStandard(
        new platform::KeyValueStore({}, platform::KeyValueStore::Sharing::Private, &app));
}

QQuickWindow *loadWindow(QQmlApplicationEngine &engine, const char *url, const std::function<void(QQmlEngine &)> &setup)
{
    // The kit and setup come before load(), which creates the window's objects and needs what they
    // install. The engine owns the root object, so the pointer returned is borrowed and ends with
    // the engine.
    ui::installKit(engine);
    if (setup) setup(engine);
    engine.load(QUrl(QString::fromLatin1(url)));
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}

std::unique_ptr<QQuickWindow> makeCanvasWindow(QQmlEngine &engine)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Gallery/CanvasWindow.qml")));
    std::unique_ptr<QObject> made(component.create());
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    // Ownership moves only after the cast has succeeded; on the early return made still deletes an
    // object that is not a window.
    made.release();
    return std::unique_ptr<QQuickWindow>(window);
}

QQuickItem *canvasOf(const QQuickWindow *window)
{
    return window ? window->property("canvas").value<QQuickItem *>() : nullptr;
}

void place(QQuickItem *screen, const QQuickWindow *window)
{
    QQuickItem *canvas = canvasOf(window);
    if (!screen || !canvas) return;
    // Sets the visual parent only: the caller still owns the screen. The size is copied once, not
    // bound to the canvas.
    screen->setParentItem(canvas);
    screen->setPosition(QPointF(0, 0));
    screen->setSize(canvas->size());
}

void settle(int ms)
{
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

// The views' animations advance with the frames the window draws, by a frame's interval each
// while frames come late (software rendering may draw one in a tenth of a second), so a wait on
// the clock catches a fade midway on a slow frame. The wait is in the animations' own time: an
// animation of that length, started with the scene, ends when theirs have run as long.
void showSettled(Page &page, const QString &name)
{
    page.show(name);
    QVariantAnimation course;
    course.setStartValue(0.0);
    course.setEndValue(1.0);
    // Must be above zero: finished has to arrive inside wait.exec(), since a quit() sent before it
    // is lost.
    course.setDuration(page.settleMs(name));
    QEventLoop wait;
    QObject::connect(&course, &QAbstractAnimation::finished, &wait, &QEventLoop::quit);
    course.start();
    if (QQuickWindow *window = page.window()) window->update();
    wait.exec();
}

int writeShots(Page &page, const QStringList &names, const QString &dir)
{
    const QDir out(dir);
    QDir().mkpath(out.path());
    const QStringList known = page.scenarios();
    // An unknown name counts once per scheme: one good name and one unknown give two files and a
    // result of 2.
    int failures = 0;
    for (const QString &scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ui::Theme::shared().setSetting(scheme);
        page.schemeChanged(scheme);
        for (const QString &name : names) {
            if (!known.contains(name)) {
                std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
                ++failures;
                continue;
            }
            showSettled(page, name);
            const QImage image = page.picture(name);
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

} // namespace gallery
