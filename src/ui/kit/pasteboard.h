#pragma once

#include <QString>

#include <optional>

namespace ui::pasteboard {

// The system clipboard's plain text; none when it holds no text.
std::optional<QString> string();
// Empties the clipboard, then puts `text` on it as plain text; none leaves it empty.
void setString(const std::optional<QString> &text);

} // namespace ui::pasteboard
