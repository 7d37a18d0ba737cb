#include "update/archiveinstaller.h"

#include "update/appupdatestate.h"
#include "update/updatepackage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace update {

namespace {

// The name, inside the staging folder, under which the two-rename swap sets the old folder aside.
constexpr auto kAside = ".previous";

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

// Swaps two paths in one step where the file system can; otherwise moves the old one aside, moves
// the new one in and puts the old one back when that fails.
int renameExchange(const QString &staged, const QString &installed)
{
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, enc(staged).constData(), AT_FDCWD, enc(installed).constData(),
                  RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
#else
    return ENOSYS;
#endif
}

using PathStep = ArchiveInstaller::PathStep;

int renamePath(const QString &from, const QString &to, const PathStep &step)
{
    if (step) return step(from, to);
    return ::rename(enc(from).constData(), enc(to).constData()) == 0 ? 0 : errno;
}

bool exchange(const QString &staged, const QString &installed, const PathStep &oneStep, const PathStep &rename)
{
    const int failed = oneStep ? oneStep(staged, installed) : renameExchange(staged, installed);
    if (failed == 0) return true;
    if (failed != EINVAL && failed != ENOSYS) return false;
    // Two renames through a name of the updater's own: beside the staged copy, in the private
    // staging folder, where nothing of the user's can lie. Should something be there all the same,
    // the swap fails and nothing is touched.
    const QString aside = QFileInfo(staged).absolutePath() + QLatin1Char('/') + QLatin1String(kAside);
    struct stat st {};
    if (::lstat(enc(aside).constData(), &st) == 0 || errno != ENOENT) return false;
    if (renamePath(installed, aside, rename) != 0) return false;
    if (renamePath(staged, installed, rename) != 0) {
        renamePath(aside, installed, rename);
        return false;
    }
    // The old copy now sits where the staged one was, as after an exchange; should that rename
    // fail, it stays in the staging folder, which goes as a whole.
    renamePath(aside, staged, rename);
    return true;
}

// Opens a folder for the clean-up, never through a link: a folder that has lost its read or
// search bit gets them back first (changed on the folder itself, not what a link names).
int openOwnFolder(int parent, const char *name)
{
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// Removes `name` in the folder `parent` and everything below it. A link is removed as the link
// it is: nothing it names is changed or deleted. Folders are given the owner's bits, on the open
// folder itself, so that what they hold can go.
void removeTree(int parent, const char *name, int depth = 0)
{
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    // Far deeper than any program folder: the rest is left rather than the stack spent.
    if (depth > 64) return;
    const int fd = openOwnFolder(parent, name);
    if (fd < 0) return;
    ::fchmod(fd, 0700);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names << entry->d_name;
    }
    for (const QByteArray &child : std::as_const(names))
        removeTree(::dirfd(dir), child.constData(), depth + 1);
    ::closedir(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Gives a folder this program made the mode `mode`, never through a link.
bool setFolderMode(const QString &folder, mode_t mode)
{
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

// A write that failed for want of room (on the disk, or in the user's quota) says so; any other
// failure to write is the folder's access.
ArchiveInstaller::Failure writeFailure(int error)
{
    return error == ENOSPC || error == EDQUOT ? ArchiveInstaller::Failure::NoSpace
                                              : ArchiveInstaller::Failure::NoAccess;
}

// The second check, on the unpacked copy: the program is a regular executable file and every link
// stays inside the staged folder.
bool stagedCopyIsSound(const QString &folder)
{
    struct stat st {};
    const QString exe = QDir(folder).filePath(QLatin1String(ArchiveInstaller::kExecutable));
    if (::lstat(enc(exe).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) return false;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink()) continue;
        const QString target = info.canonicalFilePath();
        if (target.isEmpty() || !(target == root || target.startsWith(root + QLatin1Char('/')))) return false;
    }
    return true;
}

} // namespace

ArchiveInstaller::ArchiveInstaller(Options options) : m_options(std::move(options)) {}

QString ArchiveInstaller::stagingFolder() const
{
    const QFileInfo program(m_options.programFolder);
    return program.absoluteDir().filePath(QStringLiteral(".") + program.fileName() + QStringLiteral(".update"));
}

bool ArchiveInstaller::isInstalledProgram() const
{
    return programfolder::check(m_options.programFolder) != programfolder::Verdict::NotInstalled;
}

std::optional<ArchiveInstaller::Failure> ArchiveInstaller::refusal() const
{
    if (m_options.packageManaged) return Failure::PackageManaged;
    switch (programfolder::check(m_options.programFolder)) {
    case programfolder::Verdict::NotInstalled:
        return Failure::NotInstalled;
    case programfolder::Verdict::PackageManaged:
        return Failure::PackageManaged;
    case programfolder::Verdict::ForeignFiles:
        return Failure::ForeignFiles;
    case programfolder::Verdict::Replaceable:
        break;
    }
    const QFileInfo program(m_options.programFolder);
    if (::access(enc(program.absolutePath()).constData(), W_OK | X_OK) != 0 ||
        ::access(enc(program.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
        return Failure::NoAccess;
    return std::nullopt;
}

bool ArchiveInstaller::putBackSetAside() const
{
    // Only a program folder that has lost its place takes it back: after a successful swap the
    // new program holds it, and what lies aside is the old copy, which may go.
    const QString aside = QDir(stagingFolder()).filePath(QLatin1String(kAside));
    struct stat st {};
    if (::lstat(enc(aside).constData(), &st) != 0 || isInstalledProgram()) return true;
    return renamePath(aside, QFileInfo(m_options.programFolder).absoluteFilePath(), m_options.rename) == 0;
}

void ArchiveInstaller::discardStaged()
{
    // A swap that could neither finish nor be undone leaves the old program folder inside the
    // staging folder, the one copy of the program there is: it goes back first, and while it
    // cannot, nothing here is removed.
    if (!putBackSetAside()) return;
    // The staging folder is removed by its name in the program folder's parent: a link left under
    // that name goes as a link, and nothing below the folder is followed out of it.
    const QFileInfo staging(stagingFolder());
    const int parent = ::open(enc(staging.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    removeTree(parent, enc(staging.fileName()).constData());
    ::close(parent);
}

std::optional<ArchiveInstaller::Failure> ArchiveInstaller::stage(const QString &packagePath)
{
    QFile file(packagePath);
    if (!file.open(QIODevice::ReadOnly)) return Failure::CannotOpen;
    if (file.size() <= 0) return Failure::EndedShort;
    const uchar *mapped = file.map(0, file.size());
    if (!mapped) return Failure::CannotOpen;
    const QByteArrayView bytes(reinterpret_cast<const char *>(mapped), file.size());

    // No signature, no unpacking.
    QByteArrayView archive;
    switch (package::verify(bytes, m_options.publicKeys, &archive)) {
    case package::Verdict::Ok:
        break;
    case package::Verdict::BadSignature:
        return Failure::BadSignature;
    case package::Verdict::Unsigned:
        // Every package ends in its signature: without one, the download stopped before the end.
        return Failure::EndedShort;
    case package::Verdict::ForeignSigner:
        return Failure::ForeignSigner;
    }
    const auto entries = readTar(archive);
    if (!entries) return Failure::Damaged;
    const QString top = QLatin1String(kPackageFolder);
    bool hasProgram = false;
    for (const TarEntry &e : *entries) {
        if (e.path != top && !e.path.startsWith(top + QLatin1Char('/'))) return Failure::Damaged;
        if (e.path == top + QLatin1Char('/') + QLatin1String(kExecutable) && e.type == TarEntry::Type::File)
            hasProgram = true;
    }
    if (!hasProgram) return Failure::NoApplication;
    // An old program folder an earlier swap left aside is back before the folder is judged.
    putBackSetAside();
    if (const auto refused = refusal()) return *refused;

    discardStaged();
    const QString staging = stagingFolder();
    if (::mkdir(enc(staging).constData(), 0700) != 0) return writeFailure(errno);
    int error = 0;
    if (!extractTar(*entries, staging, nullptr, m_options.progress, &error, m_options.write)) {
        discardStaged();
        return writeFailure(error);
    }
    const QString staged = QDir(staging).filePath(top);
    if (!stagedCopyIsSound(staged)) {
        discardStaged();
        return Failure::Damaged;
    }
    // The new folder carries the manifest of what it holds, so that it can be updated in turn.
    if (!programfolder::writeManifest(staged, &error)) {
        discardStaged();
        return writeFailure(error);
    }
    return std::nullopt;
}

std::optional<ArchiveInstaller::Failure> ArchiveInstaller::swapIn()
{
    const QString staged = QDir(stagingFolder()).filePath(QLatin1String(kPackageFolder));
    if (!stagedCopyIsSound(staged)) {
        discardStaged();
        return Failure::Damaged;
    }
    if (const auto refused = refusal()) {
        discardStaged();
        return *refused;
    }
    setFolderMode(staged, 0755);
    const QString installed = QFileInfo(m_options.programFolder).absoluteFilePath();
    if (!(m_options.exchange ? m_options.exchange(staged, installed)
                             : exchangeFolders(staged, installed, m_options.renameExchange, m_options.rename))) {
        discardStaged();
        return Failure::SwapFailed;
    }
    // The staged path now holds the old copy.
    discardStaged();
    return std::nullopt;
}

std::optional<QString> ArchiveInstaller::install(const QString &packagePath)
{
    std::optional<Failure> failure = stage(packagePath);
    if (!failure) failure = swapIn();
    if (failure) return text(*failure);
    return std::nullopt;
}

QString ArchiveInstaller::text(Failure failure)
{
    switch (failure) {
    case Failure::CannotOpen:
        return QString::fromUtf8(UpdateText::kCannotOpen);
    case Failure::Damaged:
        return QString::fromUtf8(UpdateText::kDamaged);
    case Failure::NoApplication:
        return QString::fromUtf8(UpdateText::kNoApplication);
    case Failure::BadSignature:
        return QString::fromUtf8(UpdateText::kBadSignature);
    case Failure::ForeignSigner:
        return QString::fromUtf8(UpdateText::kForeignSigner);
    case Failure::EndedShort:
        return QString::fromUtf8(UpdateText::kDownloadShort);
    case Failure::NoAccess:
        return QString::fromUtf8(UpdateText::kNoAccess);
    case Failure::NoSpace:
        return QString::fromUtf8(UpdateText::kNoSpace);
    case Failure::SwapFailed:
        return QString::fromUtf8(UpdateText::kSwapFailed);
    case Failure::NotInstalled:
        return QString::fromUtf8(UpdateText::kNotReplaceable);
    case Failure::PackageManaged:
        return QString::fromUtf8(UpdateText::kPackageManaged);
    case Failure::ForeignFiles:
        return QString::fromUtf8(UpdateText::kForeignFiles);
    }
    return QString::fromUtf8(UpdateText::kSwapFailed);
}

bool ArchiveInstaller::exchangeFolders(const QString &staged, const QString &installed, const PathStep &renameExchange,
                                       const PathStep &rename)
{
    return exchange(staged, installed, renameExchange, rename);
}

QString ArchiveInstaller::relaunchProgram(const QString &programFolder)
{
    return QDir(programFolder).filePath(QLatin1String(kExecutable));
}

QStringList ArchiveInstaller::relaunchArguments(qint64 pid)
{
    return {QStringLiteral("--after-update"), QString::number(pid)};
}

} // namespace update
