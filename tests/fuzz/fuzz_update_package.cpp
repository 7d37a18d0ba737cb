// Update packages and their tar archives as they arrive from the update server: the reader keeps
// its promises about every member it accepts, and the feed reader takes any bytes.

#include "fuzzinput.h"
#include "update/feedupdater.h"
#include "update/updatepackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    update::package::verify(bytes, {QByteArray(32, '\x01')});
    if (const auto entries = update::readTar(bytes)) {
        for (const update::TarEntry &e : *entries) {
            fuzz::check(!e.path.isEmpty() && !e.path.startsWith(QLatin1Char('/')), "a relative path", bytes);
            fuzz::check(!e.path.split(QLatin1Char('/')).contains(QStringLiteral("..")), "no parent step", bytes);
            fuzz::check(!e.linkTarget.startsWith(QLatin1Char('/')), "no absolute link", bytes);
        }
        // What was read writes back to an archive that reads the same (names that fit the
        // header's own field; longer ones came through its prefix field, which the writer skips).
        bool shortNames = true;
        for (const update::TarEntry &e : *entries)
            shortNames = shortNames && e.path.toUtf8().size() < 100 && e.linkTarget.toUtf8().size() < 100;
        if (shortNames) {
            const auto again = update::readTar(update::writeTar(*entries));
            fuzz::check(again && again->size() == entries->size(), "the archive reads back", bytes);
        }
    }
    update::FeedUpdater::parseFeed(bytes);
    return 0;
}
