/*
 * Runs one GLX query on a worker thread and discards its answer; where a check in the constructor
 * fails, no thread exists and waiting returns at once.
 */
#include "app/graphicspreload.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtGui/qguiapplication_platform.h>

#include <GL/glx.h>

namespace app {

GraphicsDriverPreload::GraphicsDriverPreload()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display) return;
    m_thread = std::thread([display] { glXQueryExtensionsString(display, DefaultScreen(display)); });
}

GraphicsDriverPreload::~GraphicsDriverPreload()
{
    wait();
}

void GraphicsDriverPreload::wait()
{
    // An earlier explicit wait leaves the destructor nothing to join; joining twice would throw.
    if (m_thread.joinable()) m_thread.join();
}

} // namespace app
