/*
 * Hands a link to the kit's shared opener and returns its answer.
 */
#include "support/linkopener.h"

#include "ui/kit/linkopener.h"

namespace support {

bool openExternalLink(const QUrl &url)
{
    return ui::LinkOpener::shared().openAsWritten(url);
}

} // namespace support
