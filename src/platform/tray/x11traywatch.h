#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace platform {

// X11's older tray, an embedded window: whether a window owns the screen's tray selection
// (_NET_SYSTEM_TRAY_S<screen>), followed as its owner comes, changes or goes. The X server tells
// it (the XFixes extension's selection events), on a connection of this object's own; nothing is
// polled. Where the application does not run on X11, or the server lacks the extension, there is
// no such tray. Main thread.
class X11TrayWatch : public QObject {
    Q_OBJECT
public:
    explicit X11TrayWatch(QObject *parent = nullptr);
    ~X11TrayWatch() override;

    bool isPresent() const;

signals:
    // The selection's owner changed: isPresent() may have.
    void changed();

private:
    void read();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
