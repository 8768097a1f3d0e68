#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, the Debian package,
# the benchmarks once at a tiny size, the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, and a short run of every fuzz target.
#
# Environment: LODMAKE_WERROR=ON builds with warnings as errors; CI=true
# makes the fuzz runs deterministic (scripts/fuzz.sh --ci) instead of
# FUZZ_SECONDS (default 60) of random inputs per target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs="$(nproc)"
# Warnings are errors when the environment asks for it (.ci/run does);
# given on every configure, so that a tree configured by CI goes back to
# plain warnings in a later local run.
werror="${LODMAKE_WERROR:-OFF}"
passed=0
failed=0

# Runs one ctest preset and adds its counts to the totals.
run_suite() {
  local log
  log="$(mktemp)"
  local status=0
  ctest --preset "$1" -j"$jobs" 2>&1 | tee "$log" || status=$?
  local total bad
  total="$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)"
  bad="$(grep -oE '[0-9]+ tests failed out of' "$log" | grep -oE '^[0-9]+' || echo 0)"
  rm -f "$log"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  return "$status"
}

echo "== normal build"
cmake --preset default -DLODMAKE_WERROR="$werror" >/dev/null
cmake --build --preset default -j"$jobs"
run_suite default

echo "== Debian package (Release tree in build-package/, unpacked and run, lintian)"
tests/shell/package.sh
passed=$((passed + 1))

echo "== Windows tool: cross-built, run under wine64 (scripts/test-windows.sh)"
windows_counts="$(mktemp)"
windows_status=0
WINDOWS_COUNTS="$windows_counts" scripts/test-windows.sh || windows_status=$?
read -r windows_passed windows_failed <"$windows_counts" || windows_failed=1
rm -f "$windows_counts"
passed=$((passed + ${windows_passed:-0}))
failed=$((failed + ${windows_failed:-1}))
[ "$windows_status" -eq 0 ]

echo "== benchmarks, once at a tiny size (kept working, not timed)"
BUILD_DIR=build scripts/bench.sh --tiny
for b in build/bench/*_bench; do "$b" --benchmark_min_time=0.01 >/dev/null; done

echo "== sanitizer build"
cmake --preset asan -DLODMAKE_WERROR="$werror" >/dev/null
cmake --build --preset asan -j"$jobs"
run_suite asan

if [ -x scripts/fuzz.sh ]; then
  if [ "${CI:-}" = true ]; then
    # The same inputs on every run: the seeds, then a fixed random seed.
    echo "== fuzz: seed replay and fixed-seed runs"
    scripts/fuzz.sh --ci
  else
    echo "== fuzz smoke run"
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
  fi
fi

echo "tests: $passed passed, $failed failed"
