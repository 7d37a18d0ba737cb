// A window that draws on (an endless animation, Qt Quick's render thread at work) under whatever
// display DISPLAY names, with the client's end on a lost display installed, and two handlers of
// the application's quit as the client has them: one connected to the application alone, one of an
// object of the main thread connected to run on whichever thread emits the quit (as the settings
// store's is). Each handler prints a line (what ran, on which thread, and whether the thread that
// met the broken display had gone on by then); "drawing" once frames are drawn, "drawn on" once the
// window's first exposures are long past.
//
// With --hold-a-sync the render thread keeps the main thread waiting in a frame's sync; with
// --hold-an-exposure the window is resized once it draws on, and the render thread holds the frame
// of that exposure, drawn, which the main thread waits for whole. Holding, it prints "holding",
// waits for a line on its input (sent once the display is gone), writes to the connection the
// server has closed (as a frame's drawing does before the connection is known to be broken), then
// meets the broken connection itself, the main thread still waiting on it. A render thread that
// goes on past the broken connection then never ends its frame, as the graphics driver's does for
// a display that is gone (the software rasterizer's seen still in its end of frame 15 s on): the main thread that
// waits on that frame is never let go.
#include "app/displayloss.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <unistd.h>
// Xlib's name of an X event, over Qt's of an exposure.
#undef Expose

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const bool holdASync = app.arguments().contains(QStringLiteral("--hold-a-sync"));
    const bool holdAnExposure = app.arguments().contains(QStringLiteral("--hold-an-exposure"));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
Window {
    width: 320; height: 240; visible: true; color: "white"
    Rectangle {
        anchors.centerIn: parent; width: 120; height: 120; color: "teal"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
})",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        say(qPrintable(component.errorString()));
        return 2;
    }
    auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display) {
        say("no X11 display");
        return 2;
    }

    QThread *const mainThread = QThread::currentThread();
    // Whether the thread that met the broken display went on past it.
    std::atomic<bool> wentOn{false};
    // The application's state as the main thread keeps it, changed at each of its frames; the
    // quit's direct handler writes its last one, as the client's widget state is.
    int state = 0;
    QObject::connect(window.get(), &QQuickWindow::afterAnimating, window.get(), [&state] { ++state; });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        state = -1;
        say(QThread::currentThread() == mainThread
                ? (wentOn.load() ? "quit, direct: main thread, gone on" : "quit, direct: main thread")
                : (wentOn.load() ? "quit, direct: other thread, gone on" : "quit, direct: other thread"));
    });
    QObject mainThreadObject;
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &mainThreadObject,
        [&] {
            say(QThread::currentThread() == mainThread
                    ? (wentOn.load() ? "quit, main thread's object: main thread, gone on"
                                     : "quit, main thread's object: main thread")
                    : (wentOn.load() ? "quit, main thread's object: other thread, gone on"
                                     : "quit, main thread's object: other thread"));
        },
        Qt::DirectConnection);

    // Render thread.
    const auto meetTheBrokenConnection = [&wentOn, display] {
        say("holding");
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return;
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(ConnectionNumber(display), &byte, 1);
        XSync(display, False);
        wentOn.store(true);
        say("gone on");
        // The frame never ends.
        for (;;)
            ::pause();
    };
    std::atomic<int> frames{0};
    QObject::connect(
        window.get(), &QQuickWindow::afterSynchronizing, window.get(),
        [&] {
            const int frame = ++frames;
            if (frame == 10) say("drawing");
            if (frame == 60) say("drawn on");
            if (holdASync && frame == 20) meetTheBrokenConnection();
        },
        Qt::DirectConnection);

    // The exposure of a resize, once the window draws on: its frame is held once drawn.
    struct ExposureWatch : QObject {
        std::atomic<bool> exposed{false};
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Expose) exposed.store(true);
            return false;
        }
    } exposures;
    bool resized = false;
    QObject::connect(window.get(), &QQuickWindow::afterAnimating, window.get(), [&] {
        if (!holdAnExposure || resized || frames.load() < 30) return;
        resized = true;
        window->installEventFilter(&exposures);
        window->resize(window->width() + 40, window->height());
    });
    // The sync that follows the exposure is its frame's.
    bool exposureFrame = false;
    QObject::connect(
        window.get(), &QQuickWindow::beforeSynchronizing, window.get(),
        [&] { exposureFrame = exposures.exposed.exchange(false); }, Qt::DirectConnection);
    QObject::connect(
        window.get(), &QQuickWindow::afterRendering, window.get(),
        [&] {
            if (exposureFrame) meetTheBrokenConnection();
            exposureFrame = false;
        },
        Qt::DirectConnection);

    int rc = 0;
    {
        app::DisplayLossQuit displayLoss(app);
        displayLoss.holdFramesOf(*window);
        rc = app.exec();
    }
    return rc;
}
