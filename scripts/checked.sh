# Sourced by scripts/check and scripts/fuzz: the sanitizer settings and the checked build (clang 14,
# AddressSanitizer and UndefinedBehaviorSanitizer, coverage for the fuzz targets; the QML not compiled to C++) in build-check/
# (or $VELMORA_CHECK_BUILD_DIR). At -O0: its compile is CI's longest wait, and a library's batch
# compiles in about three fifths of its time at -O1, for a little more time in the tests it runs.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_CHECK_BUILD_DIR:-$root/build-check}
jobs=${VELMORA_JOBS:-$(nproc)}
# Tests at once (VELMORA_TEST_JOBS), as many as compiles unless said.
test_jobs=${VELMORA_TEST_JOBS:-$jobs}

# Any sanitizer report ends the process that made it. Leaks are not checked: Qt and the shared
# instances keep memory until exit by design.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

# Sets cpu to the user + system CPU seconds of this shell's finished child processes so far
# (times must run in this shell: a subshell starts its count afresh).
cpu_now() {
  local f
  f=$(mktemp)
  times >"$f"
  cpu=$(tail -1 "$f" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%.0f", s }')
  rm -f "$f"
}

# Configures the checked build when due (scripts/configure) and builds the given targets.
checked_build() {
  local start cpu cpu0
  start=$(date +%s)
  cpu_now
  cpu0=$cpu
  "$root/scripts/configure" "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DVELMORA_FUZZ=ON -DVELMORA_QML_COMPILE=OFF
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$build" --parallel "$jobs" "${targets[@]}"
  cpu_now
  echo "checked build: $(($(date +%s) - start)) s, $((cpu - cpu0)) CPU-s (user + system)"
}
