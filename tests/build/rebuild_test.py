#!/usr/bin/env python3
"""scripts/build on a finished build only looks, and a commit costs no more than what it changed.

1. scripts/build twice on the build folder (build/ or $VELMORA_BUILD_DIR, in the environment it
   was built in: CI runs it with its VELMORA_TEST_KINDS): the second run may neither check the
   packages nor configure nor run any step of the build (a moc scan, a generator, a compile).
2. A sandbox: the tree as it is now (its tracked and unignored files), committed in a repository of
   its own, with the finished build. Where the system lets a user mount file systems in a namespace
   of their own (unshare), the sandbox is the tree itself under a copy-on-write layer, build folder
   included, so nothing is built twice and nothing of the real tree or its repository changes;
   elsewhere it is a copy of the tree, built with scripts/build, the same arguments and the same
   compiler cache. Then
   - committed with nothing changed: the next scripts/build may run no step at all;
   - committed with one line added to one source file (each of ONE_FILES in turn): the next
     scripts/build may compile only the objects built from that file, link what links them and
     rerun the moc step of the target that owns them (and gather its type descriptions); it may
     not configure, nor run another compile or generator. A file of the platform library, which
     the deployment generator used to link, runs neither the generator's step nor the compile of
     its output;
   - committed with a comment added to the top-level CMakeLists.txt: CMake runs again, but no
     generator that feeds a compile runs and nothing is compiled that the compiler cache cannot
     serve (the commit count is not the build number: nothing of the build moves with it);
   - built with -DVELMORA_BUILD_NUMBER=4242, then without it: the build number is what the build's
     arguments say, 4242 and then none again.

A build fails its check when ninja's log gains an entry the check does not allow (its look at the
globbed folders is always allowed), when cmake is run for anything but `cmake --build`, or when
dpkg or apt is asked. Usage: rebuild_test.py [scripts/build argument...]
(VELMORA_REBUILD_SANDBOX=copy makes the sandbox a copy even where a namespace could be had.)"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WATCHED = ("cmake", "dpkg-query", "dpkg", "apt-get", "apt")
# What ninja runs on every call: CMake's look at the folders globbed with CONFIGURE_DEPENDS.
ALLOWED = ("CMakeFiles/cmake.verify_globs",)
# The source files the sandbox's commits change, one at a time: a library file that the program,
# its QML module and several tests link, and one of the platform library, which every program links.
ONE_FILES = ("src/home/homecontroller.cpp", "src/platform/paths/paths.cpp")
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


def steps_beyond(build, ran, source):
    """The steps of `ran` beyond the objects built from `source`, their links and the moc step of
    the targets that own them (with the gathering of those targets' type descriptions)."""
    objects = objects_of(build, source)
    kinds = rules(build)
    owners = set()
    for obj in objects:
        folder, _, rest = obj.partition("/CMakeFiles/")
        target = rest.split(".dir/")[0]
        owners |= {f"{folder}/{target}_autogen/", f"{folder}/meta_types/{target}_",
                   f"{folder}/meta_types/qt6{target}_"}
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
    return objects, extra


def bundle_build_number(build):
    """The build number the folder compiles into the bundle facts (bundleinfo.cpp's definition in
    the compile commands), or None when there is no such compile."""
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
    except (OSError, ValueError):
        return None
    for entry in commands:
        if entry.get("file", "").endswith("platform/bundle/bundleinfo.cpp"):
            found = re.search(r'-DVELMORA_APP_BUILD=\\?"((?:[^"\\]|\\.)*?)\\?"', entry.get("command", ""))
            return found.group(1) if found else None
    return None


class Sandbox:
    """The tree (`tree`) and its build folder (`build`) in a repository of its own."""

    def __init__(self, tree, build, args, env):
        self.tree, self.build, self.env = tree, build, env
        self.script = [os.path.join(tree, "scripts", "build")] + args
        self.git = GIT + ["-C", tree]

    def commit(self, message, *extra):
        subprocess.run(self.git + ["commit", "-q", *extra, "-m", message], check=True)

    def run(self, label, extra_args=(), env=None, targets=None):
        """scripts/build, watched, with the compiler cache's log of it. Returns (run, calls, ran,
        hits, missed)."""
        env = dict(env or self.env)
        if targets:
            env["VELMORA_TARGETS"] = targets
        with tempfile.TemporaryDirectory(prefix="velmora-cachelog-") as tmp:
            stats = os.path.join(tmp, "ccache-stats.log")
            run, calls, ran = watched_build(self.script + list(extra_args), self.build,
                                            dict(env, CCACHE_STATSLOG=stats))
            hits, missed = cache_log(stats)
        print(f"{label}: {len(ran)} steps, {hits} compiles from the cache"
              + (f", compiled {listed(missed)}" if missed else ""))
        return run, calls, ran, hits, missed

    def no_step_after_empty_commit(self):
        self.commit("Nothing changed", "--allow-empty")
        label = "scripts/build after a commit that changed nothing"
        run, calls, ran, _, _ = self.run(label)
        return verdict(label, run, calls, [f"it ran steps of the build, {listed(ran)}"] if ran else [])

    def one_file_commit(self, name):
        source = os.path.join(self.tree, name)
        if not os.path.isfile(source):
            print(f"FAIL: {name} is not in the tree: name another file in ONE_FILES")
            return False
        objects = objects_of(self.build, source)
        with open(source, "a", encoding="utf-8") as f:
            f.write("// A line the rebuild test added.\n")
        self.commit(f"One line added to {name}", "-a")
        label = f"scripts/build after a commit that changed {name}"
        run, calls, ran, _, _ = self.run(label)
        objects, extra = steps_beyond(self.build, ran, source)
        problems = []
        if not objects:
            problems.append(f"no object of the build reads {name}")
        elif not objects & ran:
            problems.append(f"no object built from {name} was compiled again ({listed(objects)})")
        if extra:
            problems.append(f"it ran steps beyond that file's objects, their links and their target's "
                            f"moc step, {listed(extra)}")
        ok = verdict(label, run, calls, problems)
        if ok:
            print(f"steps after that commit, {listed(ran)}")
        return ok

    def list_file_commit(self):
        """A comment in the top-level CMakeLists.txt: CMake again, and every compile from the cache."""
        lists = os.path.join(self.tree, "CMakeLists.txt")
        number = bundle_build_number(self.build)
        with open(lists, "a", encoding="utf-8") as f:
            f.write("# A comment the rebuild test added.\n")
        self.commit("A comment added to CMakeLists.txt", "-a")
        label = "scripts/build after a commit that added a comment to CMakeLists.txt"
        run, calls, ran, _, missed = self.run(label)
        kinds = rules(self.build)
        problems = []
        if missed:
            problems.append(f"it compiled what the compiler cache could not serve, {listed(missed)}")
        # CMake's run, and the moc steps it starts again (they take their outputs from moc's cache
        # and rewrite nothing that changed), are all the commit may cost.
        generators = {f"{s} ({kinds.get(s) or 'no rule'})" for s in ran
                      if kinds.get(s) == "CUSTOM_COMMAND" and "_autogen" not in s}
        if generators:
            problems.append(f"it ran generators again, {listed(generators)}")
        if bundle_build_number(self.build) != number:
            problems.append(f"the build number moved from {number!r} to {bundle_build_number(self.build)!r}")
        ok = verdict(label, run, calls, problems)
        if ok:
            print(f"steps after that commit, {listed(ran)}")
        return ok

    def build_number_follows_arguments(self):
        """-DVELMORA_BUILD_NUMBER=4242 gives 4242; the next build without it gives none."""
        ok = True
        for extra, wanted in ((["-DVELMORA_BUILD_NUMBER=4242"], "4242"), ([], "")):
            label = f"scripts/build {' '.join(extra) or 'without a build number'}"
            run, calls, _, _, _ = self.run(label, extra, targets="velmora_platform")
            # Configuring anew is what new arguments call for.
            calls = [c for c in calls if not c.startswith("cmake -S")]
            found = bundle_build_number(self.build)
            problems = [] if found == wanted else [f"the build number is {found!r}, not {wanted!r}"]
            ok = verdict(label, run, calls, problems) and ok
        return ok

    def checks(self):
        ok = self.no_step_after_empty_commit()
        for name in ONE_FILES:
            ok = self.one_file_commit(name) and ok
        ok = self.list_file_commit() and ok
        return self.build_number_follows_arguments() and ok


def tree_files():
    """The tree's tracked and unignored files."""
    files = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           stdout=subprocess.PIPE, check=True).stdout.decode().split("\0")
    return [f for f in files if f]


