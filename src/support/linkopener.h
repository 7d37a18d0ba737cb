#pragma once

#include <QUrl>

namespace support {

// Opens a link from a chat message or an FAQ answer through the kit's link opener (its scheme
// allow-list, the desktop's handler, never a shell). A plain-http address is opened as https.
bool openExternalLink(const QUrl &url);

} // namespace support
