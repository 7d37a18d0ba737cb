#!/usr/bin/env python3
"""cmake/run-generator, the launcher of every custom command of the build: the times rcc gives the
resources are the same in every clone and at every commit while the listed files stay as they are,
and change when one of them changes (the QML engine's disk cache knows a resource file by its
time); other generators get the release day and a fixed hash seed; the build passes the release
day of CMakeLists.txt. Usage: rungenerator_test.py [build.ninja of the build]"""
import calendar
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
launcher = os.path.join(root, "cmake", "run-generator")
DAY = 1797206400  # 2026-12-14, midnight UTC
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def stand_in(folder, name, status=0):
    """A generator that prints the time and hash seed it was given."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho "$SOURCE_DATE_EPOCH $QT_HASH_SEED"\nexit {status}\n')
    os.chmod(path, 0o755)
    return path


def run(tool, *args):
    p = subprocess.run([launcher, str(DAY), tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The launcher adds nothing to the build's output.
    check(p.stderr == "", f"{os.path.basename(tool)} {' '.join(args)}: the launcher wrote {p.stderr!r}")
    return p.returncode, p.stdout.split()


def checkout(folder, files, aliases):
    """A checkout: its files, and a resource list in its build folder that names them the way the
    build writes them (absolute paths, each under an alias) plus one by a relative path."""
    for name, text in files.items():
        path = os.path.join(folder, "src", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        # A fresh checkout's own file times.
        os.utime(path, (time.time(), time.time()))
    lines = [f'    <file alias="{alias}">{os.path.join(folder, "src", name)}</file>'
             for name, alias in sorted(aliases.items()) if name in files]
    lines.append("    <file>../src/data/extra.json</file>")
    os.makedirs(os.path.join(folder, "build"), exist_ok=True)
    qrc = os.path.join(folder, "build", "res.qrc")
    with open(qrc, "w", encoding="utf-8") as f:
        f.write('<RCC>\n  <qresource prefix="/qt/qml/Velmora/Home/">\n' + "\n".join(lines) + "\n  </qresource>\n</RCC>\n")
    return qrc


ALIASES = {"qml/HomeView.qml": "HomeView.qml", "icons/shield.svg": "icons/shield.svg"}
FILES = {"qml/HomeView.qml": "Item {}\n", "icons/shield.svg": "<svg/>\n", "data/extra.json": "{}\n"}


def resource_times():
    with tempfile.TemporaryDirectory(prefix="velmora-rungen-") as tmp:
        rcc = stand_in(os.path.join(tmp, "bin"), "rcc")

        def time_of(folder, files=FILES, aliases=ALIASES):
            qrc = checkout(folder, files, aliases)
            status, out = run(rcc, "--output", os.path.join(folder, "build", "qrc_res.cpp"), "--name", "res", qrc)
            check(status == 0 and len(out) == 2, f"rcc through the launcher: status {status}, printed {out}")
            return int(out[0]) if out else None

        first = time_of(os.path.join(tmp, "a"))
        check(first is not None and DAY <= first < DAY + 86400,
              f"rcc's time {first} lies within the release day ({DAY} to {DAY + 86400})")
        # Another clone, in a folder whose path is longer, checked out at another time.
        check(time_of(os.path.join(tmp, "another-clone-elsewhere")) == first,
              "a clone in another folder gets the resources' time of the first")
        check(time_of(os.path.join(tmp, "a")) == first, "the same files again keep their time")
        changes = [
            ("a listed file's contents changed", dict(FILES, **{"qml/HomeView.qml": "Item { width: 1 }\n"}), ALIASES),
            ("a file named by its relative path changed", dict(FILES, **{"data/extra.json": "[]\n"}), ALIASES),
            ("a file left out of the list", {k: v for k, v in FILES.items() if k != "icons/shield.svg"}, ALIASES),
        ]
        for n, (what, files, aliases) in enumerate(changes):
            check(time_of(os.path.join(tmp, f"changed{n}"), files, aliases) != first,
                  f"{what}: the resources' time changes")
        # rcc named with its list elsewhere than last.
        qrc = checkout(os.path.join(tmp, "a"), FILES, ALIASES)
        status, out = run(rcc, qrc, "-o", os.path.join(tmp, "a", "build", "out.cpp"))
        check(out[:1] == [str(first)], f"a list before -o gets the same time: {out}")


def other_generators():
    with tempfile.TemporaryDirectory(prefix="velmora-rungen-") as tmp:
        status, out = run(stand_in(tmp, "qmltyperegistrar"), "--generate-qmltypes=x.qmltypes", "in.json")
        check(status == 0 and out == [str(DAY), "0"], f"another generator gets the release day and seed 0: {out}")
        status, out = run(stand_in(os.path.join(tmp, "b"), "qmlimportscanner", status=3), "-rootPath", tmp)
        check(status == 3, f"a failing generator's status is the launcher's: {status}")


def release_day(ninja):
    """The build passes the release day of CMakeLists.txt, midnight UTC."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        date = re.search(r"set\(VELMORA_RELEASE_DATE (\d+)-(\d+)-(\d+)\)", f.read())
    want = calendar.timegm((int(date[1]), int(date[2]), int(date[3]), 0, 0, 0))
    with open(ninja, encoding="utf-8", errors="replace") as f:
        passed = set(re.findall(r'run-generator"? (\d+) ', f.read()))
    check(passed == {str(want)}, f"the build passes the release day {want} to every generator: {sorted(passed)}")


def main():
    if not shutil.which("sha256sum"):
        print("FAIL: sha256sum is missing")
        return 1
    resource_times()
    other_generators()
    if len(sys.argv) > 1:
        release_day(sys.argv[1])
    if not failures:
        print("run-generator: resource times hold across clones and move with their files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
