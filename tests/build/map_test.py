#!/usr/bin/env python3
"""docs/map.md against the build files: every subsystem folder the top-level CMakeLists.txt adds is
on the map, and the libraries and programs of each floor's folders link only what lies on lower
floors (or in their own folder, or what the map names outside its table, where it says why).
Besides: every folder of src/platform/ is on the map, every source file of the folders it names
file by file is named (as `name.h`, `name.cpp` or `name.*`), every wiring file and every file it names by
its path under src/ exists, and every wiring function src/app/main.cpp calls is named; and the
README names the gallery pages that scripts/shots renders with no argument, and those it renders
only when named."""
import glob
import os
import re
import sys

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Folders under src/ whose every source file the map names, by its path under src/.
BY_FILE = ["platform/defaults"]


def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def shots_in_readme():
    """The README's sentence on scripts/shots against the pages the script renders."""
    script = read("scripts/shots")
    every = re.search(r"^all=\(([^)]*)\)", script, re.M).group(1).split()
    plain = re.search(r"^pages=\(([^)]*)\)", script, re.M).group(1).split()
    named = [p for p in every if p not in plain]
    paragraph = next((p for p in read("README.md").split("\n\n") if "`scripts/shots`" in p), "")
    # "`scripts/shots` renders ... pages ...; the ... pages only when named ..."
    said, _, only_named = paragraph.partition(";")
    if "only when named" not in only_named:
        only_named = ""
    problems = []
    for page in every:
        words = set(re.findall(r"\w+", said))
        if page in plain and page not in words:
            problems.append(f"README.md: the plain `scripts/shots` renders the {page} page; it does not say so")
        if page in named and (page in words or page not in re.findall(r"\w+", only_named)):
            problems.append(f"README.md: `scripts/shots` renders the {page} page only when named; it does not say so")
    return problems


def main():
    text = read("docs/map.md")
    problems = []
    listed = re.search(r"set\(VELMORA_SUBSYSTEMS([^)]*)\)", read("CMakeLists.txt"))
    if not listed:
        print("FAIL: no VELMORA_SUBSYSTEMS in CMakeLists.txt")
        return 1
    for folder in listed.group(1).split():
        if f"`src/{folder}/" not in text:
            problems.append(f"src/{folder}/ is not on the map")

    for entry in sorted(os.listdir(os.path.join(root, "src", "platform"))):
        if os.path.isdir(os.path.join(root, "src", "platform", entry)) and f"`{entry}/`" not in text:
            problems.append(f"src/platform/{entry}/ is not on the map (as `{entry}/`)")
    for folder in BY_FILE:
        for name in sorted({os.path.splitext(f)[0] for f in os.listdir(os.path.join(root, "src", folder))
                            if f.endswith((".h", ".cpp"))}):
            if not re.search(rf"`{re.escape(folder)}/{re.escape(name)}\.(?:\*|h|cpp)`", text):
                problems.append(f"src/{folder}/{name}.* is not on the map")
    for named in sorted(set(re.findall(r"`((?:src/app/)?wiring/[^`]*)`", text))):
        path = named if named.startswith("src/") else "src/app/" + named
        if not os.path.exists(os.path.join(root, path)):
            problems.append(f"it names {named}, which does not exist")
    # A file it names by its path under src/ ("platform/defaults/filewriter.*") is there.
    for named in sorted(set(re.findall(r"`((?:src/)?[\w-]+(?:/[\w-]+)*/[\w-]+\.(?:\*|h|cpp|qml))`", text))):
        if named.startswith("wiring/"):
            continue
        path = named if named.startswith("src/") else "src/" + named
        if not glob.glob(os.path.join(root, path)):
            problems.append(f"it names {named}, which does not exist")
    for call in re.findall(r"\bapp::(install\w+)\(", read("src/app/main.cpp")):
        if f"`{call}`" not in text:
            problems.append(f"src/app/main.cpp calls app::{call}, which it does not name")

    floor_of = {}
    table = [line for line in text.splitlines() if re.match(r"\|\s*\d+\s*\|", line)]
    for line in table:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        for folder in re.findall(r"`(src/[^`]*)`", cells[1]):
            floor_of[folder.split("/<")[0].rstrip("/")] = int(cells[0])
    outside = "\n".join(line for line in text.splitlines() if line not in table)
    apart = set(re.findall(r"`(velmora[\w-]*)`", outside))

    def floor_folder(path):
        best = None
        for folder in floor_of:
            if (path + "/").startswith(folder + "/") and (best is None or len(folder) > len(best)):
                best = folder
        return best

    defined, links = {}, []
    for folder in sorted(floor_of):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            if "CMakeLists.txt" not in files:
                continue
            rel = os.path.relpath(dirpath, root)
            owner = floor_folder(rel)
            cmake = read(os.path.join(rel, "CMakeLists.txt"))
            for name in re.findall(r"(?:qt_add_library|add_library|qt_add_executable|add_executable)\(\s*(velmora[\w-]*)", cmake):
                defined[name] = owner
            for name in re.findall(r"qt_add_qml_module\(\s*(velmora[\w-]*)", cmake):
                defined.setdefault(name, owner)
                defined[name + "plugin"] = owner
            for target, args in re.findall(r"target_link_libraries\(\s*([\w-]+)([^)]*)\)", cmake):
                links += [(owner, target, dep) for dep in re.findall(r"\b(velmora[\w-]*)", args)]
    for owner, target, dep in links:
        where = defined.get(dep)
        if dep in apart or where is None or where == owner:
            continue
        if floor_of[where] >= floor_of[owner]:
            problems.append(f"{target} ({owner}/, floor {floor_of[owner]}) links {dep} "
                            f"({where}/, floor {floor_of[where]})")
    problems = ["docs/map.md: " + p for p in problems] + shots_in_readme()
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print(f"the map's {len(floor_of)} floor folders against {len(links)} links: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
