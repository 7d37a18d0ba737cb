#!/usr/bin/env python3
"""scripts/test with tests named (-R PATTERN) builds what those tests need and no more: the
target of each named test's name (which builds what the test runs; a Python test's builds
nothing). A named test without such a target builds everything, and so does a run that names no
test. Over stand-ins for cmake, ctest and ninja in a copy of the scripts (nothing is compiled): the
stand-in build folder has the tests below, and targets of the names given."""
import os
import subprocess
import sys
import tempfile
import textwrap

import scriptsandbox

# The stand-in build's tests, and whether each has a target of its name.
TESTS = {
    "test_build_map": True,
    "test_app_window_1": True,
    "test_app_window_2": True,
    "test_app_window_3": True,
    "test_app_no_web_engine": False,
    # Named by a CMakeLists.txt changed since the last configure: known once the build files were
    # made again.
    "test_build_new": True,
}
NEW = "test_build_new"

# cmake: a configure step leaves what a configured folder holds; a build notes its arguments.
FAKE_CMAKE = textwrap.dedent("""\
    #!/bin/sh
    if [ "$1" = --build ] && [ "$4" = build.ninja ]; then touch "$FAKE_LOG.regenerated"; exit 0; fi
    if [ "$1" = --build ]; then echo "$*" >> "$FAKE_LOG.builds"; exit 0; fi
    while [ $# -gt 0 ]; do
      if [ "$1" = -B ]; then mkdir -p "$2/CMakeFiles" && touch "$2/build.ninja" "$2/CMakeCache.txt"; fi
      shift
    done
    """)

# ctest: -N lists the tests -R selects (as ctest prints them); a run notes its arguments.
FAKE_CTEST = textwrap.dedent(f"""\
    #!{sys.executable}
    import os, re, sys
    tests = {list(TESTS)!r}
    if not os.path.exists(os.environ["FAKE_LOG"] + ".regenerated"):
        tests.remove({NEW!r})
    args = sys.argv[1:]
    if "-N" in args:
        pattern = args[args.index("-R") + 1] if "-R" in args else ""
        for i, name in enumerate(t for t in tests if re.search(pattern, t)):
            print(f"  Test  #{{i + 1}}: {{name}}")
        sys.exit(0)
    with open(os.environ["FAKE_LOG"] + ".runs", "a") as f:
        f.write(" ".join(args) + "\\n")
    """)

# ninja: -t targets lists the targets of the tests that have one (and another of the build's).
FAKE_NINJA = textwrap.dedent(f"""\
    #!{sys.executable}
    import sys
    targets = {[t for t, has in TESTS.items() if has]!r}
    if "targets" in sys.argv:
        for t in targets + ["bin/velmora"]:
            print(f"{{t}}: phony")
        sys.exit(0)
    sys.exit(1)
    """)

# (what, scripts/test arguments, the targets built: None for everything, [] for no build at all)
CASES = [
    ("a Python test by name", ["-R", "^test_build_map$"], ["test_build_map"]),
    ("a test in shares", ["-R", "test_app_window"], ["test_app_window_1", "test_app_window_2", "test_app_window_3"]),
    ("the long form", ["--tests-regex", "map"], ["test_build_map"]),
    ("a test without a target of its name", ["-R", "no_web_engine"], None),
    ("one of them without", ["-R", "test_(build_map|app_no)"], None),
    ("no test named", ["-L", "unit"], None),
    ("a pattern no test matches", ["-R", "^none$"], []),
    ("a test just added", ["-R", NEW], [NEW]),
]


def lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError:
        return []


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="velmora-testselect-") as tmp:
        tree, _, env = scriptsandbox.make(tmp, ("test", "build", "configure", "run-ctest", "packages.txt"),
                                              {"cmake": FAKE_CMAKE, "ctest": FAKE_CTEST, "ninja": FAKE_NINJA})
        log = os.path.join(tmp, "log")
        env.update(FAKE_LOG=log, VELMORA_JOBS="1")
        for what, args, wanted in CASES:
            for suffix in (".builds", ".runs", ".regenerated"):
                if os.path.exists(log + suffix):
                    os.remove(log + suffix)
            done = subprocess.run([os.path.join(tree, "scripts", "test"), *args], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            if done.returncode != 0:
                failures.append(f"{what}: scripts/test failed:\n{done.stdout}")
                continue
            builds = lines(log + ".builds")
            if wanted == []:
                if builds:
                    failures.append(f"{what}: built {builds}, wanted no build")
            elif len(builds) != 1:
                failures.append(f"{what}: {len(builds)} builds: {builds}")
            else:
                words = builds[0].split()
                targets = [words[i + 1] for i, w in enumerate(words[:-1]) if w == "--target"]
                if wanted is None and targets:
                    failures.append(f"{what}: built only {targets}, wanted everything")
                elif wanted is not None and sorted(targets) != sorted(wanted):
                    failures.append(f"{what}: built {targets or 'everything'}, wanted {wanted}")
            runs = lines(log + ".runs")
            if not runs or " ".join(args) not in runs[0]:
                failures.append(f"{what}: ctest ran {runs}, wanted it with {args}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{len(CASES)} runs of scripts/test: each built what its tests need")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
