# Helpers shared by every folder's CMakeLists.txt.

# velmora_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS unit|qml|integration])
# One QtTest executable per area, registered with CTest. Tests run offscreen with a private
# XDG_RUNTIME_DIR/XDG_DATA_HOME/XDG_CONFIG_HOME so that no test touches the user's own files.
function(velmora_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test velmora_testing ${T_LIBS})
  # A test's own code is built for a short build, not for speed: at -O1 the coroutine-heavy test
  # files compile in little more than half the time. The code under test keeps the build's level.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  add_test(NAME ${T_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-private-env $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
  velmora_register_test(${T_NAME} "${T_LABELS}")
endfunction()

# Executables that tests start (the stand-ins) land in one folder so tests can find them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order.
function(velmora_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(dir IN LISTS entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Checked builds (scripts/check). VELMORA_SANITIZE builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process. VELMORA_FUZZ (clang only) also
# instruments every library for coverage and adds the fuzz targets in tests/fuzz.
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
if(VELMORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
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
