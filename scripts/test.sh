#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, the Debian package,
# the benchmarks once at a tiny size, the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, and a short run of every fuzz target.
#
# Every stage runs even when an earlier one fails. The last line is always
# "tests: N passed, N failed": a ctest stage counts its tests, any other
# stage counts as one. The exit status is 1 when any stage failed.
#
# Environment: LODMAKE_WERROR=ON builds with warnings as errors; CI=true
# makes the fuzz runs deterministic (scripts/fuzz.sh --ci) instead of
# FUZZ_SECONDS (default 60) of random inputs per target.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
# Warnings are errors when the environment asks for it (.ci/run does);
# given on every configure, so that a tree configured by CI goes back to
# plain warnings in a later local run.
werror="${LODMAKE_WERROR:-OFF}"
passed=0
failed=0
failed_stages=()
# A ctest stage leaves its counts here ("PASSED FAILED") for stage to add.
counts="$(mktemp)"
trap 'rm -f "$counts"' EXIT

# stage NAME COMMAND...: runs one stage in a subshell that stops at its first
# failing command, and adds its counts to the totals.
stage() {
  local name="$1"
  shift
  echo "== $name"
  : >"$counts"
  # Not part of an || list: there errexit would be off inside the subshell.
  (
    set -e
    "$@"
  )
  local status=$?
  local p f
  if [ -s "$counts" ]; then
    read -r p f <"$counts"
    # A suite whose run failed without a failing test (ctest itself broke)
    # still counts as a failure.
    [ "$status" -ne 0 ] && [ "$f" -eq 0 ] && f=1
  elif [ "$status" -eq 0 ]; then
    p=1 f=0
  else
    p=0 f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$status" -ne 0 ]; then
    failed_stages+=("$name")
    echo "== $name: FAILED (status $status)"
  fi
}

# Runs one ctest preset and leaves its counts for stage.
run_suite() {
  local log
  log="$(mktemp)"
  local status=0
  ctest --preset "$1" -j"$jobs" 2>&1 | tee "$log" || status=$?
  local total bad
  total="$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)"
  bad="$(grep -oE '[0-9]+ tests failed out of' "$log" | grep -oE '^[0-9]+' || echo 0)"
  rm -f "$log"
  echo "$((total - bad)) $bad" >"$counts"
  return "$status"
}

# ---- Stages ------------------------------------------------------------------

normal_build() {
  cmake --preset default -DLODMAKE_WERROR="$werror" >/dev/null
  cmake --build --preset default -j"$jobs"
  run_suite default
}

benchmarks() {
  BUILD_DIR=build scripts/bench.sh --tiny
  local b
  for b in build/bench/*_bench; do "$b" --benchmark_min_time=0.01 >/dev/null; done
}

# The Windows tool, cross-built and run under wine64; the stage script
# leaves its counts ("PASSED FAILED") where stage reads them.
windows() {
  WINDOWS_COUNTS="$counts" scripts/test-windows.sh
}

sanitizer_build() {
  cmake --preset asan -DLODMAKE_WERROR="$werror" >/dev/null
  cmake --build --preset asan -j"$jobs"
  run_suite asan
}

# The threads of the output (the contents copied beside the conversion, the
# signal and event handlers): the output and conversion tests under
# ThreadSanitizer.
thread_sanitizer_build() {
  cmake --preset tsan -DLODMAKE_WERROR="$werror" >/dev/null
  cmake --build --preset tsan -j"$jobs"
  run_suite tsan
}

fuzz() {
  if [ "${CI:-}" = true ]; then
    # The same inputs on every run: the seeds, then a fixed random seed.
    scripts/fuzz.sh --ci
  else
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
  fi
}

stage "packages" scripts/setup.sh
stage "normal build" normal_build
stage "Debian package (Release tree in build-package/, unpacked and run, lintian)" \
  tests/shell/package.sh
stage "Windows tool: cross-built, run under wine64 (scripts/test-windows.sh)" windows
stage "benchmarks, once at a tiny size (kept working, not timed)" benchmarks
stage "sanitizer build" sanitizer_build
stage "thread sanitizer build (output and conversion tests)" thread_sanitizer_build
stage "fuzz ($([ "${CI:-}" = true ] && echo 'seed replay and fixed-seed runs' || echo 'smoke run'))" fuzz

[ ${#failed_stages[@]} -eq 0 ] || printf 'failed stage: %s\n' "${failed_stages[@]}"
echo "tests: $passed passed, $failed failed"
[ ${#failed_stages[@]} -eq 0 ]
