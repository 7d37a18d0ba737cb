pragma Singleton
import QtQuick
import Velmora.Ui

// What a bottom sheet hands to the views inside it: its dismiss action and the height of its
// grab handle. Views find the nearest sheet above them; outside any sheet there is no dismiss
// action and the handle height is 0.
QtObject {
    function sheetFor(item) {
        for (let p = item ? item.parent : null; p; p = p.parent) {
            if (p.isBottomSheetPanel === true)
                return p
        }
        return null
    }
    function dismissFor(item) {
        const panel = sheetFor(item)
        return panel ? panel.bottomSheetDismiss : null
    }
    // Closes the sheet around `item`; does nothing outside a sheet.
    function dismiss(item) {
        const action = dismissFor(item)
        if (typeof action === "function")
            action()
    }
    function handleHeightFor(item) {
        const panel = sheetFor(item)
        return panel ? panel.sheetHandleHeight : 0
    }
}
