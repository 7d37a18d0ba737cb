/*
 * Owns the one Qt Quick main window and turns its events into signals. prepare() can start loading
 * the QML early, create() builds the window, and showMainWindow() calls create() when needed. The
 * event filter installed in create() turns a close into a hide, so the window lasts until
 * destroyWindow() or the destructor; after destroyWindow() the next show builds a new one from
 * m_initial.
 */
#include "app/quickwindowhost.h"

#include "app/windowsizing.h"
#include "ui/kit/appshortcuts.h"
#include "ui/kit/uikit.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <utility>

namespace app {

QuickWindowHost::QuickWindowHost(QQmlEngine &engine, QUrl source, QVariantMap initialProperties, QObject *parent)
    : QObject(parent), m_engine(engine), m_source(std::move(source)), m_initial(std::move(initialProperties))
{
}

QuickWindowHost::~QuickWindowHost()
{
    destroyWindow();
}

void QuickWindowHost::setInitialProperty(const QString &name, const QVariant &value)
{
    // A window already made doesn't read m_initial again, so the value would not reach it;
    // setWindowProperty() covers that case.
    Q_ASSERT(!m_window);
    m_initial.insert(name, value);
}

void QuickWindowHost::setWindowProperty(const QString &name, const QVariant &value)
{
    // Kept even when the window exists, so one rebuilt after destroyWindow() starts with the
    // latest value.
    m_initial.insert(name, value);
    if (m_window) m_window->setProperty(name.toUtf8().constData(), value);
}

void QuickWindowHost::destroyWindow()
{
    // The QPointer turns null by itself when the window goes, while the raw m_aspect has to be
    // cleared by hand.
    delete m_window.data();
    m_aspect = nullptr;
}

void QuickWindowHost::prepare()
{
    if (m_window || m_prepared) return;
    ui::installKit(m_engine);
    m_prepared = new QQmlComponent(&m_engine, m_source, QQmlComponent::Asynchronous, this);
}

bool QuickWindowHost::create()
{
    if (m_window) return true;
    prepare();
    // Waits for the load prepare() started, if it is still going on.
    QQmlComponent component(&m_engine, m_source);
    // Leaves m_prepared null, so a create() after a failure or after destroyWindow() starts a
    // fresh load in prepare().
    delete std::exchange(m_prepared, nullptr);
    QObject *object = component.createWithInitialProperties(m_initial);
    auto *window = qobject_cast<QQuickWindow *>(object);
    // Reached when nothing was created, where delete gets a null pointer, and also when the QML's
    // root object isn't a window.
    if (!window) {
        qWarning("main window: %s", qPrintable(component.errorString()));
        delete object;
        return false;
    }
    m_window = window;
    window->installEventFilter(this);
    m_aspect = new WindowAspectLock(window, window);
    connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        const bool minimized = state == Qt::WindowMinimized;
        // The state also changes between normal, maximised and full screen; the signal goes out
        // just when the minimized part flips.
        if (minimized == m_minimized) return;
        m_minimized = minimized;
        emit minimizedChanged(minimized);
    });
    return true;
}

bool QuickWindowHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // Closing hides: the process, the tray icon and the window's state stay.
        event->ignore();
        m_window->hide();
        emit closedByUser();
        return true;
    }
    // The application menu's shortcut, taken before any item sees the key.
    if (watched == m_window && event->type() == QEvent::KeyPress && ui::isQuitKey(*static_cast<QKeyEvent *>(event))) {
        emit quitRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

ui::MainWindowState QuickWindowHost::mainWindow() const
{
    if (!m_window) return ui::MainWindowState::None;
    // Tested before the minimized flag, so a window that was hidden while minimized reports
    // Hidden.
    if (!m_window->isVisible()) return ui::MainWindowState::Hidden;
    if (m_window->windowStates() & Qt::WindowMinimized) return ui::MainWindowState::Miniaturised;
    return ui::MainWindowState::Visible;
}

void QuickWindowHost::showMainWindow()
{
    if (!m_window && !create()) return;
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    // Read before show(), so shown is emitted for a window that was hidden or just made, not for
    // one that was visible or only minimized.
    const bool wasVisible = m_window->isVisible();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    if (!wasVisible) emit shown();
}

} // namespace app
