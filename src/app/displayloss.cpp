#include "app/displayloss.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

std::atomic<QCoreApplication *> g_watched{nullptr};

// Whether the application's connection to its X display has broken.
bool displayLost()
{
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!gui || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto *x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    return connection && xcb_connection_has_error(connection) != 0;
}

// Runs as exit() ends the process: from Qt's platform on the main thread, with the event loop
// (and so everything main() made) still on the stack.
void endAsQuit()
{
    QCoreApplication *app = g_watched.exchange(nullptr);
    if (!app || QThread::currentThread() != app->thread() || !displayLost()) return;
    std::fputs("velmora: the display went away; ending as the quit does\n", stderr);
    // The application's own quit: what exec() emits as it returns.
    QMetaObject::invokeMethod(app, "aboutToQuit", Qt::DirectConnection);
}

} // namespace

DisplayLossQuit::DisplayLossQuit(QCoreApplication &app)
{
    static const bool registered = std::atexit(&endAsQuit) == 0;
    if (registered) g_watched.store(&app);
}

DisplayLossQuit::~DisplayLossQuit()
{
    g_watched.store(nullptr);
}

} // namespace app
