#pragma once

#include <QUrl>

namespace support {

// Opens a link from a chat message or an FAQ answer through the kit's link opener (its scheme
// allow-list, the desktop's handler, never a shell), as it is written: a plain-http address stays
// http, and the browser decides about it.
bool openExternalLink(const QUrl &url);

} // namespace support
