/*
 * Reads and replaces the clipboard's plain text through Qt, with an empty optional standing for no
 * text.
 */
#include "pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ui::pasteboard {

std::optional<QString> string()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
    // A missing clipboard and missing data end the same way as data without text.
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

void setString(const std::optional<QString> &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    if (text) clipboard->setText(*text);
}

} // namespace ui::pasteboard
