#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang), writes their seed
# corpus and runs each target in turn for SECONDS (default 60).
#
#   scripts/fuzz.sh [SECONDS]
#
# The corpus grows in build-fuzz/corpus/<target>/, crash inputs land in
# build-fuzz/artifacts/<target>/ and the output of each run in
# build-fuzz/logs/<target>.log. Exits non-zero when a target finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

build=build-fuzz
targets=(fuzz_convert fuzz_options fuzz_paths)

echo "== configuring and building the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" make_seeds

mkdir -p "$build/logs"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
done
"$build/make_seeds" "$build/corpus"

status=0
for target in "${targets[@]}"; do
  args=(-max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -close_fd_mask=3
        -artifact_prefix="$build/artifacts/$target/" -print_final_stats=1)
  env_options=()
  case "$target" in
    # The conversion frees nothing by design, and binding the ELF access
    # library once keeps what it allocated.
    fuzz_convert) args+=(-detect_leaks=0); env_options=(ASAN_OPTIONS=detect_leaks=0) ;;
  esac
  log="$build/logs/$target.log"
  echo "== $target for ${seconds}s (log: $log)"
  if env "${env_options[@]}" "$build/$target" "${args[@]}" "$build/corpus/$target" >"$log" 2>&1; then
    grep -E '^Done [0-9]+ runs' "$log" || true
  else
    echo "!! $target found a crash; its input is in $build/artifacts/$target/" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || true
    status=1
  fi
done
exit "$status"
