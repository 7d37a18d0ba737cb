/*
 * Stands in for the system tray in tests: what the code under test sets is kept in public fields
 * to be checked, and openMenu() plays the user opening the menu.
 */
#pragma once

#include "platform/tray/tray.h"

namespace platform {

class FakeTray final : public Tray {
    Q_OBJECT
public:
    bool available = true;
    QIcon icon;
    QString toolTip;
    QList<TrayMenuItem> items;
    bool shown = false;

    bool isAvailable() const override { return available; }
    void setIcon(const QIcon &i) override { icon = i; }
    void setToolTip(const QString &text) override { toolTip = text; }
    void setMenu(const QList<TrayMenuItem> &list) override { items = list; }
    void show() override { shown = true; }
    void openMenu() { emit menuAboutToShow(); }
};

} // namespace platform
