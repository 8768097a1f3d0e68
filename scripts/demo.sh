#!/usr/bin/env bash
# Sets up, builds, converts the bundled sample inputs of both processor
# families and shows the modules.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
# Only what the demo runs: the tools and the run-time libraries of System/.
cmake --build --preset default -j"$(nproc)" --target lodmake loddump elfgen kel_elf VexoCommon

mkdir -p out
for family in talve ostrel; do
  build/elfgen --preset "$family-sample" "out/$family-sample.elf"
  echo "== lodmake -e main -e counter out/$family-sample.elf"
  build/lodmake -e main -e counter "out/$family-sample.elf"
  echo "== loddump out/$family-sample.elf.dyn"
  build/loddump "out/$family-sample.elf.dyn"
done
