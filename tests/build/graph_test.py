#!/usr/bin/env python3
"""The build's graph (its build.ninja), where a compile costs what it need not:

- a target built in batches compiles its moc outputs in one of its batches, not in a compiler run
  of their own (which parsed Qt's headers once more for every target);
- the deployment values' step, whose key material is drawn afresh each time it runs, runs again
  only when the deployment file or its generator's own code changes: the generator links no
  library of the project (the platform library's every change would link it again), and the file
  it writes compiles alone, not in a batch of the API client's files.

Usage: graph_test.py <build.ninja of the build>"""
import os
import re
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
    print(f"{len(batched)} batched targets, each with its moc outputs in a batch; the deployment "
          "values' generator links no library of the project")
    return 0


if __name__ == "__main__":
    sys.exit(main())
