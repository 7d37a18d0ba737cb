#pragma once

#include <QObject>

#include <functional>

class QAccessibleEvent;

namespace ui {

// The process's accessibility events on their way to a screen reader. Rules added here hold back
// the events a reader must not hear (a window's activation while another program's window in it
// takes the keyboard, a control's new name while it is off the tree); every other event goes on
// to the handler installed before (the payment program's focus filter) or to the bridge.
namespace accessibleevents {

// True for an event to hold back.
using Rule = std::function<bool(QAccessibleEvent &event)>;

// Adds `rule` for as long as `owner` lives.
void holdBackWhen(QObject *owner, Rule rule);

// Hands `event` to the accessibility bridge itself, past every handler (for a handler that is
// the first installed).
void toBridge(QAccessibleEvent *event);

} // namespace accessibleevents

} // namespace ui
