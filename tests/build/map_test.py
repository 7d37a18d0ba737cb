#!/usr/bin/env python3
"""docs/map.md against the build files: every subsystem folder the top-level CMakeLists.txt adds is
on the map, and the libraries and programs of each floor's folders link only what lies on lower
floors (or in their own folder, or what the map names outside its table, where it says why)."""
import os
import re
import sys

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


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
    for p in problems:
        print("FAIL: docs/map.md: " + p)
    if not problems:
        print(f"the map's {len(floor_of)} floor folders against {len(links)} links: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
