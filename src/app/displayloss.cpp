#include "app/displayloss.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace app {

namespace {

std::atomic<QCoreApplication *> g_watched{nullptr};
std::atomic_flag g_told = ATOMIC_FLAG_INIT;
// Which thread runs the quit, once: the main thread, or the render thread while the main thread
// waits on it. The thread that runs it ends the process; the other one stops where it is.
enum class Quitter { Nobody, MainThread, RenderThread };
std::atomic<Quitter> g_quitter{Quitter::Nobody};
std::mutex g_quitterMutex;
std::condition_variable g_quitterClaimed;
// Set on whichever thread first meets the broken connection.
std::atomic<bool> g_lost{false};
// How long a frame begun once the display has gone waits for the main thread to end the process
// before it is drawn (for a display that is gone: the graphics driver's memory suffers).
constexpr auto kFrameHold = std::chrono::seconds(1);
// How long the thread that met the broken connection waits there for the main thread to take the
// quit: past that the main thread is taken to be waiting for it (a frame it asked for before the
// display went, as an exposure's, which it waits for whole), and the quit runs there.
constexpr auto kHandOverLimit = std::chrono::seconds(2);
// Counts the frames the main thread asked for, each as it goes to wait on the render thread: what
// it did before is seen by the render thread that runs the quit while it waits.
std::atomic<unsigned> g_asked{0};
// The window whose frames are held (main thread).
QPointer<QQuickWindow> g_held;
// The display whose handlers are this file's, and the I/O error handler it had (main thread).
Display *g_display = nullptr;
XIOErrorHandler g_previousHandler = nullptr;

// The application's X11 side; none on another platform.
QNativeInterface::QX11Application *x11()
{
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!gui || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    return gui->nativeInterface<QNativeInterface::QX11Application>();
}

// Whether the application's connection to its X display has broken.
bool displayLost()
{
    auto *x = x11();
    xcb_connection_t *connection = x ? x->connection() : nullptr;
    return connection && xcb_connection_has_error(connection) != 0;
}

bool claimTheQuit(Quitter who)
{
    Quitter nobody = Quitter::Nobody;
    bool claimed = false;
    {
        const std::lock_guard<std::mutex> lock(g_quitterMutex);
        claimed = g_quitter.compare_exchange_strong(nobody, who);
    }
    if (claimed) g_quitterClaimed.notify_all();
    return claimed;
}

// The thread whose quit the other one runs stops here until that one ends the process: the main
// thread does nothing more of its own (it would race the handlers running on the render thread), and
// the render thread never goes back into the graphics driver, for a display that is gone, which
// corrupts the driver's memory or never ends the frame.
[[noreturn]] void stopForTheEnd()
{
    for (;;)
        ::pause();
}

// The quit's work, on the thread that claimed it, and the end of the process there with the status
// Qt gives such an end. Every handler runs here, those of the main thread's objects too (they are
// connected to run on whichever thread emits the quit): nothing is left for a thread that may
// never come back. The rest of exit()'s work (the libraries' static destructors) is left out: it
// would pull the ground from under a thread still in the middle of a frame.
[[noreturn]] void runTheQuitAndEnd(QCoreApplication *app)
{
    QMetaObject::invokeMethod(app, "aboutToQuit", Qt::DirectConnection);
    std::fflush(nullptr);
    std::_Exit(1);
}

// The quit's work, once, on the main thread, and the end of the process there; a main thread
// that comes once the render thread took the quit stops for that thread's end.
void endAsQuitNow()
{
    QCoreApplication *app = g_watched.load();
    if (!app || QThread::currentThread() != app->thread() || !displayLost()) return;
    if (claimTheQuit(Quitter::MainThread)) runTheQuitAndEnd(app);
    if (g_quitter.load() == Quitter::RenderThread) stopForTheEnd();
}

// Destroyed as exit() starts on the main thread (Qt's platform calls it there when it finds the
// connection broken), before any static destructor: the thread's own objects go first.
struct EndAsQuitAtExit {
    ~EndAsQuitAtExit() { endAsQuitNow(); }
};
thread_local EndAsQuitAtExit t_endAsQuitAtExit;

// The main thread's turn that ends the process as the quit does; posted ahead of the events
// waiting.
class EndAsQuitEvent : public QEvent {
public:
    EndAsQuitEvent() : QEvent(QEvent::User) {}
    ~EndAsQuitEvent() override { endAsQuitNow(); }
};

// Xlib's handler of a broken connection, on whichever thread meets it first: Qt Quick's render
// thread, while the window draws, mostly does. Xlib's own (and Qt's, which ends in Xlib's) end the
// process from that thread, exit(1) from inside Xlib, where the quit cannot run; and a frame that
// goes on in the graphics driver for a display that is gone corrupts the driver's memory. On the
// main thread the quit runs here and ends the process. On another thread the quit is handed to the
// main thread, ahead of its waiting events, and this thread waits here, out of the driver, for it
// to take it. A main thread that does not come within the limit waits for this one (a frame it
// waits for whole, as an exposure's or a resize's): the quit then runs here, whole, after what the
// main thread did before it asked for that frame, and the process ends here. This thread never
// goes back into the driver: a frame drawn on for a display that is gone may never end, and a main
// thread waiting for it would never be let go.
int onDisplayLost(Display *)
{
    if (g_told.test_and_set()) return 0;
    g_lost.store(true);
    std::fputs("velmora: the display went away; ending as the quit does\n", stderr);
    QCoreApplication *app = g_watched.load();
    if (!app) return 0;
    if (QThread::currentThread() == app->thread()) {
        endAsQuitNow();
        return 0;
    }
    // Destroyed, and so run, as the main thread's loop takes it.
    QCoreApplication::postEvent(app, new EndAsQuitEvent, Qt::HighEventPriority);
    {
        std::unique_lock<std::mutex> lock(g_quitterMutex);
        g_quitterClaimed.wait_for(lock, kHandOverLimit, [] { return g_quitter.load() != Quitter::Nobody; });
    }
    if (!claimTheQuit(Quitter::RenderThread)) stopForTheEnd();
    g_asked.load(std::memory_order_acquire);
    runTheQuitAndEnd(app);
}

// Xlib's default ends the process here, on the thread that met the error.
void leaveTheEndToTheMainThread(Display *, void *) {}

} // namespace

