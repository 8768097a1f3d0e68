#!/usr/bin/env bash
# Measures lodmake against plain file tools on generated inputs.
#
#   scripts/bench.sh --tiny   a few small inputs, runs in seconds (kept working by CI)
#   scripts/bench.sh          the scaling table: a base input and, for each of
#                             sections, symbols, relocations, exports and
#                             content bytes, the base with that one doubled
#   scripts/bench.sh --full   the scaling table, then the large target input
#
# Every timing is the median of RUNS (default 5) rounds in which lodmake,
# `cp`, `cat` and `objcopy` run in turn, so that a busy moment of the
# machine falls on all of them alike: wall seconds from the clock around
# each run (the same small cost of starting /usr/bin/time in all of them),
# and the peak RSS that "/usr/bin/time -f %M" reports (the largest seen). Each row
# shows lodmake beside `cp` of the input, `cat input > /dev/null` and
# `objcopy -O binary` of the input, and the ratios of lodmake's time to
# theirs. Outputs are removed before every run, so that no tool pays for
# replacing an earlier output.
#
# Environment: BUILD_DIR (default build-perf, configured as a Release build
# if missing), WORK_DIR (default a fresh temporary directory), FAMILY (talve
# or ostrel, default talve), RUNS (default 5).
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

runs="${RUNS:-5}"

# One timed run: appends "seconds peak_kib" to the file $1. The command's own
# output goes to $work/last.out; a failing run ends the script.
timed() {
  local into="$1"
  shift
  local start end
  rm -f "$work/out.bin"
  start="$(date +%s%N)"
  if ! /usr/bin/time -o "$work/time.txt" -f "%M" "$@" >"$work/last.out" 2>&1; then
    echo "failed: $*" >&2
    cat "$work/last.out" >&2
    exit 1
  fi
  end="$(date +%s%N)"
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.4f", (b - a) / 1e9}') $(tail -n 1 "$work/time.txt")" >>"$into"
}

# The median time and the largest peak RSS of a file of "seconds peak_kib".
median_of() {
  sort -n "$1" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { if (NR % 2) med = t[(NR + 1) / 2]; else med = (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%.4f %d\n", med, m }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

objcopy_format() {
  if [ "$family" = talve ] || [ "$family" = ostrel ]; then echo elf32-little; fi
}

printf '%-44s %7s %8s %8s %8s %8s %8s %8s %6s %6s\n' \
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
  rm -f "$work"/t.*
  for ((run = 0; run < runs; run++)); do
    timed "$work/t.lm" "$build/lodmake" "${exp[@]}" -o "$work/out.bin" "$input"
    timed "$work/t.cp" cp "$input" "$work/out.bin"
    # shellcheck disable=SC2016 # $1 is the inner shell's argument
    timed "$work/t.ca" sh -c 'cat "$1" > /dev/null' sh "$input"
    timed "$work/t.oc" objcopy -I "$(objcopy_format)" -O binary "$input" "$work/out.bin"
  done
  lm="$(median_of "$work/t.lm")"
  cp="$(median_of "$work/t.cp")"
  ca="$(median_of "$work/t.ca")"
  oc="$(median_of "$work/t.oc")"
  rm -f "$input"

  local lm_t="${lm% *}" lm_m="${lm#* }"
  printf '%-44s %7.1f %8s %8.1f %8s %8s %8s %8s %6s %6s\n' \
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
  # The targets: 64 MiB of contents, 1,000 sections and 1,000,000
  # relocations, with 1,000 and with 200,000 symbols (the generator keeps
  # symbols and relocations in the first 254 sections; the rest hold
  # contents only).
  row target 1000 1000 1000000 0 $((64 << 20))
  row target-200k-symbols 1000 200000 1000000 0 $((64 << 20))

  # A 1.3 KB input whose two sections are aligned to 1 GiB: the module is
  # over 2 GiB long but almost all holes.
  "$build/elfgen" --preset ostrel-sample "$work/aligned.elf"
  rm -f "$work/t.al"
  for ((run = 0; run < runs; run++)); do
    timed "$work/t.al" "$build/lodmake" -a .text=0x40000000 -a .data=0x40000000 \
      -o "$work/out.bin" "$work/aligned.elf"
  done
  al="$(median_of "$work/t.al")"
  printf '\n1 GiB alignments (%s bytes in): %s s, peak RSS %s MB, output %s bytes in %s KiB on disk\n' \
    "$(stat -c %s "$work/aligned.elf")" "${al% *}" "$(awk -v k="${al#* }" 'BEGIN{printf "%.1f", k/1024}')" \
    "$(stat -c %s "$work/out.bin")" "$(du -k "$work/out.bin" | cut -f1)"
fi
