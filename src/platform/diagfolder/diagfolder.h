#pragma once

#include <QString>

#include <optional>

namespace platform {

// The folder "diag" of the application group container, where the tunnel extension keeps its own
// diagnostic files. Absent when the group container is not available. The folder itself may not
// exist yet: the extension creates it.
std::optional<QString> tunnelDiagFolder();

} // namespace platform
