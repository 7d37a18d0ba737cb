#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace ui {

// Opens links that come from the service or the screens in the desktop's handler, never through
// a shell. Only the schemes on the allow-list pass (https, and mailto and tg where screens use
// them); anything else is refused and reported as not opened.
class LinkOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using Handler = std::function<bool(const QUrl &)>;

    // No default constructor: QML must take the shared instance from create().
    explicit LinkOpener(QObject *parent);
    static LinkOpener &shared();
    static LinkOpener *create(QQmlEngine *, QJSEngine *);

    static bool isAllowed(const QUrl &url);
    // Whether a link can be opened: web links always; other allowed schemes when the desktop
    // has a handler for them.
    Q_INVOKABLE bool canOpen(const QUrl &url) const;
    // Opens an allowed link; false when it is refused or the desktop could not open it.
    Q_INVOKABLE bool open(const QUrl &url);

    // Tests replace the desktop with a recorder.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

signals:
    void refused(const QUrl &url);

private:
    Handler m_handler;
};

} // namespace ui
