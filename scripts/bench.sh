#!/usr/bin/env bash
# Measures lodmake against plain file tools on generated inputs.
#
#   scripts/bench.sh --tiny   a few small inputs, runs in seconds (kept working by CI)
#   scripts/bench.sh          the scaling table: a base input and, for each of
#                             sections, symbols, relocations, exports and
#                             content bytes, the base with that one doubled
#   scripts/bench.sh --full   the scaling table, then the large target input
#
# Every timing is the best of three runs ("/usr/bin/time -f '%e %M'": wall
# seconds and peak RSS in KiB). Each row shows lodmake beside `cp` of the
# input, `cat input > /dev/null` and `objcopy -O binary` of the input, and
# the ratios of lodmake's time to theirs. Outputs are removed before every
# run, so that no tool pays for replacing an earlier output.
#
# Environment: BUILD_DIR (default build-perf, configured as a Release build
# if missing), WORK_DIR (default a fresh temporary directory), FAMILY (talve
# or ostrel, default talve).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
mode=scale
case "${1:-}" in
  --tiny) mode=tiny ;;
  --full) mode=full ;;
  "") ;;
  *) echo "usage: $0 [--tiny|--full]" >&2; exit 2 ;;
esac

build="${BUILD_DIR:-$here/build-perf}"
family="${FAMILY:-talve}"

if [ ! -x /usr/bin/time ] || ! command -v objcopy >/dev/null; then
  "$here/scripts/setup.sh"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target lodmake elfgen >/dev/null

work="${WORK_DIR:-$(mktemp -d)}"
mkdir -p "$work"
[ -z "${WORK_DIR:-}" ] && trap 'rm -rf "$work"' EXIT

# Best of three: prints "seconds peak_kib" of the fastest run. The command's
# own output goes to $work/last.out; a failing run ends the script.
best_of_3() {
  local best="" line
  for _ in 1 2 3; do
    rm -f "$work/out.bin"
    if ! /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >"$work/last.out" 2>&1; then
      echo "failed: $*" >&2
      cat "$work/last.out" >&2
      exit 1
    fi
    line="$(tail -n 1 "$work/time.txt")"
    if [ -z "$best" ] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN{exit !(a < b)}'; then
      best="$line"
    fi
  done
  echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.1f", a / b; else printf "-" }'; }

objcopy_format() {
  if [ "$family" = talve ] || [ "$family" = ostrel ]; then echo elf32-little; fi
}

printf '%-34s %9s %8s %8s %8s %8s %8s %8s %8s %6s\n' \
  "input (sections/symbols/relocs/exports/bytes)" "MB" "lodmake" "RSS MB" "RSS/in" \
  "cp" "cat" "objcopy" "x cp" "x objc"

# row NAME SECTIONS SYMBOLS RELOCS EXPORTS BYTES
row() {
  local name="$1" sections="$2" symbols="$3" relocs="$4" exports="$5" bytes="$6"
  local input="$work/$name.elf"
  local gen=(--family "$family" --sections "$sections" --symbols "$symbols" --relocs "$relocs"
             --content-bytes "$bytes")
  local exp=()
  if [ "$exports" -gt 0 ]; then
    gen+=(--exports-symbols)
    for ((i = 0; i < exports; i++)); do exp+=(-e "sym$i"); done
  fi
  "$build/elfgen" "${gen[@]}" "$input"
  local size_kib=$(( $(stat -c %s "$input") / 1024 ))

  local lm cp ca oc
  lm="$(best_of_3 "$build/lodmake" "${exp[@]}" -o "$work/out.bin" "$input")"
  cp="$(best_of_3 cp "$input" "$work/out.bin")"
  ca="$(best_of_3 sh -c 'cat "$1" > /dev/null' sh "$input")"
  oc="$(best_of_3 objcopy -I "$(objcopy_format)" -O binary "$input" "$work/out.bin")"

  local lm_t="${lm% *}" lm_m="${lm#* }"
  printf '%-34s %9.1f %8s %8.1f %8s %8s %8s %8s %8s %6s\n' \
    "$name $sections/$symbols/$relocs/$exports/$bytes" "$(awk -v k="$size_kib" 'BEGIN{print k/1024}')" \
    "$lm_t" "$(awk -v k="$lm_m" 'BEGIN{print k/1024}')" "$(ratio "$lm_m" "$size_kib")" \
    "${cp% *}" "${ca% *}" "${oc% *}" "$(ratio "$lm_t" "${cp% *}")" "$(ratio "$lm_t" "${oc% *}")"
}

if [ "$mode" = tiny ]; then
  row base 4 64 1000 8 65536
  row relocs2 4 64 2000 8 65536
  exit 0
fi

# The base and each dimension doubled on its own. A relocation record can
# name only section ordinals up to 255 and the export sections come last, so
# with exports the sections stay below that.
S=120 Y=50000 R=1000000 E=10000 B=$((32 << 20))
row base "$S" "$Y" "$R" "$E" "$B"
row sections2 $((2 * S)) "$Y" "$R" "$E" "$B"
row symbols2 "$S" $((2 * Y)) "$R" "$E" "$B"
row relocs2 "$S" "$Y" $((2 * R)) "$E" "$B"
row exports2 "$S" "$Y" "$R" $((2 * E)) "$B"
row bytes2 "$S" "$Y" "$R" "$E" $((2 * B))

if [ "$mode" = full ]; then
  # The target: 64 MiB of contents, 1,000 sections and 1,000,000
  # relocations (the generator keeps symbols and relocations in the first
  # 254 sections; the rest hold contents only).
  row target 1000 1000 1000000 0 $((64 << 20))
fi
