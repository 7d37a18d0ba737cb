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

} // namespace ui
