# Helpers shared by every folder's CMakeLists.txt.

# The kinds of test (labels) a build makes and runs. A test of another kind stays out of the
# build's `all` and shows as disabled in CTest. CI's normal build leaves the unit tests to the
# checked build (scripts/check), which runs them under the sanitizers: each is built and run once.
set(VELMORA_TEST_KINDS "unit;qml;integration" CACHE STRING "The kinds of test this build makes and runs")

# A test's own code is built for a short build, not for speed: at -O1 the coroutine-heavy test
# files compile in little more than half the time -O2 takes, and in the checked build (Debug, where
# the code under test is at -O0 too) at -O0 in half the time again. The code under test keeps the
# build's level.
set(VELMORA_TEST_LEVEL $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:Debug>:-O0>)

# velmora_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS unit|qml|integration]
#              [SHARDS <n>])
# One QtTest executable per area, registered with CTest. Tests run offscreen with a private
# XDG_RUNTIME_DIR/XDG_DATA_HOME/XDG_CONFIG_HOME so that no test touches the user's own files.
# SHARDS: the executable's test functions run as n tests, <name>_1 to <name>_n, that CTest can run
# at once (scripts/test-shard; each function in one of them), for a long test that mostly waits;
# each has a target of its name, which builds the executable.
function(velmora_test)
  cmake_parse_arguments(T "" "NAME;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test velmora_testing ${T_LIBS})
  target_compile_options(${T_NAME} PRIVATE ${VELMORA_TEST_LEVEL})
  set(names ${T_NAME})
  if(T_SHARDS)
    set(names "")
    foreach(i RANGE 1 ${T_SHARDS})
      list(APPEND names ${T_NAME}_${i})
      add_test(NAME ${T_NAME}_${i} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-private-env
        ${PROJECT_SOURCE_DIR}/scripts/test-shard ${i} ${T_SHARDS} $<TARGET_FILE:${T_NAME}>)
      add_custom_target(${T_NAME}_${i})
      add_dependencies(${T_NAME}_${i} ${T_NAME})
    endforeach()
  else()
    add_test(NAME ${T_NAME}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-private-env $<TARGET_FILE:${T_NAME}>)
  endif()
  set_tests_properties(${names} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
  set(wanted FALSE)
  foreach(label IN LISTS T_LABELS)
    if(label IN_LIST VELMORA_TEST_KINDS)
      set(wanted TRUE)
    endif()
  endforeach()
  if(NOT wanted)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    set_tests_properties(${names} PROPERTIES DISABLED ON)
  endif()
  velmora_register_test(${T_NAME} "${T_LABELS}")
  set_property(GLOBAL APPEND PROPERTY VELMORA_TEST_TARGETS ${T_NAME})
endfunction()

# Executables that tests start (the stand-ins) land in one folder so tests can find them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order; a folder
# added later makes the build configure itself again.
#
# A subfolder may add sources and headers to a target of this folder (target_sources), as those of
# src/platform/ do. That target's moc step runs again when a file it read last time changes: its
# sources and headers, and the list files of the target's own folder (CMake's, and those named in
# the folder's CMAKE_CONFIGURE_DEPENDS). A class a subfolder added, or a new subfolder, changed
# none of them, the step kept its old list and the program failed to link for want of the new
# class's moc output (no vtable). So the subfolders' CMakeLists.txt, and a file that lists the
# subfolders (written again only when that list changes), count among this folder's list files
# (tests/build/autogen_test.py).
function(velmora_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  set(added "")
  foreach(dir IN LISTS entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
      list(APPEND added ${dir})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    endif()
  endforeach()
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/velmora_subfolders.txt)
  list(JOIN added "\n" text)
  file(CONFIGURE OUTPUT ${listing} CONTENT "${text}\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listing})
endfunction()

# Checked builds (scripts/check). VELMORA_SANITIZE builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process. VELMORA_FUZZ (clang only) also
# instruments the libraries and programs for coverage (not the tests' own code, which no fuzz target
# runs: see velmora_finish_targets()) and adds the fuzz targets in tests/fuzz.
option(VELMORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELMORA_FUZZ "Build the libFuzzer targets (needs clang; implies VELMORA_SANITIZE)" OFF)
if(VELMORA_FUZZ)
  set(VELMORA_SANITIZE ON)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
endif()
if(VELMORA_SANITIZE)
  set(velmora_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14 rejects the project's coroutines when the function check meets coverage
    # instrumentation; the check guards calls through mistyped function pointers, which C++
    # code here does not make.
    list(APPEND velmora_sanitizers -fno-sanitize=function)
  endif()
  add_compile_options(${velmora_sanitizers})
  add_link_options(${velmora_sanitizers})
endif()
# The thread-checked build (scripts/check-threads): ThreadSanitizer, for the code that runs on more
# than one thread. Not with the other sanitizers (they cannot share a process).
option(VELMORA_THREAD_SANITIZER "Build with ThreadSanitizer" OFF)
if(VELMORA_THREAD_SANITIZER)
  if(VELMORA_SANITIZE)
    message(FATAL_ERROR "VELMORA_THREAD_SANITIZER and VELMORA_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Every test executable, per label, for the targets velmora_tests_<label> that build one kind of
# test alone (see velmora_test_targets()).
function(velmora_register_test target labels)
  foreach(label IN LISTS labels)
    set_property(GLOBAL APPEND PROPERTY VELMORA_TESTS_${label} ${target})
  endforeach()
endfunction()

# Called once after every test folder: velmora_tests_unit, velmora_tests_integration, ...
function(velmora_test_targets)
  foreach(label unit qml integration)
    get_property(targets GLOBAL PROPERTY VELMORA_TESTS_${label})
    add_custom_target(velmora_tests_${label})
    if(targets)
      add_dependencies(velmora_tests_${label} ${targets})
    endif()
  endforeach()
endfunction()

# Precompiled headers: the Qt, QCoro and standard headers nearly every file includes are parsed
# once per build instead of once per file. Every library, executable and test shares one of four
# precompiled headers: with or without Qt Quick (and its Gui and Qml), for libraries or for tests
# (whose own code builds at another level, see velmora_test()). Which one a target gets follows
# from what it links; a target that does not link both QCoro and Qt Network gets none. The flags of a
# target must match its precompiled header's, which they do since the project sets its flags for
# every target alike; g++ warns of a precompiled header it cannot use (-Winvalid-pch, which CMake
# adds) and clang refuses one built with other flags.
# Only clang's pays: it reads what a file uses from its 35 MB precompiled header, where g++ loads all
# of its 180 MB one into each compiler run and ends up no faster (measured on single files).
# A file takes its header through the driver's plain -include (clang finds "<header>.pch" beside
# it), whose path the compiler cache hashes relative to the source root; CMake's own form passes an
# absolute path the cache cannot see through, and a fresh clone elsewhere would miss on every file.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  option(VELMORA_PCH "Precompile the common Qt, QCoro and standard headers" ON)
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
else()
  option(VELMORA_PCH "Precompile the common Qt, QCoro and standard headers" OFF)
endif()
set(VELMORA_PCH_CORE
  <algorithm> <chrono> <functional> <memory> <optional> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QMap> <QObject> <QPointer> <QSet> <QString>
  <QStringList> <QTimer> <QUrl> <QVariant>
  <QNetworkReply> <QCoroTask>)
set(VELMORA_PCH_QUICK <QColor> <QGuiApplication> <QQmlEngine> <QQuickItem> <QQuickWindow>
  <QtQml/qqmlregistration.h>)

# Whether <target> sees <wanted>'s headers: <wanted> is among what it links, directly or through
# the public side of what it links.
function(velmora_links target wanted out)
  set(seen "")
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    set(links "")
    if(t STREQUAL target)
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links ilinks)
      # Private links of a static library only link; they bring no headers.
      if(NOT l MATCHES "^\\$<LINK_ONLY:" AND NOT l MATCHES "-NOTFOUND$")
        string(REGEX REPLACE "^::@\\([^)]*\\)::" "" l "${l}")
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(velmora_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velmora_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Unity builds: each library compiles its files in batches, one compiler run per batch, which
# parses the headers a batch shares once. A file's own names must therefore not clash with those of
# another file of its library: give file-local helpers names of their own (or put them in a named
# namespace); a file that cannot share a batch is listed below. Tests have a file or two each and
# are not batched; programs with three files or more are. It halves the libraries' compile time of
# a clean build (batches of sixteen take a fifth off batches of eight, in g++); while changing a
# file over and over, -DVELMORA_UNITY=OFF recompiles only that file.
option(VELMORA_UNITY "Build the libraries in batches of files" ON)
set(VELMORA_UNITY_BATCH 16 CACHE STRING "Files per batch of a library's unity build")
# Files that keep a compiler run of their own: a file-local name of theirs is also file-local in
# another file of the same library, or they open a namespace for the whole file.
set(VELMORA_UNITY_SKIP
  src/api/client/domainresolver.cpp)

# The build's Python helpers run on the system's Python first, which starts at once where a
# version manager's shim would not.
find_program(VELMORA_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VELMORA_PYTHON python3)

# The object libraries Qt's QML modules add hold only C++ that Qt's tools write, none of which
# declares a QObject: the compiled QML (<module>_qmlcache), the packed resources
# (<module>_resources_<n>) and a static plugin's import (<plugin>_init), and no form either. Their
# moc step (AUTOMOC, and AUTOUIC, which qt_standard_project_setup() turns on) scanned those files
# (megabytes of compiled QML) and compiled an empty file, for some fifty targets.
function(velmora_no_moc_for_generated)
  velmora_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY" AND t MATCHES "(_qmlcache|_resources_[0-9]+|plugin_init)$")
      set_target_properties(${t} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
    endif()
  endforeach()
endfunction()

# Called once after every folder: batches the libraries' files and gives each target its
# precompiled header.
function(velmora_finish_targets)
  velmora_collect_targets(${PROJECT_SOURCE_DIR} targets)
  # moc through its cache (cmake/moc-cache.py) when there is a Python to run it.
  if(VELMORA_PYTHON AND TARGET Qt6::moc)
    get_target_property(moc Qt6::moc IMPORTED_LOCATION)
    set(wrapper ${CMAKE_BINARY_DIR}/moc-cache)
    # The compiler's own include folders (the C and C++ standard libraries) are kept from moc: it
    # writes the same output without them and spends more than half its time reading them. The
    # wrapper needs only Python's standard library: -S spares each of the build's hundreds of runs
    # the site packages' start-up files (a .pth that imports a package costs more than the lookup).
    list(JOIN CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES ":" implicit)
    file(CONFIGURE OUTPUT ${wrapper} @ONLY CONTENT
      "#!/bin/sh\nexec \"${VELMORA_PYTHON}\" -S \"${PROJECT_SOURCE_DIR}/cmake/moc-cache.py\" \"${moc}\" \"${PROJECT_SOURCE_DIR}\" \"${CMAKE_BINARY_DIR}\" \"--skip-includes=${implicit}\" \"$@\"\n")
    file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
    foreach(t IN LISTS targets)
      get_target_property(automoc ${t} AUTOMOC)
      if(automoc)
        set_property(TARGET ${t} PROPERTY AUTOMOC_EXECUTABLE ${wrapper})
      endif()
    endforeach()
  endif()
  # Qt makes most of them as it finishes its targets, after the top-level list file: look then.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velmora_no_moc_for_generated)
  get_property(tests GLOBAL PROPERTY VELMORA_TEST_TARGETS)
  # Coverage for the fuzz targets: everything they may run, which is all but the tests' own code
  # (a third of the checked build's compile time went to instrumenting it).
  if(VELMORA_FUZZ)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
          AND NOT t IN_LIST tests)
        target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endforeach()
  endif()
  if(VELMORA_UNITY)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      # The program and the tools with several files of their own batch them too, unless they set
      # the target property VELMORA_UNITY to OFF.
      set(batch FALSE)
      get_target_property(own ${t} VELMORA_UNITY)
      if(type STREQUAL "EXECUTABLE" AND NOT t IN_LIST tests AND NOT own STREQUAL "OFF")
        get_target_property(sources ${t} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.cpp$")
        list(LENGTH sources count)
        if(count GREATER_EQUAL 3)
          set(batch TRUE)
        endif()
      endif()
      if(type STREQUAL "STATIC_LIBRARY" OR batch)
        # Relocatable (CMake 4.0 on): the batch files name their sources relative to the source root,
        # so a fresh clone elsewhere hits the compiler cache without running the preprocessor.
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH}
          UNITY_BUILD_RELOCATABLE ON)
        get_target_property(dir ${t} SOURCE_DIR)
        get_target_property(sources ${t} SOURCES)
        foreach(src IN LISTS sources)
          cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
          cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
          if(rel IN_LIST VELMORA_UNITY_SKIP)
            set_source_files_properties(${path} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          endif()
        endforeach()
        # g++ takes the files of a batch for headers and warns of each coroutine frame that holds a
        # file-local type, which is sound within the file.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
          target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
        endif()
        # moc's outputs join the target's last batch: compiled on their own (the file the moc step
        # writes, which includes them all), they parsed Qt's headers once more for every target.
        # The moc step's file is left out of the build and a file of the target includes it; it
        # names it relative to itself, so the batch's compile stays the same in every clone.
        get_target_property(automoc ${t} AUTOMOC)
        if(automoc)
          get_target_property(bin ${t} BINARY_DIR)
          get_target_property(autogen ${t} AUTOGEN_BUILD_DIR)
          if(NOT autogen)
            set(autogen ${bin}/${t}_autogen)
          endif()
          set(mocs ${bin}/CMakeFiles/${t}_mocs.cpp)
          cmake_path(RELATIVE_PATH autogen BASE_DIRECTORY ${bin}/CMakeFiles OUTPUT_VARIABLE from_mocs)
          file(CONFIGURE OUTPUT ${mocs} @ONLY CONTENT
            "// The outputs of ${t}'s moc step, compiled in one of its batches.\n#include \"${from_mocs}/mocs_compilation.cpp\"\n")
          set_source_files_properties(${autogen}/mocs_compilation.cpp TARGET_DIRECTORY ${t}
            PROPERTIES HEADER_FILE_ONLY ON)
          target_sources(${t} PRIVATE ${mocs})
        endif()
      endif()
    endforeach()
  endif()
  if(NOT VELMORA_PCH)
    return()
  endif()
  foreach(kind core quick)
    foreach(use lib test)
      set(pch velmora_pch_${kind}_${use})
      add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
      set_target_properties(${pch} PROPERTIES AUTOMOC OFF)
      target_link_libraries(${pch} PRIVATE Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network)
      set(headers ${VELMORA_PCH_CORE})
      if(kind STREQUAL "quick")
        target_link_libraries(${pch} PRIVATE Qt6::Quick)
        list(APPEND headers ${VELMORA_PCH_QUICK})
      endif()
      if(use STREQUAL "test")
        target_compile_options(${pch} PRIVATE ${VELMORA_TEST_LEVEL})
      elseif(VELMORA_FUZZ)
        target_compile_options(${pch} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
      target_precompile_headers(${pch} PRIVATE ${headers})
      # No timestamps in the header: one rebuilt from the cache in the same folder later (a new
      # clone where an old one was) must still be taken.
      target_compile_options(${pch} PRIVATE -Xclang -fno-pch-timestamp)
      set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/${pch}.dir)
      add_custom_command(OUTPUT ${dir}/cmake_pch.hxx.pch.sum
        COMMAND ${CMAKE_COMMAND} -DPCH=${dir}/cmake_pch.hxx.pch -DSOURCE=${dir}/cmake_pch.hxx.cxx
          -DCOMMANDS=${CMAKE_BINARY_DIR}/compile_commands.json -DROOT=${PROJECT_SOURCE_DIR}
          -DBUILD=${CMAKE_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/pchsum.cmake
        DEPENDS ${dir}/cmake_pch.hxx.pch ${PROJECT_SOURCE_DIR}/cmake/pchsum.cmake
        COMMENT "Naming ${pch} for the compiler cache" VERBATIM)
      add_custom_target(${pch}_sum DEPENDS ${dir}/cmake_pch.hxx.pch.sum)
      add_dependencies(${pch}_sum ${pch})
    endforeach()
  endforeach()
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
        OR t MATCHES "^velmora_pch_")
      continue()
    endif()
    velmora_links(${t} Qt6::Network network)
    velmora_links(${t} QCoro6::Core qcoro)
    if(NOT network OR NOT qcoro)
      continue()
    endif()
    velmora_links(${t} Qt6::Quick quick)
    set(kind core)
    if(quick)
      set(kind quick)
    endif()
    set(use lib)
    if(t IN_LIST tests)
      set(use test)
    endif()
    set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM velmora_pch_${kind}_${use})
    add_dependencies(${t} velmora_pch_${kind}_${use}_sum)
  endforeach()
endfunction()
