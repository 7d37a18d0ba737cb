#pragma once

#include <vector>

// A client of the X display that owns the screen's tray selection, as X11's older embedded tray
// does (its own file: Xlib's macros clash with Qt's names).
namespace xtray {

class Owner {
public:
    // How the tray goes.
    enum class Going { Released, WindowDestroyed, ClientGone };

    Owner();
    ~Owner();
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;

    // Connected to the display (DISPLAY).
    bool connected() const;
    // Takes the selection with a window of its own (the same one again after the first time);
    // true once the server says it owns it.
    bool take();
    // Tells the clients on the display that the tray is there: the MANAGER message a tray sends
    // to the root window once it owns the selection.
    void announce();
    // The windows the tray has been asked to dock, in order (each request once).
    std::vector<unsigned long> dockRequests();
    // Whether a window still exists on the display.
    bool exists(unsigned long window);
    void go(Going how);

private:
    struct X;
    X *m_x;
};

} // namespace xtray
