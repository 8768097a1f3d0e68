#!/usr/bin/env bash
# Runs the lodmake of two build trees on the same inputs and reports every
# difference in the files written, standard output, standard error and exit
# status.
#
#   scripts/compare-outputs.sh OLD_BUILD_DIR NEW_BUILD_DIR
#
# The inputs are generated into a temporary directory with OLD's elfgen: the
# two samples of each family in both byte orders, family inputs of several
# shapes, and a few files that are not ELF. When a make_seeds program is
# found (OLD's, else NEW's; `cmake --build DIR --target make_seeds`), every
# ELF seed of fuzz_convert (the seed without its two option bytes) is
# converted as well, once with no options and once with -e main -r -t -t.
#
# Each case runs OLD, then NEW, in the same working directory (which holds
# every input) with the same arguments and KEL_DSP unset, so that file names
# in messages agree. Whatever a run adds to that directory is what it wrote. Before text is compared, the two build trees, their source
# trees and the temporary directory are replaced by placeholders.
#
# NEW may be a Windows build tree (lodmake.exe, no lodmake): its tool then
# runs under wine64 (WINEPREFIX defaults to NEW/wine), and the line ends of
# its standard output and standard error are normalised to LF before they
# are compared. Modules are compared byte for byte either way.
#
# Prints each differing case with a short diff, then the number of cases;
# exits 0 when every case agrees, 1 on any difference, 2 on a usage error or
# when the inputs cannot be made. COMPARE_KEEP=1 keeps the temporary
# directory (inputs in in/, each side's results in results/old and
# results/new, named by case number).
set -euo pipefail
shopt -s nullglob dotglob

