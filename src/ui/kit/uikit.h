#pragma once

class QQmlEngine;

namespace ui {

// Sets Inter as the application font (from the system, or from its Debian folder when
// fontconfig does not list it). Call once after the application object exists.
void installFont();

// What an engine needs to show the kit's views: the import path of the application's QML modules
// and the symbol image provider. The kit's QML module
// itself comes in with Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin) in the executable.
void installKit(QQmlEngine &engine);

} // namespace ui