DisplayLossQuit::DisplayLossQuit(QCoreApplication &app)
{
    // Made on this (the main) thread now, so destroyed as exit() starts here.
    [[maybe_unused]] const EndAsQuitAtExit &atExit = t_endAsQuitAtExit;
    g_watched.store(&app);
    auto *x = x11();
    g_display = x ? x->display() : nullptr;
    if (!g_display) return;
    // A write to the display's connection after the server closed it would raise SIGPIPE and end
    // the process there, without the quit (the session bus's library ignores the signal, but only
    // once a bus is reached): the write fails instead, and the connection reads as broken.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    g_previousHandler = XSetIOErrorHandler(&onDisplayLost);
    XSetIOErrorExitHandler(g_display, &leaveTheEndToTheMainThread, nullptr);
}

void DisplayLossQuit::holdFramesOf(QQuickWindow &window)
{
    if (g_held == &window) return;
    g_held = &window;
    // On the main thread, before it asks the render thread for a frame's sync and waits for it:
    // with the connection broken it ends the process instead.
    QObject::connect(
        &window, &QQuickWindow::afterAnimating, &window,
        [] {
            g_asked.fetch_add(1, std::memory_order_release);
            endAsQuitNow();
        },
        Qt::DirectConnection);
    // On the render thread, once the frame's sync has let the main thread go: the main thread
    // takes the quit handed to it and ends the process while this frame waits. The frame of an
    // exposure, which the main thread waits for whole, goes on after the hold; the next one holds
    // again.
    QObject::connect(
        &window, &QQuickWindow::beforeRendering, &window,
        [] {
            if (!g_lost.load()) return;
            std::mutex mutex;
            std::condition_variable ended;
            std::unique_lock<std::mutex> lock(mutex);
            ended.wait_for(lock, kFrameHold, [] { return false; });
        },
        Qt::DirectConnection);
}

DisplayLossQuit::~DisplayLossQuit()
{
    g_watched.store(nullptr);
    if (!g_display) return;
    // Xlib's own end again, once exec() has returned.
    XSetIOErrorExitHandler(g_display, nullptr, nullptr);
    XSetIOErrorHandler(g_previousHandler);
    g_display = nullptr;
}

} // namespace app
