#!/usr/bin/env python3
"""scripts/test-shard over a stand-in test executable: the shares of its test functions, taken
together, run each function exactly once, whatever the number of shares; the arguments given
before the functions reach both the listing and the run (the payment program's --page-rules); a
share with nothing to run, or an executable that cannot list its functions, fails rather than
passing with nothing run. With a file of the functions' times the shares are even by time: no
share is longer than another by more than one function, a function the file does not know counts
as the median and is named by the share that takes it, one it names that is gone is passed over,
and a share far shorter or longer than the file says it drifted; each of its functions runs in a
process of its own, with a report of its own (QtTest's watchdog may carry one function's deadline
over to the next in one process); and scripts/shard-times writes that file from the JUnit reports
a run leaves."""
import os
import stat
import subprocess
import sys
import tempfile
import textwrap

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SHARD = os.path.join(root, "scripts", "test-shard")
TIMES = os.path.join(root, "scripts", "shard-times")
FUNCTIONS = ["first", "second", "third", "fourth", "fifth"]

# Lists its functions (and a line that is none) for -functions; otherwise prints a line for the
# run, then what it was asked to run, one argument a line. FAKE_FAIL makes the listing fail.
FAKE = textwrap.dedent("""\
    #!/bin/sh
    for a; do
      if [ "$a" = -functions ]; then
        [ -n "$FAKE_FAIL" ] && exit 3
        echo "QDEBUG : a message that names no function()"
        for f in %s; do echo "$f()"; done
        exit 0
      fi
    done
    echo "run $$"
    printf 'ran %%s\\n' "$@"
    # With FAKE_CLOCK, the run of "first" takes FAKE_TAKES seconds of the stand-in clock.
    case " $* " in *" first "*) [ -z "$FAKE_CLOCK" ] || echo $(($(cat "$FAKE_CLOCK") + ${FAKE_TAKES:-0})) >"$FAKE_CLOCK" ;; esac
    """) % " ".join(FUNCTIONS)
# The clock test-shard reads (date +%s): the time in FAKE_CLOCK's file, when it names one.
FAKE_DATE = textwrap.dedent("""\
    #!/bin/sh
    if [ -n "$FAKE_CLOCK" ] && [ "$*" = +%s ]; then cat "$FAKE_CLOCK"; else exec /bin/date "$@"; fi
    """)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run_timed(exe, times, share, shares, env=None):
    return subprocess.run([SHARD, "--times", times, str(share), str(shares), exe], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=env)


