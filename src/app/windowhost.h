#pragma once

#include "ui/overlay/overlaycenter.h"

namespace app {

// Finds and brings forward the one main window. The running application implements it over its
// Qt Quick window; tests record the calls. Main thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // The main window's presence: none, hidden, miniaturised or visible.
    virtual ui::MainWindowState mainWindow() const = 0;
    // Restores a miniaturised window, shows a hidden one, raises and activates it; makes the
    // window when there is none yet.
    virtual void showMainWindow() = 0;
};

} // namespace app
