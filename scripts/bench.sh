#!/usr/bin/env bash
# Measures lodmake against `cp` of the same file on generated inputs.
#
#   scripts/bench.sh --tiny   a few small inputs, runs in seconds (kept working by CI)
#   scripts/bench.sh          the scaling table: a base input and, for each of
#                             sections, symbols, relocations, exports and
#                             content bytes, the base with that one doubled
#   scripts/bench.sh --full   the scaling table, the target inputs, the
#                             bundled samples and a 1 GiB-aligned input
#   scripts/bench.sh --targets  the target inputs and the bundled samples only
#
# Each row runs RUNS rounds (default 11). In a round lodmake and `cp` of its
# input run in turn (with PEERS=1 also `cat input > /dev/null` and
# `objcopy -O binary`), so that a busy moment of the machine falls on all of
# them alike. Every timed run writes a fresh output name after `sync`, so
# that no run pays for the writeback of another's output, and the output is
# removed after the run. The time is the wall clock around the run
# ($EPOCHREALTIME, no process started for the clock), and every figure shown
# is the median of the rounds. The peak RSS comes from one more lodmake run
# under "/usr/bin/time -f %M", outside the timed rounds.
#
# The -e options of a row with exports are handed over by xargs from a file:
# expanding tens of thousands of words in the shell inside the timed region
# would cost more than lodmake spends on them. The export rows therefore
# include starting xargs (about a millisecond); the rows without exports run
# lodmake directly. In the same rounds those rows also time /bin/true given
# the same arguments by xargs (the "floor" column: what the system charges
# for starting any program with them), and the closing lines give the
# tool's own cost of 10,000 more exports: the difference of two rows' times
# less the difference of their floors, per export. With the target rows the
# same cost is also measured within the rounds: each round runs 10,000 and
# 20,000 exports of one input and /bin/true with each set of arguments, so
# that a change of the machine's load between two rows stays out of it (the
# median of the rounds' figures).
#
# Environment: BUILD_DIR (default build-perf, configured as a Release build
# if missing), WORK_DIR (default a fresh temporary directory), FAMILY (talve
# or ostrel, default talve), RUNS (default 11), PEERS (1: the cat and objcopy
# columns), BEFORE (another lodmake, say of an earlier commit, run in the
# same rounds: its median time and lodmake's ratio to it are added).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
mode=scale
case "${1:-}" in
  --tiny) mode=tiny ;;
  --full) mode=full ;;
  --targets) mode=targets ;;
  "") ;;
  *) echo "usage: $0 [--tiny|--full|--targets]" >&2; exit 2 ;;
esac

build="${BUILD_DIR:-$here/build-perf}"
family="${FAMILY:-talve}"
peers="${PEERS:-0}"
before="${BEFORE:-}"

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

runs="${RUNS:-11}"
[ "$mode" = tiny ] && runs="${RUNS:-3}"
serial=0

# One timed run of the command after it, whose output name is the word OUT:
# appends the seconds to the file $1. The command's own output goes to
# $work/last.out; a failing run ends the script.
timed() {
  local into="$1"
  shift
  serial=$((serial + 1))
  local out="$work/out.$serial.bin"
  local command=("${@/#OUT/$out}")
  sync
  local start="$EPOCHREALTIME"
  if ! "${command[@]}" >"$work/last.out" 2>&1; then
    echo "failed: ${command[*]:0:8} ..." >&2
    cat "$work/last.out" >&2
    exit 1
  fi
  local end="$EPOCHREALTIME"
  rm -f "$out"
  awk -v a="$start" -v b="$end" 'BEGIN{printf "%.6f\n", b - a}' >>"$into"
}

