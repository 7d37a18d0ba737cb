#include "testing/testpaths.h"

#include <QFileInfo>
#include <QtGlobal>

namespace platform::testing {

QString fixturesDir()
{
    const QString dir = qEnvironmentVariable("VELMORA_FIXTURES_DIR");
    if (dir.isEmpty()) qFatal("VELMORA_FIXTURES_DIR is not set: run the test through scripts/with-private-env");
    return dir;
}

QString binDir()
{
    // Every test and every executable a test starts lands in the build's bin/ folder.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace platform::testing
