#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

// A row of a list that is one control as a whole (a settings row with its title, value and
// switch). A screen reader is shown the row alone, named and described by its `Accessible`
// properties and pressed or toggled through them; and unlike a plain item, a disabled row tells
// the screen reader it is disabled (and takes no press from it), and says so when that changes.
class ControlRow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ControlRow(QQuickItem *parent = nullptr);
};

// Shows `control` (a ControlRow, or the kit's button) on the accessibility tree as a row is shown:
// one node, named by its `Accessible` properties, disabled while it is not enabled (its own
// `enabled` or a parent's), checkable when its role is a check box or its `Accessible.checkable`
// says so; a change of `enabled` is announced. Called from the control's constructor.
void showAsOneControl(QQuickItem *control);

// Shows Qt Quick's own controls (a switch, a text field, a text area) disabled on the
// accessibility tree while they are not enabled, and announces the change; once per process.
void showEnabledStateOfControls();

} // namespace ui
