#!/usr/bin/env python3
"""scripts/build on a finished build only looks: run twice on the build folder (build/ or
$VELMORA_BUILD_DIR, in the environment it was built in: CI runs it with its VELMORA_TEST_KINDS),
the second run may neither check the packages nor configure nor run any step of the build (a moc
scan, a generator, a compile). It fails when ninja's log gains an entry other than its check of
the globbed folders, when cmake is run for anything but `cmake --build`, or when dpkg or apt is
asked. Usage: rebuild_test.py [scripts/build argument...]"""
import os
import shutil
import subprocess
import sys
import tempfile

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
build = os.environ.get("VELMORA_BUILD_DIR") or os.path.join(root, "build")
WATCHED = ("cmake", "dpkg-query", "dpkg", "apt-get", "apt")
# What ninja runs on every call: CMake's look at the folders globbed with CONFIGURE_DEPENDS.
ALLOWED = ("CMakeFiles/cmake.verify_globs",)


def ninja_log():
    """The entries of ninja's log of the steps it ran (a step run again gets an entry of new
    times; ninja drops the older one when it compacts the log)."""
    try:
        with open(os.path.join(build, ".ninja_log"), encoding="utf-8", errors="replace") as f:
            return {tuple(line.rstrip("\n").split("\t")) for line in f if not line.startswith("#")}
    except OSError:
        return set()


def output(entry):
    """The output an entry of ninja's log names, relative to the build folder."""
    out = entry[3] if len(entry) > 3 else "\t".join(entry)
    return os.path.relpath(out, build) if os.path.isabs(out) else out


def shims(folder, log):
    """Wrappers, first on the path, that note each call of the watched programs and run them."""
    for name in WATCHED:
        real = shutil.which(name)
        if not real:
            continue
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "{name} $*" >>"{log}"\nexec "{real}" "$@"\n')
        os.chmod(path, 0o755)


def main():
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        print(f"FAIL: {build} is not configured: build it first (scripts/build)")
        return 1
    script = [os.path.join(root, "scripts", "build")] + sys.argv[1:]
    first = subprocess.run(script, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if first.returncode != 0:
        print(f"FAIL: the first run of scripts/build failed:\n{first.stdout[-3000:]}")
        return 1
    with tempfile.TemporaryDirectory(prefix="velmora-rebuild-") as tmp:
        log = os.path.join(tmp, "calls.log")
        open(log, "w").close()
        shims(tmp, log)
        env = dict(os.environ, PATH=tmp + os.pathsep + os.environ.get("PATH", ""))
        before = ninja_log()
        second = subprocess.run(script, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with open(log, encoding="utf-8") as f:
            calls = f.read().splitlines()
    problems = []
    if second.returncode != 0:
        problems.append(f"the second run failed:\n{second.stdout[-3000:]}")
    ran = sorted({output(e) for e in ninja_log() - before} - set(ALLOWED))
    if ran:
        problems.append(f"the second run ran {len(ran)} steps of the build: " + ", ".join(ran[:20]))
    for call in calls:
        if not call.startswith("cmake --build"):
            problems.append(f"the second run called `{call}`")
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print(f"a second scripts/build on {build} ran no step:\n{second.stdout.strip()}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
