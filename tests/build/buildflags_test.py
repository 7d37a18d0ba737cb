#!/usr/bin/env python3
"""What scripts/build hands its configure step from the environment, over a stand-in cmake that
records its arguments (nothing is compiled):

- VELMORA_BUILD_FLAGS gives the default build type's compile flags (CI's build: -O1, no debug
  information), the same value run after run, so a second run with it configures nothing;
- a run without it configures the folder again and drops the setting (-U), so the folder goes back
  to the project's own flags rather than keeping CI's;
- an empty VELMORA_BUILD_FLAGS is a value like any other (flags left empty), not the default.
- VELMORA_BENCH=OFF leaves the benchmarks out (CI's build), and a run without it has them again.

Each case runs in turn in one build folder, as a developer's runs follow each other."""
import os
import subprocess
import sys
import tempfile
import textwrap

import scriptsandbox

SETTING = "CMAKE_CXX_FLAGS_RELWITHDEBINFO"

# A cmake that logs each configure step's arguments and leaves what a configured folder holds.
FAKE_CMAKE = textwrap.dedent("""\
    #!/bin/sh
    if [ "$1" = --build ]; then exit 0; fi
    printf '%s\\n' "$@" > "$FAKE_CMAKE_LOG.$(ls "$FAKE_CMAKE_LOG".* 2>/dev/null | wc -l)"
    while [ $# -gt 0 ]; do
      if [ "$1" = -B ]; then mkdir -p "$2/CMakeFiles" && touch "$2/build.ninja" "$2/CMakeCache.txt"; fi
      shift
    done
    """)

# (what, VELMORA_BUILD_FLAGS or None for unset, configures?, argument wanted, argument not wanted)
CASES = [
    ("CI's flags", "-O1 -DNDEBUG", True, f"-D{SETTING}=-O1 -DNDEBUG", f"-U{SETTING}"),
    ("the same flags again", "-O1 -DNDEBUG", False, None, None),
    ("other flags", "-O0", True, f"-D{SETTING}=-O0", f"-U{SETTING}"),
    ("no flags given", None, True, f"-U{SETTING}", f"-D{SETTING}=-O0"),
    ("still none", None, False, None, None),
    ("empty flags", "", True, f"-D{SETTING}=", f"-U{SETTING}"),
]
# (what, VELMORA_BENCH or None for unset, argument wanted): each configures the folder again.
BENCH_CASES = [
    ("no benchmarks", "OFF", "-DVELMORA_BENCH=OFF"),
    ("benchmarks by default", None, "-DVELMORA_BENCH=ON"),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="velmora-buildflags-") as tmp:
        tree, _, env = scriptsandbox.make(tmp, ("build", "configure", "packages.txt"), {"cmake": FAKE_CMAKE})
        log = os.path.join(tmp, "configured")
        env["FAKE_CMAKE_LOG"] = log
        runs = 0
        cases = [(what, {"VELMORA_BUILD_FLAGS": flags}, configures, wanted, unwanted)
                 for what, flags, configures, wanted, unwanted in CASES]
        cases += [(what, {"VELMORA_BENCH": bench}, True, wanted, None) for what, bench, wanted in BENCH_CASES]
        for what, given, configures, wanted, unwanted in cases:
            run_env = dict(env)
            run_env.update({k: v for k, v in given.items() if v is not None})
            done = subprocess.run([os.path.join(tree, "scripts", "build")], env=run_env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if done.returncode != 0:
                failures.append(f"{what}: scripts/build failed:\n{done.stdout}")
                break
            logged = sorted(p for p in os.listdir(tmp) if p.startswith("configured."))
            if (len(logged) > runs) != configures:
                failures.append(f"{what}: the folder was {'not ' if configures else ''}configured again")
            if len(logged) > runs:
                with open(os.path.join(tmp, f"configured.{runs}"), encoding="utf-8") as f:
                    args = f.read().splitlines()
                runs = len(logged)
                if wanted not in args:
                    failures.append(f"{what}: configured without {wanted!r}: {args}")
                if unwanted is not None and unwanted in args:
                    failures.append(f"{what}: configured with {unwanted!r}: {args}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{len(CASES) + len(BENCH_CASES)} runs of scripts/build: the flags given, kept and dropped as asked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