def new_repository(tree):
    git = GIT + ["-C", tree]
    subprocess.run(git + ["init", "-q", "-b", "sandbox"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "The tree as built"], check=True)


def sandbox_copy(args):
    """The sandbox as a copy of the tree, built in a folder of its own."""
    with tempfile.TemporaryDirectory(prefix="velmora-commit-") as tmp:
        tree = os.path.join(tmp, "velmora")
        for name in tree_files():
            src, dst = os.path.join(root, name), os.path.join(tree, name)
            if os.path.lexists(src):
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copy2(src, dst, follow_symlinks=False)
        new_repository(tree)
        env = {k: v for k, v in os.environ.items() if k != "VELMORA_BUILD_DIR"}
        sandbox = Sandbox(tree, os.path.join(tree, "build"), args, env)
        run, _, _, hits, missed = sandbox.run("the sandbox's first build")
        if run.returncode != 0:
            print(f"FAIL: scripts/build in the sandbox {tree} failed:\n{run.stdout[-3000:]}")
            return False
        # What the compiler cache gave it: everything, for a tree built before in another folder,
        # but the enciphered deployment values (drawn fresh for each build).
        print(f"the sandbox's first build: {run.stdout.strip().splitlines()[-1]}")
        return sandbox.checks()


def inside_layer(args, build, work):
    """In a mount namespace of its own: the tree and the build folder under copy-on-write layers
    (writes go to `work`), the tree's repository replaced by a new one, then the checks."""
    layers = [root]
    if os.path.relpath(build, root).startswith(".."):
        layers.append(build)
    for i, folder in enumerate(layers):
        upper, scratch = os.path.join(work, f"upper{i}"), os.path.join(work, f"work{i}")
        os.makedirs(upper)
        os.makedirs(scratch)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"userxattr,lowerdir={folder},upperdir={upper},workdir={scratch}", folder], check=True)
    dotgit = os.path.join(root, ".git")
    if os.path.isdir(dotgit) and not os.path.islink(dotgit):
        empty = os.path.join(work, "git")
        os.makedirs(empty)
        subprocess.run(["mount", "--bind", empty, dotgit], check=True)
    elif os.path.lexists(dotgit):
        os.remove(dotgit)
    new_repository(root)
    return Sandbox(root, build, args, dict(os.environ)).checks()


