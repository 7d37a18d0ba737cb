#pragma once

#include "update/programfolder.h"
#include "update/updatepackage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace update {

// Replaces the installed program folder with the one inside a signed update package, and restarts
// the program. The folder is replaced only by this user's own rights: no privileged helper.
//
// Layout: the program folder holds the client alone, "bin/velmora" and the manifest
// ".velmora-program" of what was installed (see programfolder.h; a build tree has no manifest and
// is never replaced). A folder holding anything else, or one the package manager owns, is refused
// before anything is unpacked. The package holds the new folder as "Velmora/" at its top.
//
// Steps: read the package, check its signature against the pinned keys before anything is
// unpacked, unpack it into a private staging folder next to the program folder, check the staged
// program again, then swap the two folders by rename. The old copy stays in place until the new
// one is; on any failure the old program is where it was. Should a swap by two renames fail after
// the old folder was moved aside, and moving it back fail too, it stays aside in the staging
// folder, which is then never removed: the next clean-up or update puts it back first. Runs on a
// worker thread; every call is independent.
class ArchiveInstaller {
public:
    // A step on two paths, in place of a system call: 0, or the errno value it failed with.
    using PathStep = std::function<int(const QString &, const QString &)>;

    enum class Failure {
        CannotOpen,     // the package cannot be read
        Damaged,        // a malformed or unsafe archive, or a staged copy that fails the second check
        NoApplication,  // no "Velmora/bin/velmora" in the archive
        BadSignature,   // signed by a pinned key, but the signature does not match
        ForeignSigner,  // signed by a key this build does not trust
        EndedShort,     // empty, or without the signature that ends every package: the download broke off
        NoAccess,       // the program folder cannot be replaced by this user
        NoSpace,        // the disk (or the user's quota) had no room for the unpacked program
        NotInstalled,   // not an installed program folder (a build tree): never replaced
        PackageManaged, // the package manager owns the program folder, or this build never updates itself
        ForeignFiles,   // the program folder holds files the install did not lay down
        SwapFailed,     // the swap itself failed; the old program is in place, or kept aside (above)
    };

    struct Options {
        QString programFolder;
        QList<QByteArray> publicKeys;
        // Hears the fraction of the unpacking done.
        std::function<void(double)> progress;
        // Swaps the staged folder (first) with the program folder (second); exchangeFolders()
        // when empty.
        std::function<bool(const QString &, const QString &)> exchange;
        // Stands in for the one-step exchange of exchangeFolders(): 0, or the errno value it failed
        // with (EINVAL where the file system cannot swap in one step).
        PathStep renameExchange;
        // Stands in for rename(2) in the swap by two renames: 0, or the errno value it failed with.
        PathStep rename;
        // Stands in for the writes of the unpacked files' bytes (see extractTar()).
        WriteStep write;
        // A distribution's package: the package manager updates it, this program never does.
        bool packageManaged = false;
    };

    static inline constexpr auto kMarker = programfolder::kManifest;
    static inline constexpr auto kPackageFolder = "Velmora";
    static inline constexpr auto kExecutable = programfolder::kExecutable;

    explicit ArchiveInstaller(Options options);

    // Checks and unpacks into the staging folder; none on success.
    std::optional<Failure> stage(const QString &packagePath);
    // Swaps the staged folder in; none on success.
    std::optional<Failure> swapIn();
    // Both; none on success, otherwise the user's text of the failure.
    std::optional<QString> install(const QString &packagePath);
    // Removes what staging left behind; an old program folder kept aside goes back in place first,
    // and nothing is removed while it cannot.
    void discardStaged();

    bool isInstalledProgram() const;
    // Why the program folder cannot take an update, none when it can: checked before anything is
    // unpacked and again right before the swap.
    std::optional<Failure> refusal() const;
    QString stagingFolder() const;
    static QString text(Failure failure);

    // The program to start after the swap and its arguments: the new program waits for this
    // process to end before it takes over. Started without a shell.
    static QString relaunchProgram(const QString &programFolder);
    // Swaps two folders by rename: in one step where the file system can (`renameExchange` in
    // place of renameat2(RENAME_EXCHANGE) when given), otherwise through a name of its own beside
    // the staged one (`rename` in place of rename(2) when given), putting the old folder back when
    // the second rename fails.
    static bool exchangeFolders(const QString &staged, const QString &installed, const PathStep &renameExchange = {},
                                const PathStep &rename = {});
    static QStringList relaunchArguments(qint64 pid);

private:
    // Puts an old program folder that a failed swap left in the staging folder back in its place
    // while that place holds no program; false when one lies there and could not go back.
    bool putBackSetAside() const;

    Options m_options;
};

} // namespace update
