#pragma once

#include <QColor>
#include <QStringView>

namespace ui {

// A colour from a hexadecimal text such as "#1C1C1E", "1C1C1E", "F80" or "80FF0000" (alpha
// first). Characters that are neither letters nor digits are trimmed from both ends; reading
// stops at the first non-hexadecimal character (an optional 0x prefix is accepted), and the
// number of remaining characters decides the form: 3 (RGB, each digit doubled), 6 (RRGGBB) or
// 8 (AARRGGBB). Any other length gives the nearly invisible (1, 1, 0, alpha 1) on the 0-255
// scale. It never fails.
QColor colorFromHex(QStringView text);

} // namespace ui
