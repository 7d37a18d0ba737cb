"""A copy of some of the project's scripts run over stand-in tools (nothing is compiled): the tests
of what the scripts hand cmake, ctest and ninja use it."""
import os
import shutil
import stat

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# What the scripts read from the environment about a build, left out of a sandbox's runs.
BUILD_SETTINGS = ("VELMORA_TARGETS", "VELMORA_TESTS", "CMAKE_BUILD_TYPE", "VELMORA_TEST_KINDS", "VELMORA_BENCH",
                  "VELMORA_BUILD_FLAGS")


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def make(tmp, scripts, standins):
    """Copies `scripts` (names in scripts/) into `tmp`/tree/scripts and writes `standins` (name ->
    text) into `tmp`/bin; the build folder `tmp`/build has its package check on record, newer than the
    system's packages and the list, so no run looks at the packages. Returns the tree, the build
    folder and the environment of a run: the stand-ins first on PATH, the build folder, and none of
    the build settings of the environment this runs in."""
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "scripts"))
    for name in scripts:
        shutil.copy2(os.path.join(root, "scripts", name), os.path.join(tree, "scripts", name))
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir)
    for name, text in standins.items():
        write_program(os.path.join(bin_dir, name), text)
    build = os.path.join(tmp, "build")
    os.makedirs(os.path.join(build, "CMakeFiles"))
    checked = os.path.join(build, "CMakeFiles", "velmora-packages-checked")
    open(checked, "w").close()
    future = max(os.stat("/var/lib/dpkg/status").st_mtime if os.path.exists("/var/lib/dpkg/status") else 0,
                 os.stat(os.path.join(tree, "scripts", "packages.txt")).st_mtime) + 3600
    os.utime(checked, (future, future))
    env = {k: v for k, v in os.environ.items() if k not in BUILD_SETTINGS}
    env.update(PATH=bin_dir + os.pathsep + env.get("PATH", ""), VELMORA_BUILD_DIR=build)
    return tree, build, env
