#!/usr/bin/env python3
"""QObject classes that a subfolder adds to a library after its first build: scripts/build, run again
as a developer runs it, must moc them, or the program fails to link (no vtable for the class).

The sandbox is a small project of its own built with this checkout's scripts/ and cmake/ (the
same velmora_add_subfolders() and velmora_finish_targets(), the same moc wrapper): a library whose
folders add their sources to it, as src/platform/ does, and a program that makes one object of
each class and prints its class name. Each step below changes the sandbox, builds it with
scripts/build and runs the program; both builds, with the libraries in batches and without, go
through every step; a last run with other arguments must configure the folder again. Nothing is
written outside a temporary folder."""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

TOP = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.25)
    project(sandbox LANGUAGES CXX)
    set(CMAKE_CXX_STANDARD 20)
    set(CMAKE_AUTOMOC ON)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
    include(cmake/velmora.cmake)
    add_subdirectory(lib)
    add_executable(sandbox main.cpp)
    target_link_libraries(sandbox PRIVATE sandbox_lib)
    velmora_finish_targets()
    """)

LIB = textwrap.dedent("""\
    add_library(sandbox_lib STATIC)
    target_include_directories(sandbox_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(sandbox_lib PUBLIC Qt6::Core)
    velmora_add_subfolders()
    """)


def header(name, inline=False):
    ctor = f"explicit {name}(QObject *parent = nullptr)" + (" : QObject(parent) {}" if inline else ";")
    return (f"#pragma once\n#include <QObject>\nclass {name} : public QObject {{\n    Q_OBJECT\npublic:\n"
            f"    {ctor}\nsignals:\n    void changed();\n}};\n")


def source(folder, name):
    return (f'#include "{folder}/{name.lower()}.h"\n{name}::{name}(QObject *parent) : QObject(parent) {{}}\n')


def main_cpp(classes):
    includes = "".join(f'#include "{folder}/{name.lower()}.h"\n' for folder, name in classes)
    prints = "".join(f"    {{ {name} o; std::puts(o.metaObject()->className()); }}\n" for _, name in classes)
    return f"{includes}#include <cstdio>\nint main()\n{{\n{prints}}}\n"


def write(base, path, text):
    path = os.path.join(base, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def sources_list(folder, files):
    names = " ".join("${CMAKE_CURRENT_SOURCE_DIR}/" + f for f in files)
    return f"target_sources(sandbox_lib PRIVATE {names})\n"


# (what the step does, {file: text}, the classes the program makes after it)
STEPS = [
    ("the first build", {
        "lib/first/CMakeLists.txt": sources_list("first", ["first.cpp"]),
        "lib/first/first.h": header("First"),
        "lib/first/first.cpp": source("first", "First"),
    }, [("first", "First")]),
    ("a header-only class added to a subfolder's list", {
        "lib/first/CMakeLists.txt": sources_list("first", ["first.cpp", "notice.h"]),
        "lib/first/notice.h": header("Notice", inline=True),
    }, [("first", "First"), ("first", "Notice")]),
    ("a class with a file of its own added to a subfolder's list", {
        "lib/first/CMakeLists.txt": sources_list("first", ["first.cpp", "notice.h", "extra.cpp"]),
        "lib/first/extra.h": header("Extra"),
        "lib/first/extra.cpp": source("first", "Extra"),
    }, [("first", "First"), ("first", "Notice"), ("first", "Extra")]),
    ("a new subfolder with a class", {
        "lib/second/CMakeLists.txt": sources_list("second", ["second.cpp"]),
        "lib/second/second.h": header("Second"),
        "lib/second/second.cpp": source("second", "Second"),
    }, [("first", "First"), ("first", "Notice"), ("first", "Extra"), ("second", "Second")]),
]


def run_variant(tmp, name, args):
    sandbox = os.path.join(tmp, name)
    os.makedirs(sandbox)
    for folder in ("cmake", "scripts"):
        shutil.copytree(os.path.join(root, folder), os.path.join(sandbox, folder))
    write(sandbox, "CMakeLists.txt", TOP)
    write(sandbox, "lib/CMakeLists.txt", LIB)
    build = os.path.join(sandbox, "build")
    env = {k: v for k, v in os.environ.items() if k not in ("VELMORA_TARGETS", "CMAKE_BUILD_TYPE")}
    env.update(VELMORA_BUILD_DIR=build, VELMORA_MOC_CACHE=os.path.join(tmp, "moc-cache"),
               VELMORA_JOBS=env.get("VELMORA_JOBS", "2"))
    failures = []
    for what, files, classes in STEPS:
        for path, text in files.items():
            write(sandbox, path, text)
        write(sandbox, "main.cpp", main_cpp(classes))
        built = subprocess.run([os.path.join(sandbox, "scripts", "build")] + args, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if built.returncode != 0:
            failures.append(f"{name}: {what}: scripts/build failed:\n{built.stdout[-3000:]}")
            break
        ran = subprocess.run([os.path.join(build, "bin", "sandbox")], stdout=subprocess.PIPE, text=True)
        want = [c for _, c in classes]
        if ran.returncode != 0 or ran.stdout.split() != want:
            failures.append(f"{name}: {what}: the program printed {ran.stdout.split()}, not {want}")
            break
    if failures:
        return failures
    # Other arguments configure the folder again (scripts/configure keeps what it was configured
    # with): the cache takes the new kinds of test.
    env["VELMORA_TEST_KINDS"] = "sandbox-kind"
    built = subprocess.run([os.path.join(sandbox, "scripts", "build")] + args, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        if built.returncode != 0 or "VELMORA_TEST_KINDS:STRING=sandbox-kind\n" not in f.read():
            failures.append(f"{name}: scripts/build with other kinds of test did not configure the folder again")
    return failures


def main():
    variants = [("batches", []), ("file-by-file", ["-DVELMORA_UNITY=OFF"])]
    # The two builds side by side: each is mostly CMake's configure steps, one process at a time.
    with tempfile.TemporaryDirectory(prefix="velmora-autogen-") as tmp:
        with concurrent.futures.ThreadPoolExecutor(len(variants)) as pool:
            failures = sum(pool.map(lambda variant: run_variant(tmp, *variant), variants), [])
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{len(STEPS)} steps in {len(variants)} builds: every class built and linked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