usage() {
  echo "usage: scripts/compare-outputs.sh OLD_BUILD_DIR NEW_BUILD_DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
old="$(cd "$1" 2>/dev/null && pwd)" || { echo "no directory $1" >&2; usage; }
new="$(cd "$2" 2>/dev/null && pwd)" || { echo "no directory $2" >&2; usage; }
new_tool=("$new/lodmake")
new_windows=false
if [ ! -x "$new/lodmake" ] && [ -f "$new/lodmake.exe" ]; then
  wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
  new_tool=("$wine" "$new/lodmake.exe")
  new_windows=true
  export WINEPREFIX="${WINEPREFIX:-$new/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fi
for tool in "$old/lodmake" "${new_tool[-1]}" "$old/elfgen"; do
  [ -e "$tool" ] || { echo "missing $tool (build it first)" >&2; exit 2; }
done

work="$(mktemp -d)"
if [ -n "${COMPARE_KEEP:-}" ]; then
  echo "keeping the inputs and results in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
inputs="$work/in"
run="$work/run"
results="$work/results"
mkdir -p "$inputs" "$results"

# ---- Placeholders for the directories that differ between the two runs ----

# The source tree a build tree was configured from, if its cache says so.
source_of() {
  sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null || true
}
sed_escape() { printf '%s' "$1" | sed 's/[][\/.*^$&]/\\&/g'; }

# Longer paths first, so that a build tree inside its source tree is
# replaced whole.
substitutions=()
add_substitution() {
  [ -n "$1" ] && substitutions+=("$(printf '%05d %s\t%s' "${#1}" "$1" "$2")")
  return 0
}
add_substitution "$old" "<build>"
add_substitution "$new" "<build>"
add_substitution "$(source_of "$old")" "<source>"
add_substitution "$(source_of "$new")" "<source>"
add_substitution "$work" "<tmp>"
sed_script=""
while IFS=$'\t' read -r key replacement; do
  sed_script+="s/$(sed_escape "${key#* }")/$(sed_escape "$replacement")/g;"
done < <(printf '%s\n' "${substitutions[@]}" | sort -r)

normalize() { sed -e "$sed_script" "$1"; }

# ---- Inputs ------------------------------------------------------------------

# gen NAME ELFGEN_ARGUMENTS...: writes $inputs/NAME with OLD's elfgen.
gen() {
  local name="$1"
  shift
  if ! "$old/elfgen" "$@" "$inputs/$name" >/dev/null 2>"$work/elfgen.err"; then
    echo "elfgen $* failed:" >&2
    cat "$work/elfgen.err" >&2
    exit 2
  fi
}

for family in talve ostrel; do
  gen "$family-sample-le.elf" --preset "$family-sample"
  gen "$family-sample-be.elf" --preset "$family-sample" --big-endian
  # Shapes: smallest, the generator's defaults, mid-sized in both byte
  # orders, no relocations, the most sections a relocation record can name,
  # and beyond it with and without an export table.
  gen "$family-s1.elf" --family "$family" --sections 1 --symbols 1 --relocs 1 --content-bytes 1
  gen "$family-default.elf" --family "$family"
  gen "$family-default-x.elf" --family "$family" --exports-symbols
  gen "$family-s7-x.elf" --family "$family" --sections 7 --symbols 40 --relocs 300 \
    --content-bytes 5000 --exports-symbols
  gen "$family-s7-x-be.elf" --family "$family" --sections 7 --symbols 40 --relocs 300 \
    --content-bytes 5000 --exports-symbols --big-endian
  gen "$family-s3-norelocs.elf" --family "$family" --sections 3 --symbols 9 --relocs 0 \
    --content-bytes 64
  gen "$family-s40-x.elf" --family "$family" --sections 40 --symbols 200 --relocs 2000 \
    --content-bytes 65536 --exports-symbols
  gen "$family-s254-x.elf" --family "$family" --sections 254 --symbols 300 --relocs 600 \
    --content-bytes 20000 --exports-symbols
  gen "$family-s255-x.elf" --family "$family" --sections 255 --symbols 300 --relocs 600 \
    --content-bytes 20000 --exports-symbols
  gen "$family-s300.elf" --family "$family" --sections 300 --symbols 50 --relocs 100 \
    --content-bytes 3000
  gen "$family-s300-x.elf" --family "$family" --sections 300 --symbols 50 --relocs 100 \
    --content-bytes 3000 --exports-symbols
done
printf 'this is not an ELF file\n' >"$inputs/text.elf"
: >"$inputs/empty.elf"
head -c 40 "$inputs/talve-sample-le.elf" >"$inputs/truncated.elf"

seeds=""
for candidate in "$old/make_seeds" "$new/make_seeds"; do
  if [ -x "$candidate" ]; then
    seeds="$candidate"
    break
  fi
done
if [ -n "$seeds" ]; then
  mkdir -p "$work/corpus/fuzz_convert" "$work/corpus/fuzz_options" "$work/corpus/fuzz_paths"
  if ! "$seeds" "$work/corpus" >/dev/null; then
    echo "$seeds failed" >&2
    exit 2
  fi
  # A fuzz_convert seed is two option bytes followed by the ELF file.
  for seed in "$work/corpus/fuzz_convert"/*; do
    tail -c +3 "$seed" >"$inputs/seed-$(basename "$seed").elf"
  done
  [ "$seeds" = "$new/make_seeds" ] && echo "note: seeds from NEW's make_seeds (OLD has none)"
else
  echo "note: no make_seeds in either build tree; the seed corpus cases are left out"
fi

# ---- Running -----------------------------------------------------------------

# Every case runs in $run, which holds all inputs; a pristine copy stays in
# $inputs. Whatever a run adds to $run is what it wrote, and goes to
# $results/SIDE/ID@NAME; its streams go to $results/SIDE/ID.{out,err,rc}.
mkdir -p "$results/old" "$results/new"
cp -a "$inputs" "$run"
declare -A is_input=()
for f in "$run"/*; do is_input["${f##*/}"]=1; done
unset KEL_DSP
names=()

# run_side SIDE ID ARGUMENTS...
run_side() {
  local side="$1" id="$2"
  shift 2
  local tool=("$old/lodmake")
  [ "$side" = new ] && tool=("${new_tool[@]}")
  local status=0
  (
    cd "$run"
    ulimit -t 60
    exec "${tool[@]}" "$@"
  ) >"$results/$side/$id.out" 2>"$results/$side/$id.err" </dev/null || status=$?
  echo "$status" >"$results/$side/$id.rc"
  if [ "$side" = new ] && $new_windows; then
    sed -i 's/\r$//' "$results/$side/$id.out" "$results/$side/$id.err"
  fi
  local f
  for f in "$run"/*; do
    [ -n "${is_input["${f##*/}"]:-}" ] || mv "$f" "$results/$side/$id@${f##*/}"
  done
}

# check ARGUMENTS...: one case, run by both builds; the arguments name
# inputs by their file names.
check() {
  local id="${#names[@]}"
  names+=("lodmake $*")
  run_side old "$id" "$@"
  run_side new "$id" "$@"
}

# ---- Cases -------------------------------------------------------------------

# The command line alone.
check
check -h
check -v
check -h -v
check -l
check -x
check -o
check -e
check -a
check '-!'
check -W 0054 -R lm0052 -S 0055 -E lm0053 '-!'
check -S lm9999
check -R abc
check -W
check -t
check missing.elf
check -e main missing.elf

# Files that are not ELF inputs, and two inputs at once.
check text.elf
check empty.elf
check truncated.elf
check talve-sample-le.elf talve-sample-le.elf

# The samples of both families in both byte orders.
for family in talve ostrel; do
  for order in le be; do
    in="$family-sample-$order.elf"
    check "$in"
    check -e main -e counter "$in"
    check -e main -e counter -o out.dyn "$in"
    check -e main -e main "$in"
    check -e buffer "$in"
    check -e nosuch "$in"
    check -e "" "$in"
    check -t "$in"
    check -t -t -e main "$in"
    check -r "$in"
    check -r -e main -e table "$in"
    check -a .text=8 "$in"
    check -a .data=16 -a .bss=64 "$in"
    check -a .text=3 "$in"
    check -a .text=1 "$in"
    check -a .text=0 "$in"
    check -a .text=x "$in"
    check -a .text "$in"
    check -a =4 "$in"
    check -a .text=4294967296 "$in"
    check -a .nosuch=8 "$in"
    check -a .text=8 -a .text=16 "$in"
    check -l "$in"
    check -v "$in"
    check -h "$in"
    check -o /dev/null "$in"
    check -o missing/out.dyn "$in"
    check -S lm0052 -R 0053 -W lm0054 -E 0055 -r "$in"
    check -S lm9999 "$in"
    check "-!" "$in"
  done
done

# Family inputs of several shapes, with and without exports.
for family in talve ostrel; do
  for in in "$family-s1.elf" "$family-default.elf" "$family-s3-norelocs.elf" "$family-s300.elf"; do
    check "$in"
    check -e sym0 "$in"  # a local symbol
    check -t -t "$in"
  done
  for in in "$family-default-x.elf" "$family-s7-x.elf" "$family-s7-x-be.elf" "$family-s40-x.elf" \
    "$family-s254-x.elf" "$family-s255-x.elf" "$family-s300-x.elf"; do
    check "$in"
    check -e sym0 -e sym3 "$in"
    check -e sym1 -e nosuch "$in"
    check -r -a .text.0=8 -a .data.1=16 -o out.dyn "$in"
  done
done

# Every fuzz_convert seed; the ones that reach the relocation reports also
# with each severity option.
for seed in "$inputs"/seed-*; do
  in="${seed##*/}"
  check "$in"
  check -e main -r -t -t "$in"
  case "$in" in
    seed-*-all-types.elf | seed-*-narrow.elf)
      check -r -S lm0052 "$in"
      check -r -R 0053 "$in"
      check -r -W lm0054 "$in"
      check -r -E 0055 "$in"
      check -r -R 0052 -W 0053 -W 0054 -S 0055 "$in"
      ;;
  esac
