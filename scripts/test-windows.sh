#!/usr/bin/env bash
# The Windows stage of the test suite: cross-builds the Windows tool
# (preset windows, tree build-windows/) and tests it under wine64:
#   - the platform-neutral test programs (ctest --preset windows);
#   - what only Windows does (tests/shell/windows.sh);
#   - the generated corpus through the Linux lodmake and lodmake.exe
#     (COMPARE_DERIVED=0 scripts/compare-outputs.sh build build-windows:
#     without the derived malformed inputs): the same modules,
#     and the same standard error and exit status once line ends agree;
#   - the package, lodmake-VERSION-win64.zip (tests/shell/windows-package.sh).
# The Linux tree build/ is built first when it lacks a tool.
#
# Environment: LODMAKE_WERROR=ON builds with warnings as errors. When
# WINDOWS_COUNTS names a file, the stage writes "PASSED FAILED" into it
# (scripts/test.sh adds them to its totals). Exits 1 when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
werror="${LODMAKE_WERROR:-OFF}"
passed=0
failed=0
started="$(date +%s)"

finish() {
  [ -n "${WINDOWS_COUNTS:-}" ] && echo "$passed $failed" >"$WINDOWS_COUNTS"
  echo "windows: $passed passed, $failed failed ($(($(date +%s) - started)) s)"
  [ "$failed" -eq 0 ]
}

# check NAME COMMAND...: one check that passes when COMMAND succeeds.
check() {
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "windows: $name failed" >&2
    failed=$((failed + 1))
  fi
}

echo "-- Linux tools for the comparison (build/)"
if [ ! -x build/lodmake ] || [ ! -x build/elfgen ] || [ ! -x build/make_seeds ]; then
  cmake --preset default -DLODMAKE_WERROR="$werror" >/dev/null
  cmake --build --preset default -j"$jobs" --target lodmake elfgen make_seeds
fi

echo "-- cross build (build-windows/)"
cmake --preset windows -DLODMAKE_WERROR="$werror" >/dev/null
cmake --build --preset windows -j"$jobs"

# One wine installation inside the build tree, and one wine server kept
# running for the whole stage: each program then starts in a fraction of a
# second instead of seconds.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PATH="$PATH:/usr/lib/wine"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine64 wineboot -i >/dev/null 2>&1 || true

echo "-- test programs under wine (ctest --preset windows)"
log="$(mktemp)"
ctest --preset windows -j"$jobs" 2>&1 | tee "$log" || true
total="$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)"
bad="$(grep -oE '[0-9]+ tests failed out of' "$log" | grep -oE '^[0-9]+' || echo 0)"
[ "$total" -gt 0 ] || bad=1
rm -f "$log"
passed=$((passed + total - bad))
failed=$((failed + bad))

echo "-- Windows-only behaviour (tests/shell/windows.sh)"
check "tests/shell/windows.sh" tests/shell/windows.sh build-windows build

echo "-- the corpus through lodmake and lodmake.exe (scripts/compare-outputs.sh)"
check "compare-outputs.sh build build-windows" env COMPARE_DERIVED=0 scripts/compare-outputs.sh build build-windows

echo "-- the Windows package (tests/shell/windows-package.sh)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)"
check "tests/shell/windows-package.sh" tests/shell/windows-package.sh build-windows build "$version"

finish