median_of() {
  sort -n "$1" | awk '{ t[NR] = $1 }
    END { if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%.4f\n", m }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

objcopy_format() {
  if [ "$family" = talve ] || [ "$family" = ostrel ]; then echo elf32-little; fi
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "load average at the start: $(load)"
heading="$(printf '%-46s %7s %8s %7s %6s %8s %6s' "input (sections/symbols/relocs/exports/bytes)" \
  "MB" "lodmake" "RSS MB" "RSS/in" "cp" "x cp")"
heading+="$(printf ' %8s' "floor")"
[ -n "$before" ] && heading+="$(printf ' %8s %6s' "before" "x bef")"
[ "$peers" = 1 ] && heading+="$(printf ' %8s %8s %6s' "cat" "objcopy" "x objc")"
echo "$heading"

declare -A seconds floors

# measure NAME LABEL INPUT ARGS_FILE: the rounds of one row. ARGS_FILE, when
# not empty, holds the -e options and the input name (NUL-separated).
measure() {
  local name="$1" label="$2" input="$3" args="$4"
  local size_kib=$(( $(stat -c %s "$input") / 1024 ))
  local lodmake=("$build/lodmake" -o OUT "$input") earlier=("$before" -o OUT "$input")
  if [ -n "$args" ]; then
    lodmake=(xargs -0 -x -s 2000000 -a "$args" "$build/lodmake" -o OUT)
    earlier=(xargs -0 -x -s 2000000 -a "$args" "$before" -o OUT)
  fi

  rm -f "$work"/t.*
  for ((run = 0; run < runs; run++)); do
    timed "$work/t.lm" "${lodmake[@]}"
    timed "$work/t.cp" cp "$input" OUT
    if [ -n "$args" ]; then timed "$work/t.tr" xargs -0 -x -s 2000000 -a "$args" /bin/true -o OUT; fi
    if [ -n "$before" ]; then timed "$work/t.bf" "${earlier[@]}"; fi
    if [ "$peers" = 1 ]; then
      # shellcheck disable=SC2016
      timed "$work/t.ca" sh -c 'cat "$1" > /dev/null' sh "$input"
      timed "$work/t.oc" objcopy -I "$(objcopy_format)" -O binary "$input" OUT
    fi
  done
  local lm cp
  lm="$(median_of "$work/t.lm")"
  cp="$(median_of "$work/t.cp")"
  seconds[$name]="$lm"
  local floor="-"
  if [ -n "$args" ]; then floor="$(median_of "$work/t.tr")"; fi
  floors[$name]="$floor"

  # The peak RSS, outside the timed rounds.
  local rss_command=("${lodmake[@]/#OUT/$work/rss.bin}")
  /usr/bin/time -o "$work/rss.txt" -f "%M" "${rss_command[@]}" >/dev/null 2>&1
  rm -f "$work/rss.bin"
  local rss_kib
  rss_kib="$(tail -n 1 "$work/rss.txt")"

  local mb rss_mb line
  mb="$(awk -v k="$size_kib" 'BEGIN{printf "%.1f", k/1024}')"
  rss_mb="$(awk -v k="$rss_kib" 'BEGIN{printf "%.1f", k/1024}')"
  line="$(printf '%-46s %7s %8s %7s %6s %8s %6s' "$label" "$mb" "$lm" "$rss_mb" \
    "$(ratio "$rss_kib" "$size_kib")" "$cp" "$(ratio "$lm" "$cp")")"
  line+="$(printf ' %8s' "$floor")"
  if [ -n "$before" ]; then
    local bf
    bf="$(median_of "$work/t.bf")"
    line+="$(printf ' %8s %6s' "$bf" "$(ratio "$lm" "$bf")")"
  fi
  if [ "$peers" = 1 ]; then
    local ca oc
    ca="$(median_of "$work/t.ca")"
    oc="$(median_of "$work/t.oc")"
    line+="$(printf ' %8s %8s %6s' "$ca" "$oc" "$(ratio "$lm" "$oc")")"
  fi
  echo "$line"
}

# row NAME SECTIONS SYMBOLS RELOCS EXPORTS BYTES
row() {
  local name="$1" sections="$2" symbols="$3" relocs="$4" exports="$5" bytes="$6"
  local input="$work/$name.elf"
  local gen=(--family "$family" --sections "$sections" --symbols "$symbols" --relocs "$relocs"
             --content-bytes "$bytes")
  local args=""
  if [ "$exports" -gt 0 ]; then
    gen+=(--exports-symbols)
    args="$work/$name.args"
    : >"$args"
    for ((i = 0; i < exports; i++)); do printf -- '-e\0sym%d\0' "$i" >>"$args"; done
    printf '%s\0' "$input" >>"$args"
  fi
  "$build/elfgen" "${gen[@]}" "$input"
  measure "$name" "$name $sections/$symbols/$relocs/$exports/$bytes" "$input" "$args"
  rm -f "$input" "$args"
}

# sample PRESET [--big-endian]
sample() {
  local input="$work/$1${2:+-be}.elf"
  "$build/elfgen" --preset "$1" ${2:+"$2"} "$input"
  measure "$1${2:+-be}" "sample $1${2:+ (big-endian)}" "$input" ""
  rm -f "$input"
}

# The ratio of two rows' lodmake times.
growth() { ratio "${seconds[$1]}" "${seconds[$2]}"; }
# The difference of two rows' lodmake times, in milliseconds.
difference_ms() {
  awk -v a="${seconds[$1]}" -v b="${seconds[$2]}" 'BEGIN{printf "%.1f", (a - b) * 1000}'
}
# The tool's own cost per export between two rows with exports, in
# microseconds: the difference of their times less that of their floors,
# divided by the exports the first has more ($3).
own_us_per_export() {
  awk -v a="${seconds[$1]}" -v b="${seconds[$2]}" -v fa="${floors[$1]}" -v fb="${floors[$2]}" \
    -v n="$3" 'BEGIN{printf "%.2f", ((a - b) - (fa - fb)) * 1e6 / n}'
}

# export_cost SECTIONS SYMBOLS RELOCS BYTES FEWER MORE: the tool's own cost
# per export measured in the same rounds. Each round runs lodmake with FEWER
# and with MORE exports of one input, and /bin/true with each set of
# arguments; the round's figure is the difference of the two lodmake runs
# less that of the two /bin/true runs, divided by the exports the second has
# more. Prints the median of the rounds' figures, in microseconds.
export_cost() {
  local sections="$1" symbols="$2" relocs="$3" bytes="$4" fewer="$5" more="$6"
  local input="$work/cost.elf" count
  "$build/elfgen" --family "$family" --sections "$sections" --symbols "$symbols" \
    --relocs "$relocs" --content-bytes "$bytes" --exports-symbols "$input"
  for count in "$fewer" "$more"; do
    : >"$work/cost.$count.args"
    for ((i = 0; i < count; i++)); do printf -- '-e\0sym%d\0' "$i" >>"$work/cost.$count.args"; done
    printf '%s\0' "$input" >>"$work/cost.$count.args"
  done
  rm -f "$work"/c.*
  local run
  for ((run = 0; run < runs; run++)); do
    for count in "$fewer" "$more"; do
      local args="$work/cost.$count.args"
      timed "$work/c.lm.$count" xargs -0 -x -s 2000000 -a "$args" "$build/lodmake" -o OUT
      timed "$work/c.tr.$count" xargs -0 -x -s 2000000 -a "$args" /bin/true -o OUT
    done
  done
  paste "$work/c.lm.$fewer" "$work/c.tr.$fewer" "$work/c.lm.$more" "$work/c.tr.$more" |
    awk -v n=$((more - fewer)) '{ printf "%.6f\n", (($3 - $1) - ($4 - $2)) * 1e6 / n }' >"$work/c.own"
  sort -n "$work/c.own" | awk '{ t[NR] = $1 }
    END { if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%.2f\n", m }'
  rm -f "$input" "$work"/cost.*.args
}

if [ "$mode" = tiny ]; then
  row base 4 64 1000 8 65536
  row relocs2 4 64 2000 8 65536
  echo "load average at the end: $(load)"
  exit 0
fi

# The base and each dimension doubled on its own. A relocation record can
# name only section ordinals up to 255 and the export sections come last, so
# with exports the sections stay below that.
S=120 Y=50000 R=1000000 E=10000 B=$((32 << 20))
if [ "$mode" != targets ]; then
  row base "$S" "$Y" "$R" "$E" "$B"
  row sections2 $((2 * S)) "$Y" "$R" "$E" "$B"
  row symbols2 "$S" $((2 * Y)) "$R" "$E" "$B"
  row relocs2 "$S" "$Y" $((2 * R)) "$E" "$B"
  row exports2 "$S" "$Y" "$R" $((2 * E)) "$B"
  row bytes2 "$S" "$Y" "$R" "$E" $((2 * B))
fi

if [ "$mode" != scale ]; then
  # The targets: 64 MiB of contents, 1,000,000 relocations and 200,000
  # symbols in 1,000 sections without exports. With exports the sections
  # stay at 250: the export sections come after them and a record names
  # ordinals up to 255 only (the generator keeps symbols and relocations in
  # the first 254 sections; the rest hold contents only).
  row target 1000 200000 1000000 0 $((64 << 20))
  row target-exports 250 200000 1000000 10000 $((64 << 20))
  row target-exports2 250 200000 1000000 20000 $((64 << 20))

  sample talve-sample
  sample talve-sample --big-endian
  sample ostrel-sample
  sample ostrel-sample --big-endian
fi

echo
if [ "$mode" != targets ]; then
  echo "doubling one dimension (x the base): sections $(growth sections2 base)," \
    "symbols $(growth symbols2 base), relocations $(growth relocs2 base)," \
    "exports $(growth exports2 base), content bytes $(growth bytes2 base)"
  echo "10,000 more exports: $(difference_ms exports2 base) ms on the base input," \
    "the tool's own $(own_us_per_export exports2 base "$E") us per export"
fi
if [ "$mode" != scale ]; then
  echo "10,000 more exports: $(difference_ms target-exports2 target-exports) ms on the target input," \
    "the tool's own $(own_us_per_export target-exports2 target-exports 10000) us per export"
  echo "the tool's own cost per export, 10,000 against 20,000 exports in the same rounds:" \
    "$(export_cost 250 200000 1000000 $((64 << 20)) 10000 20000) us (median of $runs rounds)"
fi
if [ "$mode" = full ]; then

  # A 1.3 KB input whose two sections are aligned to 1 GiB: the module is
  # over 2 GiB long but almost all holes.
  "$build/elfgen" --preset ostrel-sample "$work/aligned.elf"
  rm -f "$work/t.al"
  for ((run = 0; run < runs; run++)); do
    timed "$work/t.al" "$build/lodmake" -a .text=0x40000000 -a .data=0x40000000 \
      -o OUT "$work/aligned.elf"
  done
  /usr/bin/time -o "$work/rss.txt" -f "%M" "$build/lodmake" -a .text=0x40000000 \
    -a .data=0x40000000 -o "$work/aligned.bin" "$work/aligned.elf" >/dev/null 2>&1
  printf '1 GiB alignments (%s bytes in): %s s, peak RSS %s MB, output %s bytes in %s KiB on disk\n' \
    "$(stat -c %s "$work/aligned.elf")" "$(median_of "$work/t.al")" \
    "$(awk -v k="$(tail -n 1 "$work/rss.txt")" 'BEGIN{printf "%.1f", k/1024}')" \
    "$(stat -c %s "$work/aligned.bin")" "$(du -k "$work/aligned.bin" | cut -f1)"
  rm -f "$work/aligned.bin"
fi
echo "load average at the end: $(load)"
