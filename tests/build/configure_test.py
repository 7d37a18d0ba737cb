#!/usr/bin/env python3
"""The project configures for the runs other than CI's normal build, in a folder of its own
(configured only, nothing is built):

- with the kinds of test scripts/check-threads asks for, `unit;integration`: no QML test is made,
  yet the QML tests' shares are named by the build files (their times, their targets), so they are
  there, disabled (CI's builds make the QML tests, and would not notice their shares missing);
- with CI's VELMORA_BENCH=OFF no benchmark is part of the build's `all` (each still builds when
  named);
- every test has a target of its name, which builds what the test runs (scripts/test -R NAME
  builds that target alone; a test without one costs a build of everything)."""
import os
import re
import subprocess
import sys
import tempfile

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Tests of the QML kind run in shares (velmora_test SHARDS), each share a test of its own.
SHARES = ("test_app_window_1", "test_app_window_2", "test_app_window_3")


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="velmora-configure-") as build:
        done = subprocess.run(["cmake", "-S", root, "-B", build, "-G", "Ninja", "-DVELMORA_TEST_KINDS=unit;integration",
                               "-DVELMORA_BENCH=OFF", "-DVELMORA_QML_COMPILE=OFF"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            print("FAIL: the project does not configure with the kinds unit;integration:\n" +
                  "\n".join(done.stdout.splitlines()[-30:]))
            return 1
        listed = subprocess.run(["ctest", "-N"], cwd=build, stdout=subprocess.PIPE, text=True).stdout
        tests = dict(re.findall(r"Test +#\d+: (\S+)( \(Disabled\))?", listed))
        for share in SHARES:
            if share not in tests:
                failures.append(f"{share} is not a test with the kinds unit;integration")
            elif not tests[share]:
                failures.append(f"{share}, a QML test, is not disabled with the kinds unit;integration")
        # Every target the build files name (one look, not one ninja run per test).
        named = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], stdout=subprocess.PIPE, text=True).stdout
        targets = {line.split(":", 1)[0] for line in named.splitlines()}
        for test in tests:
            if test not in targets:
                failures.append(f"{test} has no target of its name")
        inputs = subprocess.run(["ninja", "-C", build, "-t", "inputs", "all"], stdout=subprocess.PIPE, text=True).stdout
        benches = sorted({m for m in re.findall(r"\bbench_\w+", inputs)})
        if benches:
            failures.append(f"with VELMORA_BENCH=OFF the build's all holds benchmarks: {benches}")
        if subprocess.run(["ninja", "-C", build, "-t", "query", "bench_transport"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            failures.append("with VELMORA_BENCH=OFF the benchmark bench_transport cannot be built by name")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("configured with the kinds unit;integration and without benchmarks: the shares there, "
              "no benchmark in all")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
