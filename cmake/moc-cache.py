#!/usr/bin/env python3
"""Runs Qt's moc for AUTOMOC through a cache of what it wrote, as the compiler cache does for the
compilers: a fresh clone of a commit (CI's) then gets each moc output of an earlier build of the
same sources instead of running moc again, about two seconds for every file that declares a
QObject (when its build folder lies where the earlier one did beside the sources). What moc writes is kept whole: the output, its dependency file and, for a QML module's
types, the JSON description (--output-json). An output is taken from the cache only when moc's
arguments, the input and every file moc read for it (its dependency file) are the same, with the
source and build folders left out of the comparison. Anything but a run that writes an output and
a dependency file goes straight to moc.

moc is also kept from the folders named by --skip-includes (the compiler's own include folders,
the C and C++ standard libraries): moc's output does not depend on them, and reading them took
more than half of each run.

Usage: moc-cache.py <moc> <source folder> <build folder> [--skip-includes=<dir:dir...>] <moc argument...>
The cache lives in $VELMORA_MOC_CACHE, else $XDG_CACHE_HOME/velmora-moc or ~/.cache/velmora-moc.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

moc, source, build, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]


def without_includes(args, skipped):
    """moc's arguments with the include folders in `skipped` left out (-I<dir> or -I <dir>)."""
    kept, i = [], 0
    while i < len(args):
        a = args[i]
        if a == "-I" and i + 1 < len(args) and os.path.normpath(args[i + 1]) in skipped:
            i += 2
            continue
        if a.startswith("-I") and len(a) > 2 and os.path.normpath(a[2:]) in skipped:
            i += 1
            continue
        kept.append(a)
        i += 1
    return kept


if args and args[0].startswith("--skip-includes="):
    skipped = {os.path.normpath(d) for d in args[0].partition("=")[2].split(":") if d}
    args = without_includes(args[1:], skipped)


def run_moc():
    return subprocess.call([moc] + args)


def cache_folder():
    if os.environ.get("VELMORA_MOC_CACHE"):
        return os.environ["VELMORA_MOC_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or (
        os.path.join(os.environ["HOME"], ".cache") if os.environ.get("HOME") else None)
    return os.path.join(base, "velmora-moc") if base else None


# The build folder usually lies inside the source folder: replace the longer one first.
roots = sorted([(build, "<build>"), (source, "<source>")], key=lambda r: -len(r[0]))


def portable(text):
    for path, token in roots:
        text = text.replace(path, token)
    return text


def local(text):
    for path, token in roots:
        text = text.replace(token, path)
    return text


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


def write_atomically(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def dependencies(depfile):
    """The prerequisites of a Make-style dependency file, blanks escaped with a backslash."""
    with open(depfile, encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    deps, word, i = [], "", 0
    while i < len(rest):
        c = rest[i]
        if c == "\\" and i + 1 < len(rest) and rest[i + 1] == " ":
            word += " "
            i += 2
            continue
        if c.isspace():
            if word:
                deps.append(word)
            word = ""
        else:
            word += c
        i += 1
    if word:
        deps.append(word)
    return deps


def main():
    folder = cache_folder()
    if "-o" not in args or "--output-dep-file" not in args or not folder:
        return run_moc()
    out = args[args.index("-o") + 1]
    if out.startswith("-"):
        return run_moc()
    inputs = [a for a in args if not a.startswith("-") and a != out]
    try:
        st = os.stat(moc)
        key = hashlib.sha256()
        key.update(f"{moc}\0{st.st_size}\0{st.st_mtime_ns}\0".encode())
        key.update("\0".join(portable(a) for a in args).encode())
        # moc includes its input by a path relative to the output: the same sources give another
        # output where the build folder lies elsewhere beside them.
        key.update(f"\0{os.path.relpath(source, build)}\0".encode())
        for path in inputs:
            if os.path.isfile(path):
                key.update(file_digest(path).encode())
        key = key.hexdigest()
    except OSError:
        return run_moc()
    manifest_path = os.path.join(folder, key[:2], key + ".json")
    try:
        with open(manifest_path, encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError):
        entries = []
    for entry in entries:
        try:
            if all(file_digest(local(path)) == want for path, want in entry["deps"]):
                with open(os.path.join(folder, entry["result"][:2], entry["result"]), "rb") as f:
                    result = json.load(f)
                if ("json" in result) != ("--output-json" in args):
                    continue
                write_atomically(out, local(result["output"]).encode())
                write_atomically(out + ".d", local(result["depfile"]).encode())
                if "json" in result:
                    write_atomically(out + ".json", local(result["json"]).encode())
                return 0
        except (OSError, ValueError, KeyError):
            continue
    status = run_moc()
    if status != 0:
        return status
    try:
        deps = []
        for path in dependencies(out + ".d"):
            if os.path.abspath(path) != os.path.abspath(out):
                deps.append([portable(path), file_digest(path)])
        with open(out, encoding="utf-8") as f:
            output = f.read()
        with open(out + ".d", encoding="utf-8") as f:
            depfile = f.read()
        stored = {"output": portable(output), "depfile": portable(depfile)}
        if "--output-json" in args:
            with open(out + ".json", encoding="utf-8") as f:
                stored["json"] = portable(f.read())
        blob = json.dumps(stored).encode()
        result = digest(blob)
        write_atomically(os.path.join(folder, result[:2], result), blob)
        entries = [e for e in entries if e.get("result") != result][-7:]
        entries.append({"deps": deps, "result": result})
        write_atomically(manifest_path, json.dumps(entries).encode())
    except (OSError, ValueError, UnicodeDecodeError):
        pass  # moc's own output stands; it is just not kept
    return 0


sys.exit(main())
