#include "packagefixture.h"

#include "update/appupdatestate.h"
#include "update/programfolder.h"

#include <QDirIterator>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using update::ArchiveInstaller;
namespace text = update::UpdateText;

namespace {

// While it lives, this thread works on files as their owner does, not as root: root deletes from
// a folder without its write bit and opens one without its read bit, so a clean-up that forgets
// to give the bits back only fails for an ordinary user. Capabilities belong to each thread, and
// the permitted set is kept, so the end puts the effective set back. Does nothing for an
// ordinary user.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~AsOrdinaryUser()
    {
        if (m_dropped) ::syscall(SYS_capset, &m_header, m_saved);
    }
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;
    // Whether root's way round the permission bits is set aside (or was never there).
    bool ok() const { return m_dropped || ::geteuid() != 0; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// Gives every folder under `root` its owner's bits back, so that a test that failed leaves
// nothing its temporary folder cannot remove.
void restoreOwnerBits(const QString &root)
{
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink()) return;
    ::chmod(QFile::encodeName(root).constData(), 0700);
    const QStringList children = QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &child : children)
        restoreOwnerBits(root + "/" + child);
}

// rename(2) as the installer's stand-in step: 0, or the errno value it failed with.
int renamePath(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

bool writeFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    return ::close(fd) == 0 && ok;
}

// Runs `body` in a child process over a tmpfs of its own mounted at `mountPoint` with `options`:
// the child enters a user and a mount namespace of its own (as root there, the ordinary user
// outside), so that no privilege is needed and the mount ends with the child. Returns the lines
// `body` gave, or none where the system offers no such namespace or file system.
std::optional<QStringList> onSmallFileSystem(const QString &mountPoint, const QByteArray &options,
                                             const std::function<QStringList()> &body)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const QByteArray where = QFile::encodeName(mountPoint);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(out[0]);
        constexpr int kUnavailable = 77;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kUnavailable);
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            ::_exit(kUnavailable);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("velmora-test", where.constData(), "tmpfs", 0, options.constData()) != 0)
            ::_exit(kUnavailable);
        const QByteArray lines = body().join('\n').toUtf8();
        const bool sent = ::write(out[1], lines.constData(), size_t(lines.size())) == lines.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    QByteArray got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buffer, n);
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
    return QString::fromUtf8(got).split('\n');
}

} // namespace