done

# ---- Comparing ---------------------------------------------------------------

# Prints at most 20 lines of a unified diff of two files.
short_diff() {
  diff -u --label old --label new "$1" "$2" | head -n 20 | sed 's/^/    /' || true
}

# Prints what differs between the two sides of case ID, nothing when they
# agree once the directories are replaced by placeholders.
compare_case() {
  local id="$1" o="$results/old/$1" n="$results/new/$1"
  local old_status new_status
  old_status="$(<"$o.rc")"
  new_status="$(<"$n.rc")"
  [ "$old_status" = "$new_status" ] || echo "  exit status: $old_status -> $new_status"
  local stream label
  for stream in out err; do
    cmp -s "$o.$stream" "$n.$stream" && continue
    normalize "$o.$stream" >"$o.$stream.n"
    normalize "$n.$stream" >"$n.$stream.n"
    cmp -s "$o.$stream.n" "$n.$stream.n" && continue
    [ "$stream" = out ] && label="standard output" || label="standard error"
    echo "  $label:"
    short_diff "$o.$stream.n" "$n.$stream.n"
  done
  local old_files=() new_files=() f
  for f in "$o"@*; do old_files+=("${f#"$o@"}"); done
  for f in "$n"@*; do new_files+=("${f#"$n@"}"); done
  [ "${old_files[*]}" = "${new_files[*]}" ] ||
    echo "  files written: [${old_files[*]}] -> [${new_files[*]}]"
  for f in "${old_files[@]}"; do
    [ -f "$n@$f" ] || continue
    cmp -s "$o@$f" "$n@$f" && continue
    echo "  $f ($(stat -c %s "$o@$f") -> $(stat -c %s "$n@$f") bytes):"
    od -Ax -tx1 -v "$o@$f" >"$o.od"
    od -Ax -tx1 -v "$n@$f" >"$n.od"
    short_diff "$o.od" "$n.od"
  done
}

# One pass over both result trees finds the cases that may differ; only
# those are looked at closely.
suspects="$(diff -rq "$results/old" "$results/new" 2>&1 |
  grep -oE '/(old|new)(/|: )[0-9]+' | grep -oE '[0-9]+$' | sort -nu || true)"
differing=0
for id in $suspects; do
  report="$(compare_case "$id")"
  if [ -n "$report" ]; then
    differing=$((differing + 1))
    printf 'DIFF %s\n%s\n' "${names[$id]}" "$report"
  fi
done
if ! diff -rq "$inputs" "$run" >/dev/null 2>&1; then
  echo "an input in $run was changed by a run:"
  diff -rq "$inputs" "$run" || true
  differing=$((differing + 1))
fi

echo "compare-outputs: ${#names[@]} cases, $differing differ"
[ "$differing" -eq 0 ]
