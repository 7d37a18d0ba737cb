#!/usr/bin/env python3
"""scripts/build on a finished build only looks, and a commit costs no more than what it changed.

1. scripts/build twice on the build folder (build/ or $VELMORA_BUILD_DIR, in the environment it
   was built in: CI runs it with its VELMORA_TEST_KINDS): the second run may neither check the
   packages nor configure nor run any step of the build (a moc scan, a generator, a compile).
2. A sandbox copy of the tree (its tracked and unignored files as they are now, committed in a
   repository of its own) is built with scripts/build, the same arguments and the same compiler
   cache, then
   - committed with nothing changed: the next scripts/build may run no step at all;
   - committed with one line added to one source file (ONE_FILE): the next scripts/build may
     compile only the objects built from that file, link what links them and rerun the moc step
     of the target that owns them (and gather its type descriptions); it may not configure, nor
     run another compile or generator.

A build fails its check when ninja's log gains an entry the check does not allow (its look at the
globbed folders is always allowed), when cmake is run for anything but `cmake --build`, or when
dpkg or apt is asked. Usage: rebuild_test.py [scripts/build argument...]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WATCHED = ("cmake", "dpkg-query", "dpkg", "apt-get", "apt")
# What ninja runs on every call: CMake's look at the folders globbed with CONFIGURE_DEPENDS.
ALLOWED = ("CMakeFiles/cmake.verify_globs",)
# The source file the sandbox's second commit changes: a library file that the program, its QML
# module and several tests link.
ONE_FILE = "src/home/homecontroller.cpp"
GIT = ["git", "-c", "user.name=Rebuild test", "-c", "user.email=rebuild-test@localhost",
       "-c", "commit.gpgsign=false", "-c", "core.hooksPath=/dev/null"]


def ninja_log(build):
    """The entries of ninja's log of the steps it ran (a step run again gets an entry of new
    times; ninja drops the older one when it compacts the log)."""
    try:
        with open(os.path.join(build, ".ninja_log"), encoding="utf-8", errors="replace") as f:
            return {tuple(line.rstrip("\n").split("\t")) for line in f if not line.startswith("#")}
    except OSError:
        return set()


def output(entry, build):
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


def watched_build(script, build, env):
    """Runs scripts/build with the watched programs noted. Returns (its run, the calls of watched
    programs other than `cmake --build`, the outputs of the steps ninja ran)."""
    with tempfile.TemporaryDirectory(prefix="velmora-rebuild-") as tmp:
        log = os.path.join(tmp, "calls.log")
        open(log, "w").close()
        shims(tmp, log)
        before = ninja_log(build)
        run = subprocess.run(script, env=dict(env, PATH=tmp + os.pathsep + env.get("PATH", "")),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with open(log, encoding="utf-8") as f:
            calls = [c for c in f.read().splitlines() if not c.startswith("cmake --build")]
    ran = {output(e, build) for e in ninja_log(build) - before} - set(ALLOWED)
    return run, calls, ran


def rules(build):
    """The rule of every output of the build (relative to the build folder): CXX_COMPILER__...,
    CXX_STATIC_LIBRARY_LINKER__..., CUSTOM_COMMAND, ..."""
    text = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], stdout=subprocess.PIPE,
                          text=True, check=True).stdout
    found = {}
    for line in text.splitlines():
        out, sep, rule = line.rpartition(": ")
        if sep:
            found[output((out,), build)] = rule
    return found


def objects_of(build, source):
    """The objects whose compile read `source` (ninja's record of the compiler's dependencies):
    the file's own object, or its batch's."""
    text = subprocess.run(["ninja", "-C", build, "-t", "deps"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout
    objects, current = set(), None
    for line in text.splitlines():
        if line and not line[0].isspace():
            current = line.split(":")[0]
        elif line.strip() and current:
            dep = line.strip()
            path = os.path.normpath(dep if os.path.isabs(dep) else os.path.join(build, dep))
            if path == source:
                objects.add(output((current,), build))
    return objects


def cache_log(path):
    """The compiles ccache found and those it missed (the files it names) in its log of a run
    (CCACHE_STATSLOG)."""
    hits, missed, name = 0, [], None
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line.startswith("# "):
                    name = line[2:]
                elif line in ("direct_cache_hit", "preprocessed_cache_hit"):
                    hits += 1
                elif line == "cache_miss":
                    missed.append(name)
    except OSError:
        pass
    return hits, missed


def verdict(label, run, calls, problems):
    """Prints what a checked run of scripts/build cost and what it did wrong; True when nothing."""
    problems = list(problems)
    if run.returncode != 0:
        problems.insert(0, f"scripts/build failed:\n{run.stdout[-3000:]}")
    problems += [f"scripts/build called `{c}`" for c in calls]
    lines = run.stdout.strip().splitlines()
    print(f"{label}: {lines[-1] if lines else 'no output'}")
    for p in problems:
        print(f"FAIL ({label}):", p)
    return not problems


def listed(steps):
    steps = sorted(steps)
    return f"{len(steps)}: " + ", ".join(steps[:20]) + (" ..." if len(steps) > 20 else "")


def second_run(script, build):
    """scripts/build again on the finished build runs nothing."""
    run, calls, ran = watched_build(script, build, dict(os.environ))
    return verdict(f"a second scripts/build on {build}", run, calls,
                   [f"it ran steps of the build, {listed(ran)}"] if ran else [])


def sandbox_commits(args):
    """The sandbox: a copy of the tree, built, then committed twice."""
    files = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           stdout=subprocess.PIPE, check=True).stdout.decode().split("\0")
    with tempfile.TemporaryDirectory(prefix="velmora-commit-") as tmp:
        tree = os.path.join(tmp, "velmora")
        for name in filter(None, files):
            src, dst = os.path.join(root, name), os.path.join(tree, name)
            if os.path.lexists(src):
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copy2(src, dst, follow_symlinks=False)
        git = GIT + ["-C", tree]
        subprocess.run(git + ["init", "-q", "-b", "sandbox"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "The tree as built"], check=True)

        build = os.path.join(tree, "build")
        env = {k: v for k, v in os.environ.items() if k != "VELMORA_BUILD_DIR"}
        script = [os.path.join(tree, "scripts", "build")] + args
        stats = os.path.join(tmp, "ccache-stats.log")
        first = subprocess.run(script, env=dict(env, CCACHE_STATSLOG=stats), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        if first.returncode != 0:
            print(f"FAIL: scripts/build in the sandbox {tree} failed:\n{first.stdout[-3000:]}")
            return False
        print(f"the sandbox's first build: {first.stdout.strip().splitlines()[-1]}")
        # What the compiler cache gave it: everything, for a tree built before in another folder,
        # but the enciphered deployment values (drawn fresh for each build).
        hits, missed = cache_log(stats)
        print(f"its compiles from the cache: {hits} of {hits + len(missed)}"
              + (f"; compiled: {listed(missed)}" if missed else ""))

        subprocess.run(git + ["commit", "-q", "--allow-empty", "-m", "Nothing changed"], check=True)
        run, calls, ran = watched_build(script, build, env)
        ok = verdict("scripts/build after a commit that changed nothing", run, calls,
                     [f"it ran steps of the build, {listed(ran)}"] if ran else [])

        source = os.path.join(tree, ONE_FILE)
        if not os.path.isfile(source):
            print(f"FAIL: {ONE_FILE} is not in the tree: name another file in ONE_FILE")
            return False
        objects = objects_of(build, source)
        with open(source, "a", encoding="utf-8") as f:
            f.write("// A line the rebuild test added.\n")
        subprocess.run(git + ["commit", "-q", "-a", "-m", "One file changed"], check=True)
        run, calls, ran = watched_build(script, build, env)
        kinds = rules(build)
        # The moc step of the target that owns the objects rescans its sources, and the list of
        # its types that moc's descriptions feed is gathered again.
        owners = set()
        for obj in objects:
            folder, _, rest = obj.partition("/CMakeFiles/")
            target = rest.split(".dir/")[0]
            owners |= {f"{folder}/{target}_autogen/", f"{folder}/meta_types/{target}_",
                       f"{folder}/meta_types/qt6{target}_"}
        problems = []
        if not objects:
            problems.append(f"no object of the build reads {ONE_FILE}")
        elif not objects & ran:
            problems.append(f"no object built from {ONE_FILE} was compiled again ({listed(objects)})")
        extra = set()
        for step in ran:
            rule = kinds.get(step, "")
            if rule.startswith("CXX_COMPILER") and step in objects:
                continue
            if "_LINKER__" in rule:
                continue
            if rule == "CUSTOM_COMMAND" and any(step.startswith(o) for o in owners):
                continue
            extra.add(f"{step} ({rule.split('__')[0] or 'no rule'})")
        if extra:
            problems.append(f"it ran steps beyond that file's objects, their links and their target's "
                            f"moc step, {listed(extra)}")
        ok = verdict(f"scripts/build after a commit that changed {ONE_FILE}", run, calls, problems) and ok
        if ok:
            print(f"steps after that commit, {listed(ran)}")
        return ok


def main():
    args = sys.argv[1:]
    build = os.environ.get("VELMORA_BUILD_DIR") or os.path.join(root, "build")
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        print(f"FAIL: {build} is not configured: build it first (scripts/build)")
        return 1
    script = [os.path.join(root, "scripts", "build")] + args
    first = subprocess.run(script, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if first.returncode != 0:
        print(f"FAIL: the first run of scripts/build failed:\n{first.stdout[-3000:]}")
        return 1
    ok = second_run(script, build)
    start = time.monotonic()
    ok = sandbox_commits(args) and ok
    print(f"the sandbox took {time.monotonic() - start:.0f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
