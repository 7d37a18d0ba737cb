#pragma once

// The gallery's pages and the one writer of their pictures. A page puts named scenarios of one
// subsystem on screen; the writer shows each in light and dark and saves "<name>-<scheme>.png".

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <string_view>

class QGuiApplication;
class QQmlApplicationEngine;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace gallery {

class Page {
public:
    virtual ~Page() = default;

    // Builds what the page needs before its first scenario; false when it cannot (a view that does
    // not load, a helper process that does not start).
    virtual bool open() = 0;
    virtual QStringList scenarios() const = 0;
    // The scheme has just changed (the theme follows it already); pages whose pictures depend on
    // more than the theme (a widget palette, controllers built per scheme) rebuild here.
    virtual void schemeChanged(const QString &scheme) { (void)scheme; }
    // Puts the scenario on screen.
    virtual void show(const QString &name) = 0;
    // How long the views get to settle before the picture, in the time of their animations (which
    // runs slower than the clock's while frames come late): animations run their course, images load.
    virtual int settleMs(const QString &name) const
    {
        (void)name;
        return 700;
    }
    // The picture of what is shown.
    virtual QImage picture(const QString &name) = 0;
    // The window the scenarios are shown in, laid out as the client's main window (a gallery
    // canvas window, see makeCanvasWindow()); null for a page that pictures something else.
    virtual QQuickWindow *window() const = 0;
    // Without pictures to write the page stays on screen; a page may add its own navigation here.
    virtual void runInteractive() {}
};

// A page as the command line names it, and what its process needs before the application object.
struct PageEntry {
    const char *name;
    std::unique_ptr<Page> (*make)();
    // The page draws widgets (the tray menu): the application is a QApplication.
    bool widgets = false;
    void (*beforeApplication)() = nullptr;
};

std::unique_ptr<Page> makeKitPage();
std::unique_ptr<Page> makeHomePage();
std::unique_ptr<Page> makeSupportPage();
std::unique_ptr<Page> makeRoutingPage();
std::unique_ptr<Page> makeTransferPage();
std::unique_ptr<Page> makeOnboardingPage();
std::unique_ptr<Page> makeSettingsPage();
std::unique_ptr<Page> makeShellPage();
std::unique_ptr<Page> makeSubscriptionPage();
std::unique_ptr<Page> makeUpdatePage();
void beforeSubscriptionApplication();

// Every page, by the name the command line gives it.
std::span<const PageEntry> pages();
// The page of that name; null when there is none.
const PageEntry *pageNamed(std::string_view name);

// What every page runs on: the bundled font, and a standard store held in memory, so that the
// gallery never touches the user's settings (the theme setting lives there).
void installPrivateRun(QGuiApplication &app);

// Installs the kit (and what `setup` adds) in `engine` and loads a gallery window from `url`; null
// when it did not load.
QQuickWindow *loadWindow(QQmlApplicationEngine &engine, const char *url,
                         const std::function<void(QQmlEngine &)> &setup = {});

// A gallery window laid out as the client's main window (CanvasWindow.qml: its default size,
// the client's canvas scaled with the window, the overlays over it), made in `engine`, shown;
// null when it does not load. A page puts its screen onto canvasOf() it, with place().
std::unique_ptr<QQuickWindow> makeCanvasWindow(QQmlEngine &engine);
QQuickItem *canvasOf(const QQuickWindow *window);
// Puts `screen` onto the canvas of `window`, filling it (as the main window's tabs fill theirs).
void place(QQuickItem *screen, const QQuickWindow *window);

// Waits on the event loop.
void settle(int ms);

// Puts the scenario on screen and waits until its animations have run for the page's settleMs(),
// however slowly frames come: the scene is then ready for its picture.
void showSettled(Page &page, const QString &name);

// Writes the named scenarios of `page` in light and dark into PNG files "<name>-<scheme>.png" in
// `dir`; returns the number of pictures that could not be written.
int writeShots(Page &page, const QStringList &names, const QString &dir);

} // namespace gallery
