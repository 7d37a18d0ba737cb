#pragma once

#include <QString>

// Where a test finds the checked-in fixtures and the executables it starts. Both are looked up at
// run time (the fixtures through scripts/with-private-env, the executables beside the test's own),
// so that no absolute path is compiled into a test and a build in another folder reuses the
// compiler cache of this one.
namespace platform::testing {

QString fixturesDir();
QString binDir();

} // namespace platform::testing

#define VELMORA_FIXTURE_PATH(path) (::platform::testing::fixturesDir() + QStringLiteral(path))
#define VELMORA_BIN_PATH(path) (::platform::testing::binDir() + QStringLiteral(path))
