#!/usr/bin/env python3
"""The moc wrapper (cmake/moc-cache.py) over a stand-in moc that, like moc, includes its input by a
path relative to the output's folder. Two checkouts share one cache; each output must name the
input of its own checkout, whatever the build folder's place beside the sources."""
import os
import subprocess
import sys
import tempfile
import textwrap

WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "moc-cache.py")

FAKE_MOC = textwrap.dedent("""\
    #!/usr/bin/env python3
    import os, sys
    args = sys.argv[1:]
    out = args[args.index("-o") + 1]
    src = [a for a in args if not a.startswith("-") and a != out][-1]
    with open(os.environ["FAKE_MOC_LOG"], "a") as log:
        log.write(src + "\\n")
    with open(out, "w") as f:
        f.write('#include "%s"\\n' % os.path.relpath(src, os.path.dirname(out)))
    with open(out + ".d", "w") as f:
        f.write("%s: %s\\n" % (out, src))
    """)


def checkout(root, build_rel):
    """A checkout at `root` with its build folder at `build_rel` (relative to root or absolute)."""
    os.makedirs(os.path.join(root, "src"), exist_ok=True)
    with open(os.path.join(root, "src", "widget.h"), "w") as f:
        f.write("class Widget : public QObject { Q_OBJECT };\n")
    build = build_rel if os.path.isabs(build_rel) else os.path.join(root, build_rel)
    os.makedirs(os.path.join(build, "autogen"), exist_ok=True)
    return root, build


def run(moc, root, build, env):
    out = os.path.join(build, "autogen", "moc_widget.cpp")
    header = os.path.join(root, "src", "widget.h")
    subprocess.run([sys.executable, WRAPPER, moc, root, build, "-o", out, "--output-dep-file", header],
                   check=True, env=env)
    with open(out) as f:
        text = f.read()
    included = text.split('"')[1]
    return os.path.normpath(os.path.join(os.path.dirname(out), included)), header


def main():
    with tempfile.TemporaryDirectory() as tmp:
        moc = os.path.join(tmp, "moc")
        with open(moc, "w") as f:
            f.write(FAKE_MOC)
        os.chmod(moc, 0o755)
        log = os.path.join(tmp, "moc.log")
        env = dict(os.environ, VELMORA_MOC_CACHE=os.path.join(tmp, "cache"), FAKE_MOC_LOG=log)
        layouts = [
            ("inside, as CI's clone", os.path.join(tmp, "a", "clone"), "build"),
            ("inside, same depth", os.path.join(tmp, "b", "clone"), "build"),
            ("outside the checkout", os.path.join(tmp, "c", "clone"), os.path.join(tmp, "elsewhere", "deep", "b")),
            ("one level deeper", os.path.join(tmp, "d", "clone"), os.path.join("out", "build")),
        ]
        failures = []
        for name, root, build_rel in layouts:
            root, build = checkout(root, build_rel)
            included, header = run(moc, root, build, env)
            if included != os.path.normpath(header):
                failures.append(f"{name}: the output includes {included}, not {header}")
        with open(log) as f:
            runs = len(f.read().splitlines())
        # The second layout lies as the first does: its output comes from the cache.
        if runs != 3:
            failures.append(f"moc ran {runs} times for four checkouts in three layouts")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0


sys.exit(main())
