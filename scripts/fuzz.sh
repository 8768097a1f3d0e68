#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang), writes their seed
# corpus and runs each target in turn.
#
#   scripts/fuzz.sh [SECONDS]   random runs of SECONDS each (default 60); the
#                               corpus grows in build-fuzz/corpus/<target>/
#   scripts/fuzz.sh --ci        the same work on every machine: each target
#                               first executes every seed once, then runs a
#                               fixed number of inputs from a fixed random
#                               seed, starting from the seeds alone
#                               (build-fuzz/ci-corpus/<target>/, remade each time)
#
# Crash inputs land in build-fuzz/artifacts/<target>/ and the output of each
# run in build-fuzz/logs/. Exits non-zero when a target finds a crash.
# LODMAKE_WERROR=ON in the environment builds with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh [SECONDS | --ci]" >&2
  exit 2
}
mode=random
seconds=60
case "${1:-}" in
  --ci) mode=ci ;;
  "") ;;
  *)
    if ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -eq 0 ]; then usage; fi
    seconds="$1"
    ;;
esac
[ $# -le 1 ] || usage

build="build-fuzz"
targets=(fuzz_convert fuzz_options fuzz_paths)

# Inputs each target runs in CI mode (seeds included), chosen so that each
# takes some 20-40 s on a 2-core machine.
declare -A ci_runs=([fuzz_convert]=100000 [fuzz_options]=400000 [fuzz_paths]=300000)

# Per-target libFuzzer arguments and environment, in target_args and
# target_env.
set_target_options() {
  target_args=()
  target_env=()
  # None at present: every target runs with leak detection on (each input
  # converts in a run of its own, which gives back all it allocated).
  case "$1" in
    *) ;;
  esac
}

echo "== configuring and building the fuzz targets"
cmake --preset fuzz -DLODMAKE_WERROR="${LODMAKE_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" make_seeds

if [ "$mode" = ci ]; then
  corpus="$build/ci-corpus"
  rm -rf "$corpus"
else
  corpus="$build/corpus"
fi
mkdir -p "$build/logs"
for target in "${targets[@]}"; do
  mkdir -p "$corpus/$target" "$build/artifacts/$target"
done
"$build/make_seeds" "$corpus"

# In CI mode a run depends on nothing but its seed: the corpus directory is
# not reread while the run goes on (-reload=0), and the address space is
# laid out the same every time, since pointer values reach the fuzzer
# through compared operands and address-keyed tables. That takes address
# randomization off and a fixed environment, whose size moves the stack.
environment=(env)
fixed_layout=()
ci_args=()
if [ "$mode" = ci ]; then
  ci_args=(-reload=0)
  environment=(env -i PATH=/usr/bin:/bin)
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed_layout=(setarch "$(uname -m)" -R)
  else
    echo "note: cannot turn off address randomization here; runs may vary" >&2
  fi
fi

status=0
# fuzz TARGET LOG LIBFUZZER_ARGUMENTS...: one run over the target's corpus;
# prints its summary, or the crash and where its input went.
fuzz() {
  local target="$1" log="$2"
  shift 2
  set_target_options "$target"
  local args=(-rss_limit_mb=4096 -timeout=10 -close_fd_mask=3
              -artifact_prefix="$build/artifacts/$target/" -print_final_stats=1)
  if "${environment[@]}" "${target_env[@]}" "${fixed_layout[@]}" "$build/$target" "${args[@]}" \
    "${ci_args[@]}" "${target_args[@]}" "$@" "$corpus/$target" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs' "$log" || true
  else
    echo "!! $target found a crash; its input is in $build/artifacts/$target/ (log: $log)" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || true
    status=1
  fi
}

for target in "${targets[@]}"; do
  if [ "$mode" = ci ]; then
    echo "== $target: every seed once"
    fuzz "$target" "$build/logs/$target.replay.log" -runs=0
    echo "== $target: ${ci_runs[$target]} inputs from random seed 1"
    fuzz "$target" "$build/logs/$target.log" -seed=1 -runs="${ci_runs[$target]}"
  else
    echo "== $target for ${seconds}s (log: $build/logs/$target.log)"
    fuzz "$target" "$build/logs/$target.log" -max_total_time="$seconds"
  fi
done
exit "$status"
