#pragma once

#include "app/windowhost.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QQmlComponent;
class QQmlEngine;

namespace app {

class WindowAspectLock;

// The main window over Qt Quick: made from `source` on first need, hidden (not destroyed) when the
// user closes it, and brought back by showMainWindow(). Its Quit shortcut asks the application to
// end (quitRequested). Main thread.
class QuickWindowHost : public QObject, public WindowHost {
    Q_OBJECT
public:
    QuickWindowHost(QQmlEngine &engine, QUrl source, QVariantMap initialProperties, QObject *parent = nullptr);
    ~QuickWindowHost() override;

    ui::MainWindowState mainWindow() const override;
    void showMainWindow() override;
    QQuickWindow *window() const { return m_window; }
    // Starts loading the window's QML (its file, imports and types, on the QML engine's loader
    // thread) so that create() finds it loaded; the window is not made.
    void prepare();
    // Makes the window without showing it; false when the QML failed to load.
    bool create();
    // Sets a property the window is made with; only before it is made.
    void setInitialProperty(const QString &name, const QVariant &value);
    // Sets a property of the window: the one it is made with and, once it is made, its own.
    void setWindowProperty(const QString &name, const QVariant &value);
    // Destroys the window and its views; the application's objects they show must outlive it.
    void destroyWindow();

signals:
    // The close button hid the window.
    void closedByUser();
    void minimizedChanged(bool minimized);
    // The window came on screen.
    void shown();
    // The user pressed the application's Quit shortcut (Ctrl+Q) in the window.
    void quitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QQmlEngine &m_engine;
    QUrl m_source;
    QVariantMap m_initial;
    QPointer<QQuickWindow> m_window;
    // The load prepare() started, until the window is made.
    QQmlComponent *m_prepared = nullptr;
    WindowAspectLock *m_aspect = nullptr;
    bool m_minimized = false;
};

} // namespace app