def layer_available(work):
    """Whether this user may mount a copy-on-write layer in a namespace of its own."""
    if os.environ.get("VELMORA_REBUILD_SANDBOX") == "copy" or not shutil.which("unshare"):
        return False
    # The layer as the sandbox mounts it, and what CMake does in a build folder: a folder of the
    # lower layer removed and made again (the layer keeps a note of that in user attributes).
    probe = os.path.join(work, "probe")
    for d in ("lower/folder/inner", "upper", "work"):
        os.makedirs(os.path.join(probe, d))
    open(os.path.join(probe, "lower", "folder", "inner", "file"), "w").close()
    script = (f'mount -t overlay overlay -o userxattr,lowerdir={probe}/lower,upperdir={probe}/upper,'
              f'workdir={probe}/work {probe}/lower && rm -r {probe}/lower/folder/inner && '
              f'mkdir {probe}/lower/folder/inner')
    return subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def sandbox_commits(args, build):
    with tempfile.TemporaryDirectory(prefix="velmora-layer-") as work:
        if layer_available(work):
            print("the sandbox: the tree and its build under a copy-on-write layer", flush=True)
            run = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", sys.executable,
                                  os.path.abspath(__file__), "--inside-layer", build, work, *args])
            return run.returncode == 0
    print("the sandbox: a copy of the tree, built again (no namespace of its own to be had)", flush=True)
    return sandbox_copy(args)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--inside-layer"]:
        return 0 if inside_layer(args[3:], args[1], args[2]) else 1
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
    ok = sandbox_commits(args, build) and ok
    print(f"the sandbox took {time.monotonic() - start:.0f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