def run(exe, share, shares, *args, env=None):
    return subprocess.run([SHARD, str(share), str(shares), exe, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=env)


def main():
    with tempfile.TemporaryDirectory(prefix="velmora-shard-") as tmp:
        exe = os.path.join(tmp, "fake_test")
        with open(exe, "w", encoding="utf-8") as f:
            f.write(FAKE)
        os.chmod(exe, os.stat(exe).st_mode | stat.S_IXUSR)
        for shares in range(1, len(FUNCTIONS) + 1):
            seen = []
            for share in range(1, shares + 1):
                done = run(exe, share, shares, "--page-rules")
                check(done.returncode == 0, f"share {share} of {shares} failed: {done.stdout}")
                ran = [line[4:] for line in done.stdout.splitlines() if line.startswith("ran ")]
                check(ran[:1] == ["--page-rules"], f"share {share} of {shares}: the arguments came after "
                                                   f"the functions or were lost: {ran}")
                seen += ran[1:]
            check(sorted(seen) == sorted(FUNCTIONS),
                  f"{shares} shares ran {sorted(seen)}, not each of {sorted(FUNCTIONS)} once")
        # By time: "first" takes longer than the others together, and dealt in turn it would share
        # a share with "third" and "fifth". The file names a function that is gone, and not
        # "fifth" (the median of the others, 2.5).
        times = os.path.join(tmp, "times")
        with open(times, "w", encoding="utf-8") as f:
            f.write("# function seconds\nfirst 40\nsecond 2\nthird 3\nfourth 1\ngone 500\n")
        cost = {"first": 40, "second": 2, "third": 3, "fourth": 1, "fifth": 2.5}
        for shares in range(1, len(FUNCTIONS) + 1):
            seen, loads = [], []
            for share in range(1, shares + 1):
                done = run_timed(exe, times, share, shares)
                check(done.returncode == 0, f"by time, share {share} of {shares} failed: {done.stdout}")
                ran = [line[4:] for line in done.stdout.splitlines() if line.startswith("ran ")]
                check(ran == [f for f in FUNCTIONS if f in ran], f"by time, share {share} of {shares} "
                                                                  f"runs out of the listing's order: {ran}")
                seen += ran
                loads.append(sum(cost[f] for f in ran))
            check(sorted(seen) == sorted(FUNCTIONS),
                  f"by time, {shares} shares ran {sorted(seen)}, not each of {sorted(FUNCTIONS)} once")
            # Even: the longest share is longer than the shortest by one function at most.
            check(max(loads) - min(loads) <= max(cost.values()) and
                  (shares < 2 or max(loads) == max(cost.values())),
                  f"by time, {shares} shares take {loads}")
        check(run_timed(exe, times, 1, 2).stdout.count("ran ") == 1,
              "by time, the longest function does not have a share of its own")
        # Each function in a run of its own, whose report (VELMORA_SHARD_REPORTS) is a file of its own,
        # the extra arguments with each.
        for extra in ([], ["--page-rules"]):
            env = dict(os.environ, VELMORA_SHARD_REPORTS=os.path.join(tmp, "reports"))
            done = subprocess.run([SHARD, "--times", times, "2", "2", exe, *extra], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, env=env)
            runs = [block.splitlines()[1:] for block in ("\n" + done.stdout).split("\nrun ")[1:]]
            asked = [[line[4:] for line in lines if line.startswith("ran ")] for lines in runs]
            functions = [[a for a in args if a in FUNCTIONS] for args in asked]
            reports = [[a for a in args if a.endswith(",junitxml")] for args in asked]
            check(done.returncode == 0 and len(asked) > 1 and all(len(f) == 1 for f in functions) and
                  all(args[:len(extra)] == extra for args in asked) and all(len(r) == 1 for r in reports) and
                  len({r[0] for r in reports}) == len(reports),
                  f"by time{' with ' + extra[0] if extra else ''}, a share's runs were {asked}")
        # Three shares: "first" alone, then each to the share with the least so far, "fifth" at
        # its median's place among the others.
        dealt = [[line[4:] for line in run_timed(exe, times, share, 3).stdout.splitlines() if line.startswith("ran ")]
                 for share in (1, 2, 3)]
        check(dealt == [["first"], ["third", "fourth"], ["second", "fifth"]], f"by time, 3 shares hold {dealt}")
        # The share that takes the function the file has no time for names it, with the time it
        # was counted as; the others name none.
        named = [[line for line in run_timed(exe, times, share, 3).stdout.splitlines() if "has no time for" in line]
                 for share in (1, 2, 3)]
        check(not named[0] and not named[1] and len(named[2]) == 1 and " fifth " in named[2][0] and
              "2.5 s" in named[2][0] and "docs/development.md" in named[2][0],
              f"by time, the function without a time is named as {named}")
        # A share that takes under half or over twice the file's times for it says it drifted,
        # when the two are more than 30 s apart; one about as long as the file says, with every
        # function in it known, says nothing of the file. The run's time is the stand-in clock's.
        fakes = os.path.join(tmp, "clock")
        os.makedirs(fakes)
        with open(os.path.join(fakes, "date"), "w", encoding="utf-8") as f:
            f.write(FAKE_DATE)
        os.chmod(os.path.join(fakes, "date"), 0o755)
        clock = os.path.join(tmp, "now")
        for name, file_times, takes, drifted in (
                ("500 s of functions that took none", "100", 0, "500.0 s"),
                ("a second of functions that took none", "0.2", 0, None),
                ("50 s of functions that took 101 s", "10", 101, "50.0 s"),
                ("50 s of functions that took 95 s", "10", 95, None),
                ("10 s of functions that took 35 s", "2", 35, None),
                ("100 s of functions that took 49 s", "20", 49, "100.0 s"),
                ("100 s of functions that took 51 s", "20", 51, None)):
            with open(times, "w", encoding="utf-8") as f:
                f.write("".join(f"{function} {file_times}\n" for function in FUNCTIONS))
            with open(clock, "w", encoding="utf-8") as f:
                f.write("1000000\n")
            env = dict(os.environ, PATH=fakes + os.pathsep + os.environ["PATH"], FAKE_CLOCK=clock,
                       FAKE_TAKES=str(takes))
            done = run_timed(exe, times, 1, 1, env=env)
            said = [line for line in done.stdout.splitlines() if line.startswith("test-shard:")]
            check(done.returncode == 0 and done.stdout.count("ran ") == len(FUNCTIONS),
                  f"by time, the share of {name} did not run every function: {done.stdout}")
            if drifted:
                check(len(said) == 1 and "drifted" in said[0] and f"took {takes} s" in said[0] and
                      f"says {drifted}" in said[0] and "docs/development.md" in said[0],
                      f"a share of {name} said {said}")
            else:
                check(said == [], f"a share of {name} said {said}")
        done = subprocess.run([SHARD, "--times", os.path.join(tmp, "none"), "1", "2", exe],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(done.returncode == 2, "a times file that cannot be read was not refused")

        # scripts/shard-times: a function's data rows counted together, the longest first, what
        # every share runs left out.
        report = os.path.join(tmp, "report.xml")
        with open(report, "w", encoding="utf-8") as f:
            f.write('<testsuite name="T"><testcase name="initTestCase" time="3"/>'
                    '<testcase name="rows(one)" time="1.25"/><testcase name="rows(two)" time="2"/>'
                    '<testcase name="plain" time="4"/><testcase name="cleanupTestCase" time="1"/></testsuite>')
        done = subprocess.run([TIMES, report], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = done.stdout.splitlines()
        check(done.returncode == 0 and [line for line in lines if not line.startswith("#")] == ["plain 4.0", "rows 3.2"]
              and any("docs/development.md" in line for line in lines if line.startswith("#")),
              f"shard-times wrote {done.stdout!r}")

        # scripts/run-ctest repeats what the shares said of the times file after the run, from
        # the first run and from the rerun of the failed tests (which writes the log anew), each
        # line once; a passing test's output is shown nowhere else.
        RUN_CTEST = os.path.join(root, "scripts", "run-ctest")
        fakes = os.path.join(tmp, "fakes")
        os.makedirs(fakes)
        with open(os.path.join(fakes, "ctest"), "w", encoding="utf-8") as f:
            f.write(textwrap.dedent("""\
                #!/bin/sh
                mkdir -p Testing/Temporary
                case "$*" in
                  *--rerun-failed*)
                    printf 'test-shard: the rerun drifted\\n' >Testing/Temporary/LastTest.log ;;
                  *)
                    printf 'a test says\\ntest-shard: a share drifted\\nsaid: test-shard: elsewhere\\n' \\
                      >Testing/Temporary/LastTest.log
                    printf 'test-shard: a share drifted\\n' >>Testing/Temporary/LastTest.log
                    if [ -n "$FAKE_FAIL" ]; then echo 1:test_x >Testing/Temporary/LastTestsFailed.log; exit 8; fi ;;
                esac
                exit 0
                """))
        os.chmod(os.path.join(fakes, "ctest"), 0o755)
        for failing, wanted in ((False, ["== test-shard: a share drifted"]),
                                (True, ["== test-shard: a share drifted", "== test-shard: the rerun drifted"])):
            work = os.path.join(tmp, f"run-{failing}")
            os.makedirs(work)
            env = dict(os.environ, PATH=fakes + os.pathsep + os.environ["PATH"], TMPDIR=tmp)
            if failing:
                env["FAKE_FAIL"] = "1"
            done = subprocess.run([RUN_CTEST], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True)
            said = [line for line in done.stdout.splitlines() if "test-shard" in line]
            check(done.returncode == 0 and said == wanted,
                  f"run-ctest{' with a rerun' if failing else ''} repeated {said}, not {wanted}: {done.stdout}")

        # More shares than functions: the one left empty fails.
        done = run(exe, len(FUNCTIONS) + 1, len(FUNCTIONS) + 1)
        check(done.returncode != 0, "a share with no function passed")
        env = dict(os.environ, FAKE_FAIL="1")
        done = run(exe, 1, 2, env=env)
        check(done.returncode != 0 and "ran" not in done.stdout,
              f"an executable that could not list its functions passed: {done.stdout}")
        for bad in (["0", "2"], ["3", "2"], ["x", "2"]):
            done = subprocess.run([SHARD, *bad, exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            check(done.returncode == 2, f"share {bad[0]} of {bad[1]} was not refused")
    if failures:
        print(f"{len(failures)} problem(s)")
        return 1
    print(f"1 to {len(FUNCTIONS)} shares of {len(FUNCTIONS)} functions: each function run once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
