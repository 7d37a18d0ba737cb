#pragma once

#include <QString>
#include <QStringList>

namespace update {

// The folder that holds the installed client alone, the one unit an update replaces as a whole:
//
//   <folder>/bin/velmora          the program (the launcher on the user's path links to it)
//   <folder>/.velmora-program     the manifest: every file and link the install laid down, one
//                                 path relative to the folder a line
//
// `cmake --install` puts it at <prefix>/lib/velmora; an update writes the manifest of the folder it
// unpacked. A folder holding anything its manifest does not name (another program's files, the
// user's data) is not the client's alone and is never replaced; neither is one under /usr, which
// belongs to the system's package manager.
namespace programfolder {

inline constexpr auto kManifest = ".velmora-program";
inline constexpr auto kExecutable = "bin/velmora";

enum class Verdict {
    Replaceable,
    NotInstalled,   // no program or no manifest: a build tree, never replaced
    PackageManaged, // under /usr: the package manager updates it
    ForeignFiles,   // holds something the install did not lay down
};

// `foreign`, when given, receives the paths (relative to the folder) that the manifest does not
// name.
Verdict check(const QString &folder, QStringList *foreign = nullptr);

// True for a folder in the system's own tree (/usr, /usr/local and what links there).
bool isPackageManaged(const QString &folder);

// Writes the manifest of everything now in `folder`: used on a folder this program has just
// unpacked, which holds nothing else. On a failure `error`, when given, holds the errno value the
// system gave.
bool writeManifest(const QString &folder, int *error = nullptr);

} // namespace programfolder
} // namespace update
