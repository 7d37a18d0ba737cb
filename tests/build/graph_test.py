#!/usr/bin/env python3
"""The build's graph (its build.ninja), where a compile costs what it need not:

- a target built in batches compiles its moc outputs in one of its batches, not in a compiler run
  of their own (which parsed Qt's headers once more for every target);
- the deployment values' step, whose key material is drawn afresh each time it runs, runs again
  only when the deployment file or its generator's own code changes: the generator links no
  library of the project (the platform library's every change would link it again), and the file
  it writes compiles alone, not in a batch of the API client's files;
- a target whose every source is C++ that Qt's QML tools wrote (the compiled QML and the packed
  resources under .rcc/, a static plugin's import) has no moc step: none of it declares a QObject,
  and the step scanned megabytes of it and compiled an empty file;
- no compile defines a macro that names the checkout's or the build's folder: the file would miss
  the compiler cache in every clone elsewhere (a test finds such paths at run time).

Usage: graph_test.py <build.ninja of the build>"""
import json
import os
import re
import shlex
import sys

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def statements(path):
    """Every build statement: (outputs, rule, explicit inputs, implicit inputs), the lines joined."""
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("$\n", "")
    found = []
    for line in text.splitlines():
        if not line.startswith("build "):
            continue
        head, _, rest = line[len("build "):].partition(": ")
        parts = rest.replace("$ ", "\0").split(" ")
        parts = [p.replace("\0", " ") for p in parts]
        rule, inputs = parts[0], parts[1:]
        explicit, implicit, mode = [], [], "explicit"
        for item in inputs:
            if item in ("|", "||"):
                mode = "implicit" if item == "|" else "order"
                continue
            if mode == "explicit":
                explicit.append(item)
            elif mode == "implicit":
                implicit.append(item)
        outputs = [o for o in head.replace("$ ", "\0").split(" ") if o and o != "|"]
        found.append((outputs, rule, explicit, implicit))
    return found


def main():
    if len(sys.argv) != 2 or not os.path.isfile(sys.argv[1]):
        print("usage: graph_test.py <build.ninja>")
        return 2
    ninja = sys.argv[1]
    build = os.path.dirname(os.path.abspath(ninja))
    graph = statements(ninja)

    # Targets built in batches, and the moc outputs compiled on their own.
    batched, alone = set(), {}
    for outputs, rule, explicit, _ in graph:
        if not rule.startswith("CXX_COMPILER__"):
            continue
        target = rule[len("CXX_COMPILER__"):].rsplit("_", 1)[0]
        for out in outputs:
            if re.search(r"\.dir/Unity/unity_\d+_cxx\.cxx\.o$", out):
                batched.add(target)
            elif out.endswith("_autogen/mocs_compilation.cpp.o"):
                alone[target] = out
    if not batched:
        print("no target of this build compiles in batches (VELMORA_UNITY=OFF): nothing to check of them")
    for target in sorted(batched & set(alone)):
        check(False, f"{target} compiles its moc outputs on their own ({alone[target]}), not in a batch")
    # Each batched target with moc outputs includes them in one of its batches.
    for target in sorted(batched):
        autogen = None
        for outputs, rule, _, _ in graph:
            if rule == "CUSTOM_COMMAND" and any(o.endswith(f"/{target}_autogen/mocs_compilation.cpp")
                                                 for o in outputs):
                autogen = True
                break
        if not autogen:
            continue
        units = []
        for outputs, rule, explicit, _ in graph:
            if rule.startswith(f"CXX_COMPILER__{target}_") and any("/Unity/unity_" in o for o in outputs):
                units += explicit
        included = False
        for unit in units:
            path = unit if os.path.isabs(unit) else os.path.join(build, unit)
            with open(path, encoding="utf-8") as f:
                if f"/{target}_mocs.cpp\"" in f.read():
                    included = True
        check(included, f"no batch of {target} includes its moc outputs ({target}_mocs.cpp)")

    # Targets made only of what Qt's QML tools wrote: no moc step, no moc outputs compiled.
    sources, mocs = {}, set()
    for outputs, rule, explicit, _ in graph:
        if not rule.startswith("CXX_COMPILER__"):
            continue
        target = rule[len("CXX_COMPILER__"):].rsplit("_", 1)[0]
        for unit in explicit:
            if unit.endswith("_autogen/mocs_compilation.cpp"):
                mocs.add(target)
            else:
                sources.setdefault(target, []).append(unit)
    steps = {o.split("/")[-2][:-len("_autogen")] for outputs, rule, _, _ in graph if rule == "CUSTOM_COMMAND"
             for o in outputs if o.endswith("_autogen/timestamp")}
    generated = 0
    for target, units in sorted(sources.items()):
        if not all(os.path.abspath(os.path.join(build, u)).startswith(build + os.sep)
                   and ("/.rcc/" in u or u.endswith("plugin_init.cpp")) for u in units):
            continue
        generated += 1
        check(target not in steps and target not in mocs,
              f"{target} holds only C++ that Qt's tools wrote, yet has a moc step")

    # Definitions naming the checkout's or the build's folder (compile_commands.json beside build.ninja).
    commands = os.path.join(build, "compile_commands.json")
    check(os.path.isfile(commands), f"no {commands}")
    source = None
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                source = line.split("=", 1)[1].strip()
    named = set()
    if os.path.isfile(commands) and source:
        with open(commands, encoding="utf-8") as f:
            for entry in json.load(f):
                args = shlex.split(entry["command"])
                for i, arg in enumerate(args):
                    definition = args[i + 1] if arg == "-D" and i + 1 < len(args) else arg[2:] if arg.startswith("-D") else ""
                    if "=" in definition and (source in definition or build in definition):
                        named.add(f"{os.path.relpath(entry['file'], source)}: -D{definition}")
    for what in sorted(named):
        check(False, f"a compile names the checkout's folders ({what})")

    # The deployment values' step and the generator behind it.
    step = next((s for s in graph if any(o.endswith("deploymentvalues_generated.cpp") for o in s[0])), None)
    check(step is not None, "no step writes deploymentvalues_generated.cpp")
    generator = next((s for s in graph if s[1].startswith("CXX_EXECUTABLE_LINKER__velmora_deployment_gen")), None)
    check(generator is not None, "no link of velmora_deployment_gen")
    if generator:
        own = [i for i in generator[2] + generator[3]
               if i.endswith(".a") and not os.path.isabs(i) and not i.startswith("/")]
        check(not own, f"velmora_deployment_gen links libraries of the project ({', '.join(own)}): "
                       "each of their changes links it again and draws new keys")
    for outputs, rule, explicit, _ in graph:
        if not any("/Unity/unity_" in o for o in outputs):
            continue
        for unit in explicit:
            path = unit if os.path.isabs(unit) else os.path.join(build, unit)
            with open(path, encoding="utf-8") as f:
                if "deploymentvalues_generated.cpp" in f.read():
                    check(False, f"the deployment values compile in a batch ({outputs[0]})")

    if failures:
        print(f"{len(failures)} problem(s)")
        return 1
    print(f"{len(batched)} batched targets, each with its moc outputs in a batch; {generated} targets of "
          "Qt's generated C++ without a moc step; the deployment values' generator links no library of "
          "the project")
    return 0


if __name__ == "__main__":
    sys.exit(main())
