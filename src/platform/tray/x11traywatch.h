#pragma once

#include <QObject>

#include <memory>

namespace platform {

// X11's older tray, an embedded window: whether a window owns the screen's tray selection
// (_NET_SYSTEM_TRAY_S<screen>), followed as its owner comes, changes or goes. The X server tells
// it (the XFixes extension's selection events) on the application's own connection, among Qt's
// events; nothing is polled. While it watches, a tray's own announcement that it came (MANAGER)
// does not reach Qt, whose embedded icon would dock anew at it: the icon's owner shows it anew as
// the selection changes (QtTray), and it is docked once. Where the application does not run on
// X11, or the server lacks the extension, there is no such tray. Main thread.
class X11TrayWatch : public QObject {
    Q_OBJECT
public:
    explicit X11TrayWatch(QObject *parent = nullptr);
    ~X11TrayWatch() override;

    // Whether the selection had an owner at the last look (at the start, and as each change came).
    bool isPresent() const;

signals:
    // The selection has another owner, or none now: isPresent() may have changed.
    void changed();

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};

} // namespace platform
