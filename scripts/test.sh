#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs="$(nproc)"

echo "== normal build"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

echo "== sanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz smoke run"
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi
