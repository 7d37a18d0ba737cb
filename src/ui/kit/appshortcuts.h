#pragma once

class QKeyEvent;

namespace ui {

// Whether `key` is the application's Quit shortcut, Ctrl+Q as the tray menu shows it, whatever
// key scheme the platform theme has (some bind no Quit key at all). The client's window takes it
// before any item sees the key, and the payment program, whose window lies in the client's, hands
// it on to the client.
bool isQuitKey(const QKeyEvent &key);

} // namespace ui
