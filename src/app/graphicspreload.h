#pragma once

// Loads the OpenGL driver on a thread of its own while the application wires its subsystems.
//
// The main window's first scene needs the driver, and loading it is the longest single step of a
// start: Mesa's software renderer brings a whole compiler (LLVM) whose relocation and start-up
// alone take 80-100 ms. Nothing in the wiring needs it, so it can load beside it; when the window
// is made, the driver is there. Only the X11 platform with the OpenGL scene graph is covered: the
// thread asks the display's GLX for its extensions, which loads the driver for the display Qt
// draws with (Mesa allows one display to be set up from two threads at once).
#include <thread>

namespace app {

class GraphicsDriverPreload {
public:
    // Starts the loading if the window will draw with OpenGL on X11; needs the application object.
    GraphicsDriverPreload();
    // Waits for the loading to end: the display connection must outlive it.
    ~GraphicsDriverPreload();

    GraphicsDriverPreload(const GraphicsDriverPreload &) = delete;
    GraphicsDriverPreload &operator=(const GraphicsDriverPreload &) = delete;

    bool started() const { return m_thread.joinable(); }
    // Waits until the driver has been loaded (or the loading failed).
    void wait();

private:
    std::thread m_thread;
};

} // namespace app