class TestInstaller : public QObject {
    Q_OBJECT
    SigningKey m_key = SigningKey::make();
    SigningKey m_other = SigningKey::make();

private slots:
    void goodPackageReplacesTheProgram()
    {
        InstallFolder folder;
        const QString pkg = folder.package(signedPackage(releaseTar("new"), m_key));
        ArchiveInstaller installer(folder.options({m_other.publicKey, m_key.publicKey}));
        QCOMPARE(installer.install(pkg), std::nullopt);
        QCOMPARE(folder.programBytes(), QByteArray("new"));
        QVERIFY(QFileInfo(folder.program + "/bin/velmora").isExecutable());
        QCOMPARE(QFileInfo(folder.program + "/bin/current").symLinkTarget(),
                 QFileInfo(folder.program + "/bin/velmora").canonicalFilePath());
        // The new folder can be updated in turn, and nothing is left next to it.
        QVERIFY(QFile::exists(folder.program + "/" + ArchiveInstaller::kMarker));
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));
        QCOMPARE(QDir(folder.tmp.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velmora"});
    }

    // Every refusal leaves the installed program as it was and removes the staging folder.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("expected");
        const SigningKey key = m_key;
        auto sign = [key](const QByteArray &tar) { return signedPackage(tar, key); };
        const QByteArray good = sign(releaseTar("new"));
        static const QByteArray evil = "evil";

        QByteArray flipped = good;
        flipped[600] = char(flipped[600] ^ 1);
        QTest::newRow("changed after signing") << flipped << QString(text::kBadSignature);
        // A package without its closing signature, or none at all, is a download that broke off.
        QTest::newRow("unsigned") << releaseTar("new") << QString(text::kDownloadShort);
        QTest::newRow("cut download") << good.left(good.size() - 1000) << QString(text::kDownloadShort);
        QTest::newRow("cut in the signature") << good.left(good.size() - 10) << QString(text::kDownloadShort);
        QTest::newRow("signed by an unknown key")
            << signedPackage(releaseTar("new"), m_other) << QString(text::kForeignSigner);
        QTest::newRow("empty file") << QByteArray() << QString(text::kDownloadShort);
        QTest::newRow("not a tar") << sign(QByteArray(2048, 'x')) << QString(text::kDamaged);
        QTest::newRow("truncated tar") << sign(releaseTar("new").left(700)) << QString(text::kDamaged);
        QTest::newRow("absolute path") << sign(releaseTar("new", {tarFile("/tmp/velmora-evil", evil)}))
                                       << QString(text::kDamaged);
        QTest::newRow("dot-dot") << sign(releaseTar("new", {tarFile("Velmora/../../evil", evil)}))
                                 << QString(text::kDamaged);
        QTest::newRow("absolute link") << sign(releaseTar("new", {tarLink("Velmora/etc", "/etc")}))
                                       << QString(text::kDamaged);
        QTest::newRow("link leaving the folder")
            << sign(releaseTar("new", {tarLink("Velmora/up", "../../..")})) << QString(text::kDamaged);
        QTest::newRow("file below a link")
            << sign(releaseTar("new", {tarLink("Velmora/lib", "share"), tarFile("Velmora/lib/x", evil)}))
            << QString(text::kDamaged);
        QTest::newRow("member outside the program folder")
            << sign(releaseTar("new", {tarFile("Other/x", evil)})) << QString(text::kDamaged);
        // Beside the program folder, under a name that merely starts like it.
        QTest::newRow("member in a sibling folder")
            << sign(releaseTar("new", {tarFile("Velmora-x/x", evil)})) << QString(text::kDamaged);
        // The manifest holds one name a line: a name that cannot be one line (or holds any other
        // control character) is never unpacked, or the next update would find a file it does not name.
        QTest::newRow("line break in a name")
            << sign(releaseTar("new", {tarFile("Velmora/share/notes\nbin", evil)})) << QString(text::kDamaged);
        QTest::newRow("carriage return in a folder's name")
            << sign(releaseTar("new", {tarDir("Velmora/share\r"), tarFile("Velmora/share\r/x", evil)}))
            << QString(text::kDamaged);
        QTest::newRow("tab in a link's name")
            << sign(releaseTar("new", {tarLink("Velmora/bin/cur\trent", "velmora")})) << QString(text::kDamaged);
        QTest::newRow("escape in a name")
            << sign(releaseTar("new", {tarFile("Velmora/\x1b[2Jx", evil)})) << QString(text::kDamaged);
        QTest::newRow("delete in a name")
            << sign(releaseTar("new", {tarFile("Velmora/a\x7f", evil)})) << QString(text::kDamaged);
        QTest::newRow("next-line control in a name")
            << sign(releaseTar("new", {tarFile(QString("Velmora/a") + QChar(0x85) + "b", evil)}))
            << QString(text::kDamaged);
        QTest::newRow("no program") << sign(update::writeTar({tarDir("Velmora"), tarFile("Velmora/readme", evil)}))
                                    << QString(text::kNoApplication);
        QTest::newRow("program is a link")
            << sign(update::writeTar(
                   {tarDir("Velmora"), tarFile("Velmora/real", evil, 0755), tarLink("Velmora/bin/velmora", "../real")}))
            << QString(text::kNoApplication);
    }
    // The archive reader's own promise, before anything is unpacked: a link that stays inside on
    // its own but climbs out through another link is refused, in either order of the two.
    void readerFollowsLinkChains_data()
    {
        QTest::addColumn<QList<update::TarEntry>>("links");
        QTest::addColumn<bool>("refused");
        const auto up = tarLink("lib/up", "..");
        QTest::newRow("through a link to the root") << QList{up, tarLink("lib/esc", "up/../..")} << true;
        QTest::newRow("deeper") << QList{up, tarLink("lib/esc", "up/../../..")} << true;
        QTest::newRow("link named later") << QList{tarLink("lib/esc", "up/.."), up} << true;
        QTest::newRow("chain of three") << QList{tarLink("a/b", "../c"), tarLink("c", "d/.."), tarLink("d", ".."),
                                                 tarLink("a/x", "b/..")}
                                        << true;
        QTest::newRow("loop") << QList{tarLink("p", "q"), tarLink("q", "p")} << true;
        QTest::newRow("chain that stays inside") << QList{up, tarLink("lib/share", "up/share")} << false;
        QTest::newRow("plain link inside") << QList{tarLink("lib/cur", "../share/x")} << false;
    }
    void readerFollowsLinkChains()
    {
        QFETCH(QList<update::TarEntry>, links);
        QFETCH(bool, refused);
        QList<update::TarEntry> entries{tarDir("lib"), tarDir("share")};
        entries += links;
        QString why;
        const auto read = update::readTar(update::writeTar(entries), &why);
        QCOMPARE(!read, refused);
        if (refused) QVERIFY2(why.startsWith(QStringLiteral("link leaves the folder")), qPrintable(why));
    }

    void refusals()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, expected);
        InstallFolder folder;
        ArchiveInstaller installer(folder.options({m_key.publicKey}));
        QCOMPARE(installer.install(folder.package(package)), std::optional<QString>(expected));
        QCOMPARE(folder.programBytes(), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));
        QVERIFY(!QFileInfo::exists("/tmp/velmora-evil"));
        QVERIFY(!QFileInfo::exists(folder.tmp.filePath("evil")));
    }

    void missingPackageCannotBeOpened()
    {
        InstallFolder folder;
        ArchiveInstaller installer(folder.options({m_key.publicKey}));
        QCOMPARE(installer.install(folder.tmp.filePath("absent")), std::optional<QString>(text::kCannotOpen));
    }

    void folderWithoutWriteAccessIsLeftAlone()
    {
        if (::geteuid() == 0) QSKIP("root writes everywhere");
        InstallFolder folder;
        const QString pkg = folder.package(signedPackage(releaseTar("new"), m_key));
        const QString opt = folder.tmp.filePath("opt");
        ::chmod(QFile::encodeName(opt).constData(), 0555);
        ArchiveInstaller installer(folder.options({m_key.publicKey}));
        const auto result = installer.install(pkg);
        ::chmod(QFile::encodeName(opt).constData(), 0755);
        QCOMPARE(result, std::optional<QString>(text::kNoAccess));
        QCOMPARE(folder.programBytes(), QByteArray("old"));
    }

    void fullDiskIsNamed_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("room");
        QTest::addColumn<QString>("expected");
        // The package's files are the program (3 bytes) and the release notes (13 bytes).
        QTest::newRow("full from the start") << ENOSPC << 0 << text::kNoSpace;
        QTest::newRow("full in the second file") << ENOSPC << 5 << text::kNoSpace;
        QTest::newRow("quota used up") << EDQUOT << 2 << text::kNoSpace;
        QTest::newRow("writes refused") << EACCES << 0 << text::kNoAccess;
    }

    // A disk that fills up while the update is unpacked: the user is told that there is no room
    // (not sent to fix the folder's rights), the old program stays, and nothing of the unpacked
    // copy is left to take up the room.
    void fullDiskIsNamed()
    {
        QFETCH(int, error);
        QFETCH(int, room);
        QFETCH(QString, expected);
        InstallFolder folder;
        const QString pkg = folder.package(signedPackage(releaseTar("new"), m_key));
        ArchiveInstaller::Options options = folder.options({m_key.publicKey});
        // A disk with `room` bytes left: what fits is written, then the write fails.
        qint64 left = room;
        options.write = [&left, error](int fd, QByteArrayView data) {
            const qsizetype fits = std::min<qsizetype>(left, data.size());
            if (fits > 0 && ::write(fd, data.data(), size_t(fits)) != fits) return EIO;
            left -= fits;
            return fits < data.size() ? error : 0;
        };
        ArchiveInstaller installer(options);
        QCOMPARE(installer.install(pkg), std::optional<QString>(expected));
        QCOMPARE(folder.programBytes(), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));
        QCOMPARE(QDir(folder.tmp.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velmora"});
    }

    void smallFileSystemIsNamed_data()
    {
        QTest::addColumn<QByteArray>("mountOptions");
        // The installed folder takes the file system's root, "opt", "Velmora", "bin", the program
        // and the manifest: six inodes, a page of data each for the two files.
        QTest::newRow("no room for the files") << QByteArray("size=64k");
        QTest::newRow("no inode for the staging folder") << QByteArray("nr_inodes=6");
        // Then the staging folder, the package's "Velmora" and "bin".
        QTest::newRow("no inode for the unpacked folders") << QByteArray("nr_inodes=7");
        QTest::newRow("no inode for the unpacked files") << QByteArray("nr_inodes=9");
        // All of the package is unpacked (seven more); the manifest written last finds none.
        QTest::newRow("no inode for the new manifest") << QByteArray("nr_inodes=13");
    }

    // The same on a real file system that runs out: a small one mounted for the test alone (in a
    // child process with namespaces of its own, so that no privilege is needed and nothing stays
    // mounted), on which the update does not fit.
    void smallFileSystemIsNamed()
    {
        QFETCH(QByteArray, mountOptions);
        QTemporaryDir tmp;
        const QString disk = tmp.filePath("disk");
        QVERIFY(QDir().mkpath(disk));
        const QByteArray big(256 * 1024, 'v');
        const QString pkg = tmp.filePath("pkg.update");
        InstallFolder::write(pkg, signedPackage(releaseTar(big), m_key));
        const QByteArray key = m_key.publicKey;
        const auto seen = onSmallFileSystem(disk, mountOptions, [&disk, &pkg, key] {
            const QString program = disk + "/opt/Velmora";
            InstallFolder::write(program + "/bin/velmora", "old", 0755);
            InstallFolder::write(program + "/" + ArchiveInstaller::kMarker, "bin/velmora\n");
            ArchiveInstaller::Options options;
            options.programFolder = program;
            options.publicKeys = {key};
            ArchiveInstaller installer(options);
            const std::optional<QString> result = installer.install(pkg);
            return QStringList{
                result.value_or("(installed)"), QString::fromUtf8(InstallFolder::read(program + "/bin/velmora")),
                QDir(disk + "/opt").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ')};
        });
        if (!seen) QSKIP("this system mounts no file system for an ordinary process");
        QCOMPARE(*seen, (QStringList{text::kNoSpace, "old", "Velmora"}));
    }

    void buildTreeIsNeverReplaced()
    {
        InstallFolder folder;
        QFile::remove(folder.program + "/" + ArchiveInstaller::kMarker);
        ArchiveInstaller installer(folder.options({m_key.publicKey}));
        QVERIFY(!installer.isInstalledProgram());
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("new"), m_key))),
                 std::optional<QString>(text::kNotReplaceable));
        QCOMPARE(folder.programBytes(), QByteArray("old"));
    }

    // A folder that holds anything besides what its manifest names (another program's files, the
    // user's data) is not the client's alone: the update is refused and everything stays as it was.
    void foldersHoldingMoreAreRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("manifest");
        // What else the folder holds, relative to it; a trailing slash makes an empty folder.
        QTest::addColumn<QStringList>("others");
        QTest::newRow("prefix holding other programs")
            << "usr-local" << QByteArray("bin/velmora\n")
            << QStringList{"bin/othertool", "lib/libother.so.1", "share/applications/other.desktop"};
        // An earlier install made the whole prefix its folder, with an empty marker at its root.
        QTest::newRow("user prefix with the user's data")
            << "home/.local" << QByteArray()
            << QStringList{"share/keyrings/login.keyring", "share/recently-used.xbel", "lib/python3/site.py"};
        QTest::newRow("a note inside the client's own folder")
            << "opt/Velmora" << QByteArray("bin/velmora\n") << QStringList{"bin/notes.txt"};
        QTest::newRow("an empty folder of the user's")
            << "opt/Velmora" << QByteArray("bin/velmora\n") << QStringList{"saved/"};
        QTest::newRow("manifest naming paths outside the folder")
            << "opt/Velmora" << QByteArray("bin/velmora\n../x\n/etc/passwd\n") << QStringList{"x"};
    }
    void foldersHoldingMoreAreRefused()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, manifest);
        QFETCH(QStringList, others);
        InstallFolder tree(folder, manifest);
        for (const QString &other : others) {
            if (other.endsWith('/'))
                QDir().mkpath(tree.program + "/" + other);
            else
                InstallFolder::write(tree.program + "/" + other, other.toUtf8());
        }
        ArchiveInstaller installer(tree.options({m_key.publicKey}));
        QCOMPARE(installer.refusal(), std::optional(ArchiveInstaller::Failure::ForeignFiles));
        QCOMPARE(installer.install(tree.package(signedPackage(releaseTar("new"), m_key))),
                 std::optional<QString>(text::kForeignFiles));
        QCOMPARE(tree.programBytes(), QByteArray("old"));
        QStringList foreign;
        QCOMPARE(update::programfolder::check(tree.program, &foreign), update::programfolder::Verdict::ForeignFiles);
        for (const QString &other : others) {
            const QString path = tree.program + "/" + other;
            QVERIFY2(foreign.contains(QDir::cleanPath(other)), qPrintable(foreign.join(", ")));
            if (other.endsWith('/')) {
                QVERIFY(QFileInfo(path).isDir());
                continue;
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), other.toUtf8());
        }
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));
        // Something that appears after the package was unpacked is found before the swap.
        InstallFolder late;
        ArchiveInstaller again(late.options({m_key.publicKey}));
        QCOMPARE(again.stage(late.package(signedPackage(releaseTar("new"), m_key))), std::nullopt);
        InstallFolder::write(late.program + "/bin/later.txt", "mine");
        QCOMPARE(again.swapIn(), std::optional(ArchiveInstaller::Failure::ForeignFiles));
        QCOMPARE(late.programBytes(), QByteArray("old"));
        QVERIFY(QFile::exists(late.program + "/bin/later.txt"));
        QVERIFY(!QFileInfo::exists(again.stagingFolder()));
    }

    // The client's own folder under the user's data folder, beside the user's files: the update
    // replaces that folder and nothing beside it, and the new folder's manifest names what the
    // package held, so that the next update is taken too.
    void ownFolderIsReplacedAndNothingBesideIt()
    {
        InstallFolder folder("home/.local/lib/velmora", "bin/velmora\nbin/Contents/MacOS/velmora-tunnel-standin\n");
        InstallFolder::write(folder.program + "/bin/Contents/MacOS/velmora-tunnel-standin", "old tunnel", 0755);
        const QString keyring = folder.tmp.filePath("home/.local/share/keyrings/login.keyring");
        const QString tool = folder.tmp.filePath("home/.local/bin/othertool");
        InstallFolder::write(keyring, "the user's keys");
        InstallFolder::write(tool, "another program", 0755);
        QCOMPARE(update::programfolder::check(folder.program), update::programfolder::Verdict::Replaceable);

        ArchiveInstaller installer(folder.options({m_key.publicKey}));
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("new"), m_key))), std::nullopt);
        QCOMPARE(folder.programBytes(), QByteArray("new"));
        QFile manifest(folder.program + "/" + ArchiveInstaller::kMarker);
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        QCOMPARE(manifest.readAll(), QByteArray("bin\nbin/current\nbin/velmora\nshare\nshare/readme.txt\n"));
        QCOMPARE(update::programfolder::check(folder.program), update::programfolder::Verdict::Replaceable);
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("newer"), m_key))), std::nullopt);
        QCOMPARE(folder.programBytes(), QByteArray("newer"));

        for (const auto &[path, bytes] :
             {std::pair{keyring, QByteArray("the user's keys")}, std::pair{tool, QByteArray("another program")}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), bytes);
        }
        QCOMPARE(QDir(folder.tmp.filePath("home/.local/lib"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"velmora"});
    }

    // What the package manager owns is never replaced: a build for a distribution's package, and
    // any folder under /usr.
    void packageManagedFoldersAreNeverTouched()
    {
        InstallFolder folder;
        auto options = folder.options({m_key.publicKey});
        options.packageManaged = true;
        ArchiveInstaller installer(options);
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("new"), m_key))),
                 std::optional<QString>(text::kPackageManaged));
        QCOMPARE(folder.programBytes(), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));

        using update::programfolder::isPackageManaged;
        QVERIFY(isPackageManaged("/usr/lib/velmora"));
        QVERIFY(isPackageManaged("/usr/local/lib/velmora"));
        QVERIFY(isPackageManaged("/usr/local/lib/../lib/velmora"));
        QVERIFY(!isPackageManaged("/usrlocal/lib/velmora"));
        QVERIFY(!isPackageManaged("/opt/velmora"));
        QVERIFY(!isPackageManaged(folder.program));
        // A folder reached through a link into /usr is the package manager's too.
        const QString linked = folder.tmp.filePath("linked");
        QVERIFY(QFile::link("/usr/lib", linked));
        QVERIFY(isPackageManaged(linked));
    }

    void failedSwapKeepsTheOldProgram()
    {
        InstallFolder folder;
        auto options = folder.options({m_key.publicKey});
        options.exchange = [](const QString &, const QString &) { return false; };
        ArchiveInstaller installer(options);
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("new"), m_key))),
                 std::optional<QString>(text::kSwapFailed));
        QCOMPARE(folder.programBytes(), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));

        // A staged copy damaged before the swap is refused and the program stays.
        InstallFolder second;
        ArchiveInstaller again(second.options({m_key.publicKey}));
        QCOMPARE(again.stage(second.package(signedPackage(releaseTar("new"), m_key))), std::nullopt);
        QFile::remove(again.stagingFolder() + "/Velmora/bin/velmora");
        QCOMPARE(again.swapIn(), std::optional(ArchiveInstaller::Failure::Damaged));
        QCOMPARE(second.programBytes(), QByteArray("old"));

        // A program folder taken away before the go-ahead (the program uninstalled meanwhile) is
        // refused, and the staged copy goes: no old copy of it lies aside.
        InstallFolder third;
        ArchiveInstaller gone(third.options({m_key.publicKey}));
        QCOMPARE(gone.stage(third.package(signedPackage(releaseTar("new"), m_key))), std::nullopt);
        QVERIFY(QDir(third.program).removeRecursively());
        QCOMPARE(gone.swapIn(), std::optional(ArchiveInstaller::Failure::NotInstalled));
        QVERIFY(!QFileInfo::exists(gone.stagingFolder()));
    }

    // The clean-up empties what it removes whatever bits the folders were left with: the old copy
    // after the swap, with a folder the user made read-only, and a staged copy refused at the swap
    // with folders that lost their write or every bit. Nothing is left beside the program folder.
    void stagedFoldersWithoutTheirBitsAreRemoved_data()
    {
        QTest::addColumn<bool>("installedCopy"); // the folder is in the old copy, else in the unpacked one
        QTest::addColumn<QString>("folder");     // below the program folder; "" is the staging folder
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("swapped");
        QTest::newRow("old copy's folder made read-only") << true << "bin" << 0555 << true;
        QTest::newRow("unpacked folder made read-only") << false << "bin" << 0555 << false;
        QTest::newRow("unpacked folder without any bits") << false << "share" << 0 << false;
        QTest::newRow("staging folder made read-only") << false << "" << 0500 << false;
    }
    void stagedFoldersWithoutTheirBitsAreRemoved()
    {
        QFETCH(bool, installedCopy);
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(bool, swapped);
        InstallFolder tree;
        auto options = tree.options({m_key.publicKey});
        if (!swapped) options.exchange = [](const QString &, const QString &) { return false; };
        ArchiveInstaller installer(options);
        const QString pkg = tree.package(signedPackage(releaseTar("new"), m_key));
        const QString staging = installer.stagingFolder();
        std::optional<ArchiveInstaller::Failure> staged, swap;
        {
            AsOrdinaryUser user;
            QVERIFY(user.ok());
            if (installedCopy) QCOMPARE(::chmod(QFile::encodeName(tree.program + "/" + folder).constData(), mode), 0);
            staged = installer.stage(pkg);
            const QString lost = folder.isEmpty() ? staging : staging + "/Velmora/" + folder;
            if (!installedCopy && !staged) QCOMPARE(::chmod(QFile::encodeName(lost).constData(), mode), 0);
            if (!staged) swap = installer.swapIn();
        }
        const bool left = QFileInfo::exists(staging);
        restoreOwnerBits(staging);
        restoreOwnerBits(tree.program);
        QCOMPARE(staged, std::nullopt);
        QCOMPARE(swap, swapped ? std::nullopt : std::optional(ArchiveInstaller::Failure::SwapFailed));
        QCOMPARE(tree.programBytes(), swapped ? QByteArray("new") : QByteArray("old"));
        QVERIFY2(!left, "the staging folder was left behind");
        QCOMPARE(QDir(tree.tmp.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velmora"});
    }

    // Where the file system cannot swap two folders in one step, the swap goes through a name of
    // the updater's own: whatever lies beside the program folder (a backup the user called
    // "<folder>.old") is left as it was.
    void swapWithoutTheOneStepExchange_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("installed");
        QTest::newRow("not supported by the file system") << EINVAL << true;
        QTest::newRow("not supported by the kernel") << ENOSYS << true;
        QTest::newRow("any other failure") << EACCES << false;
    }
    void swapWithoutTheOneStepExchange()
    {
        QFETCH(int, failure);
        QFETCH(bool, installed);
        InstallFolder folder;
        const QString backup = folder.program + ".old";
        InstallFolder::write(backup + "/bin/velmora", "the user's backup", 0755);
        InstallFolder::write(backup + "/notes.txt", "kept");
        auto options = folder.options({m_key.publicKey});
        int asked = 0;
        options.renameExchange = [failure, &asked](const QString &, const QString &) {
            ++asked;
            return failure;
        };
        ArchiveInstaller installer(options);
        const auto result = installer.install(folder.package(signedPackage(releaseTar("new"), m_key)));
        QCOMPARE(asked, 1);
        QCOMPARE(result, installed ? std::nullopt : std::optional<QString>(text::kSwapFailed));
        QCOMPARE(folder.programBytes(), installed ? QByteArray("new") : QByteArray("old"));
        QCOMPARE(InstallFolder::read(backup + "/bin/velmora"), QByteArray("the user's backup"));
        QCOMPARE(InstallFolder::read(backup + "/notes.txt"), QByteArray("kept"));
        QCOMPARE(QDir(folder.tmp.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"Velmora", "Velmora.old"}));
        if (installed)
            QCOMPARE(update::programfolder::check(folder.program), update::programfolder::Verdict::Replaceable);
    }

    // The swap through the updater's own name beside the staged copy: when its second rename
    // fails, the program folder is put back where it was, whole, or the client would no longer
    // start; and whatever already lies at that name is refused before anything moves, left as it
    // was. An empty folder there is the case a rename would quietly take the place of.
    void fallbackSwapThatCannotFinishMovesNothing_data()
    {
        QTest::addColumn<QString>("leftover"); // what lies at the swap's own name
        QTest::addColumn<bool>("stagedCopy");  // false: the staged copy is gone, the second rename fails
        QTest::newRow("second rename fails") << "" << false;
        QTest::newRow("empty folder at the swap's name") << "folder" << true;
        QTest::newRow("folder with a file at the swap's name") << "files" << true;
        QTest::newRow("file at the swap's name") << "file" << true;
        QTest::newRow("link at the swap's name") << "link" << true;
    }
    void fallbackSwapThatCannotFinishMovesNothing()
    {
        QFETCH(QString, leftover);
        QFETCH(bool, stagedCopy);
        InstallFolder folder;
        const QString staged = folder.tmp.filePath("opt/.Velmora.update/Velmora");
        const QString aside = folder.tmp.filePath("opt/.Velmora.update/.previous");
        QVERIFY(QDir().mkpath(QFileInfo(staged).absolutePath()));
        if (stagedCopy) InstallFolder::write(staged + "/bin/velmora", "new", 0755);
        if (leftover == "folder") QVERIFY(QDir().mkdir(aside));
        if (leftover == "files") InstallFolder::write(aside + "/notes.txt", "kept");
        if (leftover == "file") InstallFolder::write(aside, "kept");
        if (leftover == "link") QVERIFY(QFile::link(folder.tmp.filePath("opt/elsewhere"), aside));

        int asked = 0;
        QVERIFY(!ArchiveInstaller::exchangeFolders(staged, folder.program, [&asked](const QString &, const QString &) {
            ++asked;
            return EINVAL;
        }));
        QCOMPARE(asked, 1);
        QCOMPARE(folder.programBytes(), QByteArray("old"));
        QCOMPARE(update::programfolder::check(folder.program), update::programfolder::Verdict::Replaceable);
        if (stagedCopy) QCOMPARE(InstallFolder::read(staged + "/bin/velmora"), QByteArray("new"));
        const QFileInfo left(aside);
        QCOMPARE(left.exists() || left.isSymLink(), !leftover.isEmpty());
        if (leftover == "folder")
            QVERIFY(left.isDir() && QDir(aside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        if (leftover == "files") QCOMPARE(InstallFolder::read(aside + "/notes.txt"), QByteArray("kept"));
        if (leftover == "file") QCOMPARE(InstallFolder::read(aside), QByteArray("kept"));
        if (leftover == "link") QCOMPARE(left.symLinkTarget(), folder.tmp.filePath("opt/elsewhere"));
    }

    // The swap by two renames has moved the program folder aside when the new copy fails to move
    // in, and putting the old one back fails too: the old copy is then the only program there is.
    // It stays in the staging folder, through every clean-up and update tried meanwhile, until it
    // can go back: the next clean-up puts it back, and so does the next update before its own swap.
    void oldCopySetAsideIsKeptUntilItIsBack_data()
    {
        QTest::addColumn<bool>("update"); // false: a clean-up puts it back
        QTest::newRow("next clean-up") << false;
        QTest::newRow("next update") << true;
    }
    void oldCopySetAsideIsKeptUntilItIsBack()
    {
        QFETCH(bool, update);
        InstallFolder folder;
        auto options = folder.options({m_key.publicKey});
        options.renameExchange = [](const QString &, const QString &) { return EINVAL; };
        bool blocked = true; // no rename into the program folder's place succeeds
        options.rename = [&blocked, program = folder.program](const QString &from, const QString &to) {
            if (blocked && to == program) return EIO;
            return renamePath(from, to);
        };
        ArchiveInstaller installer(options);
        const QString aside = installer.stagingFolder() + "/.previous";
        const QString newer = folder.package(signedPackage(releaseTar("newer"), m_key), "newer.update");
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("new"), m_key))),
                 std::optional<QString>(text::kSwapFailed));
        QVERIFY(!QFileInfo::exists(folder.program));
        QCOMPARE(InstallFolder::read(aside + "/bin/velmora"), QByteArray("old"));

        // Neither a clean-up, nor the go-ahead again, nor another update removes it while the
        // place stays closed.
        installer.discardStaged();
        QCOMPARE(installer.swapIn(), std::optional(ArchiveInstaller::Failure::NotInstalled));
        QCOMPARE(installer.stage(newer), std::optional(ArchiveInstaller::Failure::NotInstalled));
        QCOMPARE(InstallFolder::read(aside + "/bin/velmora"), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(folder.program));

        blocked = false;
        if (update) {
            QCOMPARE(installer.install(newer), std::nullopt);
            QCOMPARE(folder.programBytes(), QByteArray("newer"));
        } else {
            installer.discardStaged();
            QCOMPARE(folder.programBytes(), QByteArray("old"));
        }
        QCOMPARE(update::programfolder::check(folder.program), update::programfolder::Verdict::Replaceable);
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));
        QCOMPARE(QDir(folder.tmp.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velmora"});
    }

    // A swap by two renames that put the new folder in place but could not move the old one on
    // from its name aside: the old copy is no longer needed, and the clean-up takes it with the
    // staging folder.
    void oldCopyAsideAfterASwapGoes()
    {
        InstallFolder folder;
        auto options = folder.options({m_key.publicKey});
        options.renameExchange = [](const QString &, const QString &) { return EINVAL; };
        // Only the last rename, of the old copy to the staged copy's name, fails.
        options.rename = [staged = folder.tmp.filePath("opt/.Velmora.update/Velmora")](const QString &from,
                                                                                       const QString &to) {
            if (to == staged) return EIO;
            return renamePath(from, to);
        };
        ArchiveInstaller installer(options);
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("new"), m_key))), std::nullopt);
        QCOMPARE(folder.programBytes(), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(installer.stagingFolder()));
        QCOMPARE(QDir(folder.tmp.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velmora"});
    }

    // Nothing the updater does reaches through a link out of its own folders: not the clean-up's
    // change of mode before it deletes, not the deletion. The folder outside is left with its mode
    // and everything in it.
    void linksAreNeverFollowedOut_data()
    {
        QTest::addColumn<QString>("link"); // relative to the temporary root, points at "outside"
        QTest::addColumn<QByteArray>("manifest");
        QTest::newRow("a link the program folder's manifest names")
            << "opt/Velmora/share/data" << QByteArray("bin/velmora\nshare/data\n");
        QTest::newRow("a program folder that is a link") << "opt/Velmora" << QByteArray("bin/velmora\n");
        QTest::newRow("a staging folder left as a link") << "opt/.Velmora.update" << QByteArray("bin/velmora\n");
    }
    void linksAreNeverFollowedOut()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, manifest);
        InstallFolder folder("opt/Velmora", manifest);
        const QString outside = folder.tmp.filePath("outside");
        InstallFolder::write(outside + "/file.txt", "outside");
        InstallFolder::write(outside + "/sub/deeper.txt", "deeper");
        if (link == "opt/Velmora") {
            // The program folder's content lives outside; the folder is a link to it.
            QVERIFY(QDir().rename(folder.program, outside + "/sub/program"));
            QVERIFY(QFile::link(outside + "/sub/program", folder.program));
        } else {
            QDir().mkpath(QFileInfo(folder.tmp.filePath(link)).absolutePath());
            QVERIFY(QFile::link(outside, folder.tmp.filePath(link)));
        }
        QStringList tree;
        QDirIterator it(outside, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            tree << QString("%1 %2 %3").arg(info.filePath()).arg(info.permissions().toInt(), 0, 16).arg(info.size());
        }
        tree.sort();
        QVERIFY(::chmod(QFile::encodeName(outside).constData(), 0755) == 0);
        const QFile::Permissions before = QFileInfo(outside).permissions();

        ArchiveInstaller installer(folder.options({m_key.publicKey}));
        QCOMPARE(installer.install(folder.package(signedPackage(releaseTar("new"), m_key))), std::nullopt);
        QCOMPARE(folder.programBytes(), QByteArray("new"));
        QVERIFY(!QFileInfo(installer.stagingFolder()).exists() && !QFileInfo(installer.stagingFolder()).isSymLink());

        QCOMPARE(QFileInfo(outside).permissions(), before);
        QStringList after;
        QDirIterator again(outside, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (again.hasNext()) {
            const QFileInfo info(again.next());
            after << QString("%1 %2 %3").arg(info.filePath()).arg(info.permissions().toInt(), 0, 16).arg(info.size());
        }
        after.sort();
        QCOMPARE(after, tree);
        QCOMPARE(InstallFolder::read(outside + "/file.txt"), QByteArray("outside"));
        QCOMPARE(InstallFolder::read(outside + "/sub/deeper.txt"), QByteArray("deeper"));
    }

    void relaunchRunsTheNewProgramWithArguments()
    {
        QCOMPARE(ArchiveInstaller::relaunchProgram("/opt/Velmora"), QString("/opt/Velmora/bin/velmora"));
        QCOMPARE(ArchiveInstaller::relaunchArguments(4242), (QStringList{"--after-update", "4242"}));
    }

    void pinnedKeysFromText()
    {
        const QString a(64, 'a');
        const QString b(64, 'B');
        const auto keys = update::package::parseKeys(a + ", short  " + b + "\n");
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys[1], QByteArray::fromHex(b.toLatin1()));
    }
};

QTEST_GUILESS_MAIN(TestInstaller)
#include "tst_installer.moc"
