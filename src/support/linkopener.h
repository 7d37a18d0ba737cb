#pragma once

#include <QUrl>

namespace support {

// Opens a link from a chat message or an FAQ answer with the user's default application. Only
// web and mail addresses are opened; the address goes to the desktop's opener as one argument,
// never through a shell. Returns whether the link was handed on.
bool openExternalLink(const QUrl &url);

bool isOpenableLink(const QUrl &url);

} // namespace support
