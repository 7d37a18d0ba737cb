#pragma once

class QCoreApplication;
class QQuickWindow;

namespace app {

// Qt's X11 platform ends the process at once (exit(1), from inside the event loop) when it finds
// its connection to the display broken: the X server went away (the session ended, a headless
// run's display ended before the client by Ctrl+C), and the application's quit never runs. While
// one of these lives, an end of that kind runs the quit's work first, as "Выйти" does: every
// handler of the application's aboutToQuit (the widget's last state, the settings written), then
// ends it (status 1), whichever thread met the broken connection first (Qt Quick's render thread,
// while the window draws). Made as the event loop starts, on the main thread; gone once exec() has
// returned. Any other end of the process is left as it is.
class DisplayLossQuit {
public:
    explicit DisplayLossQuit(QCoreApplication &app);
    ~DisplayLossQuit();
    // Once the display has gone, the window's next frames wait for the main thread to end the
    // process before they are drawn: a frame drawn for a display that is gone corrupts the graphics
    // driver's memory, on the render thread, while the quit runs. Main thread; once per window.
    void holdFramesOf(QQuickWindow &window);
    DisplayLossQuit(const DisplayLossQuit &) = delete;
    DisplayLossQuit &operator=(const DisplayLossQuit &) = delete;
};

} // namespace app
