#!/usr/bin/env bash
# Installs what the demo needs, builds the tools, converts the bundled sample
# inputs of both processor families and shows the modules.
#
# The package installer's and the build's output go to out/demo.log; the
# screen gets one line per step, then the conversions and the dumps. The
# build lives in build-demo/ (tests and benchmarks off), apart from the
# full build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p out
log=out/demo.log
: >"$log"

# step TEXT COMMAND...: runs one step with its output in the log; on failure
# shows the end of the log and stops.
step() {
  local text="$1"
  shift
  echo "== $text"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $text; the last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

step "packages the demo needs (installer output in $log)" scripts/setup.sh --demo
step "configuring build-demo/" cmake --preset demo
# Only what the demo runs: the tools and the run-time libraries of System/.
step "building lodmake, loddump, elfgen and System/" \
  cmake --build --preset demo -j"$(nproc)" --target lodmake loddump elfgen kel_elf VexoCommon

for family in talve ostrel; do
  step "writing the sample input out/$family-sample.elf" \
    build-demo/elfgen --preset "$family-sample" "out/$family-sample.elf"
  echo "== lodmake -e main -e counter out/$family-sample.elf"
  build-demo/lodmake -e main -e counter "out/$family-sample.elf"
  echo "== loddump out/$family-sample.elf.dyn"
  build-demo/loddump "out/$family-sample.elf.dyn"
done
