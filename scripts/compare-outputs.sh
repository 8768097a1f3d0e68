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
# From the four samples (unless COMPARE_DERIVED=0), scripts/derive-inputs.py
# derives the malformed inputs: every header, symbol and relocation field set
# to boundary and cross-reference values one at a time, and every cut at a
# header boundary; each is converted plainly, with -t -t and with -e main.
#
# Each case runs OLD, then NEW, in a directory of its own that holds the
# inputs it names, with the same arguments and KEL_DSP unset, so that file
# names in messages agree (scripts/compare-runs.py; COMPARE_JOBS cases at a
# time, 2 by default). Whatever a run adds to or changes in that directory
# is what it wrote. Before text is compared, the two build trees, their
# source trees and the temporary directory are replaced by placeholders.
#
# NEW may be a Windows build tree (lodmake.exe, no lodmake): its tool then
# runs under wine64 (WINEPREFIX defaults to NEW/wine), and its standard
# output and standard error are compared with LF line ends. A run that wine
# loses before the tool starts (status 1 with no word of the tool's, at times
# "wine client error: ... Connection reset by peer") is said on a line of
# its own ("RUN AGAIN") and run once more; the last lines count them.
#
# Differences that a change made on purpose are listed below (`expect`)
# with their reason; each is printed on one line as expected. Every other
# difference is printed with a short diff. The last lines give the number
# of cases, of expected differences by reason, and of unexplained ones.
# Exits 0 when no difference is unexplained, 1 otherwise, 2 on a usage
# error or when the inputs cannot be made. COMPARE_KEEP=1 keeps the
# temporary directory (inputs in in/, each side's results in results/old
# and results/new, named by case number: the line of `cases`, from 0).
set -euo pipefail
shopt -s nullglob dotglob

usage() {
  echo "usage: scripts/compare-outputs.sh OLD_BUILD_DIR NEW_BUILD_DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
old="$(cd "$1" 2>/dev/null && pwd)" || { echo "no directory $1" >&2; usage; }
new="$(cd "$2" 2>/dev/null && pwd)" || { echo "no directory $2" >&2; usage; }
new_tool="$new/lodmake"
# A Windows build tree: its lodmake.exe runs under wine64 (scripts/compare-runs.py).
[ ! -x "$new_tool" ] && [ -f "$new/lodmake.exe" ] && new_tool="$new/lodmake.exe"
for tool in "$old/lodmake" "$new_tool" "$old/elfgen"; do
  [ -e "$tool" ] || { echo "missing $tool (build it first)" >&2; exit 2; }
done
scripts="$(cd "$(dirname "$0")" && pwd)"
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }

work="$(mktemp -d)"
if [ -n "${COMPARE_KEEP:-}" ]; then
  echo "keeping the inputs and results in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
inputs="$work/in"
mkdir -p "$inputs"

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
# Names outside ASCII (CJK and accented letters): a directory of inputs and
# an input named so, and a sample whose symbols main and init are renamed
# "aé" in UTF-8 (61 c3 a9) and in Latin-1 (61 e9), so that -e aé picks the
# first where the command line reaches the tool as UTF-8.
mkdir -p "$inputs/dir_日本é"
cp "$inputs/ostrel-sample-le.elf" "$inputs/dir_日本é/in_日本é.elf"
cp "$inputs/talve-sample-be.elf" "$inputs/in_名前ü.elf"
python3 - "$inputs/ostrel-sample-le.elf" "$inputs/names.elf" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for old, new in ((b"\0main\0", b"\0a\xc3\xa9\0\0"), (b"\0init\0", b"\0a\xe9\0\0\0")):
    assert data.count(old) == 1, old
    data = data.replace(old, new)
open(sys.argv[2], "wb").write(data)
PY
# Names with control bytes and bytes outside UTF-8: ".data" renamed to a
# text that clears the screen, "counter" to one with a bell, a title
# sequence and a cut UTF-8 sequence; the second input also gives that
# section alignment 3, which is refused with a report that names it.
python3 - "$inputs/ostrel-sample-le.elf" "$inputs/controls.elf" "$inputs/controls-odd.elf" <<'PY'
import struct
import sys
data = open(sys.argv[1], "rb").read()
section = b"\x1b[2J\xff"
for old, new in ((b"\0.data\0", b"\0" + section + b"\0"), (b"\0counter\0", b"\0c\x07\x1b]0;\xc3\0")):
    assert data.count(old) == 1 and len(old) == len(new), old
    data = data.replace(old, new)
open(sys.argv[2], "wb").write(data)
# The little-endian ELF32 section headers: sh_name at 0, sh_offset at 16,
# sh_addralign at 32.
(shoff,) = struct.unpack_from("<I", data, 0x20)
shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
(names_at,) = struct.unpack_from("<I", data, shoff + shstrndx * shentsize + 16)
name = data.index(b"\0" + section + b"\0") + 1 - names_at
odd = bytearray(data)
headers = [shoff + i * shentsize for i in range(shnum)]
renamed = [h for h in headers if struct.unpack_from("<I", data, h)[0] == name]
assert len(renamed) == 1, renamed
struct.pack_into("<I", odd, renamed[0] + 32, 3)
open(sys.argv[3], "wb").write(odd)
PY
# Files of another machine (3): a relocatable object, refused as not
# DYNAMIC, and a shared object whose .comment has a type no module input
# holds (SHT_GNU_HASH); the notes name the machine.
python3 - "$inputs/talve-sample-le.elf" "$inputs/x86-object.elf" "$inputs/x86-hash.so" <<'PY'
import struct
import sys
data = open(sys.argv[1], "rb").read()
obj = bytearray(data)
struct.pack_into("<HH", obj, 0x10, 1, 3)  # e_type ET_REL, e_machine EM_386
open(sys.argv[2], "wb").write(obj)
shared = bytearray(data)
struct.pack_into("<H", shared, 0x12, 3)
(shoff,) = struct.unpack_from("<I", data, 0x20)
shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
(names_at,) = struct.unpack_from("<I", data, shoff + shstrndx * shentsize + 16)
comment = data.index(b"\0.comment\0") + 1 - names_at
headers = [shoff + i * shentsize for i in range(shnum)]
named = [h for h in headers if struct.unpack_from("<I", data, h)[0] == comment]
assert len(named) == 1, named
struct.pack_into("<I", shared, named[0] + 4, 0x6ffffff6)
open(sys.argv[3], "wb").write(shared)
PY
printf 'this is not an ELF file\n' >"$inputs/text.elf"
: >"$inputs/empty.elf"
head -c 40 "$inputs/talve-sample-le.elf" >"$inputs/truncated.elf"
# Outputs that exist before the run: a file with its own permission bits
# and a symbolic link to a file of another name.
printf 'an older output\n' >"$inputs/existing.dyn"
chmod 640 "$inputs/existing.dyn"
ln -s linked.dyn "$inputs/link.dyn"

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

# ---- Deliberate differences -------------------------------------------------

# expect NAME REASON CONDITION...: a difference that a change made on
# purpose. It is expected when every condition holds and every aspect that
# differs is named by differ= (see scripts/compare-runs.py for the
# conditions).
: >"$work/expected"
expect() {
  local IFS=$'\t'
  printf '%s\n' "$*" >>"$work/expected"
}

# The first line that accounts for a difference counts it: the narrow ones
# come first.
expect escaped-names "control bytes and bytes that are not UTF-8 in names are escaped: shown as \\xNN, as loddump shows them" \
  err=escapes-of-old out=escapes-of-old differ=out,err
expect existing-output-mode "an output that exists keeps its permission bits" \
  'args~-o existing\.dyn ' files=same-contents differ=files
expect links-written-through "an output name that is a symbolic link is written through: the link stays and the file it names gets the module" \
  'args~-o link\.dyn ' files=same-contents differ=files
expect note-machine-name "the notes of lm0046 and lm0050 name a machine of another kind beside its number, as ELF readers name it (machine 3 (Intel 80386))" \
  err=notes-differ 'new-err~^lodmake: note: .*machine [0-9]+ \((?!Ostrel\)|TALVE\))[^)]+\)' differ=err
expect note-input-name-option "an input named '-' or like another system's option ('/?') that cannot be read: the note adds that the input is a file name and -h prints the usage" \
  err=notes-differ "new-err~^lodmake: note: .*; the input is a file name, and '" differ=err
expect note-alignment-value "-a with text after the number (4k, 08) or a value above 4294967295: a note says what was ignored or saturated, and the alignment used" \
  err=notes-added 'new-err~^lodmake: note: -a [^ ]+: (the value [^ ]+ is above 4294967295|the text after the number|a leading 0 makes the number octal)' differ=err
expect note-alignment-unused "-a naming no section of the input, or one the module leaves out: a note says the override changes nothing" \
  err=notes-added 'new-err~^lodmake: note: (no section .* is in the input|section .* is not written into the module), so -a .* changes nothing$' differ=err
expect note-alignment-looser "lm0041 (an override below the section's own alignment) is followed by a note with both values" \
  err=notes-added 'new-err~^lodmake: note: the override gives .* alignment [0-9]+, but the input gives it [0-9]+;' differ=err
expect note-entry-names "lm0051 (a severity option naming no entry) is followed by a note with the forms an entry is named by (lm0054, 0054)" \
  err=notes-added 'new-err~^lodmake: note: (an entry is named by its identifier or its four digits|entries are named lm0001 to )' differ=err
expect note-nearest-symbol "lm0014 (-e naming no symbol) is followed by 'did you mean NAME?' when a global function or object is near enough" \
  err=notes-added 'new-err~^lodmake: note: did you mean .*\?$' differ=err
expect note-relocation-warning-file "the notes of the relocation warnings lm0052 and lm0055 begin with the input file's name" \
  err=notes-differ 'new-err~^lodmake: note: .+: .*: (a relative type \(the loader stores|the patched field holds only part of a value)' differ=err
expect note-lines "a line 'lodmake: note: ...' follows a printed report whose text leaves out the cause, the arguments after the input, a long option or grouped letters the scanner refused, and the missing installation; the notes of output failures name the system's reason with the name at fault, those of relocations the range against the distance and sections by module and ELF number; every other line stays as it was" \
  err=notes-differ differ=err
expect odd-alignment "a stored section whose alignment is neither 0 nor a power of two is refused with lm0010 while the input is read" \
  new-rc=1 'new-err~^lodmake: lm0010: Error: ELF input error: .*has alignment [0-9]+, not a power of two$' \
  differ=rc,out,err,files
expect program-data-symbol-table "a relocation section linked to program data, or a symbol table retyped to program data, is refused as a symbol table of the wrong type (lm0028), as it was before contents were streamed; builds between that change and its fix said lm0027 (or lm0014 with -e)" \
  'old-err~lodmake: lm00(27|14): ' 'new-err~lodmake: lm0028: ' differ=err
if [ "${new_tool##*.}" = exe ]; then
  # Windows cannot put a new file in the place of one that is still open:
  # the input stays open for the whole run, so a module over its own input
  # is refused and the input is left as it was.
  expect windows-output-is-input "on Windows a module cannot replace its own input, which the run holds open: refused with lm0004, the input untouched" \
    'args~-o ([^ ]+) \1$' new-rc=1 'new-err~^lodmake: lm0004: Error: Could not write to ' differ=rc,err,files
fi
expect output-catalogue-entries "the catalogue listing (-!) gains the entries of the output and input checks, lm0058 to lm0064 (standard output that cannot be written)" \
  'args~-!' 'new-err~ lm0064 ' differ=err

# ---- Running -----------------------------------------------------------------

# check ARGUMENTS...: one case, run by both builds; the arguments name
# inputs by their file names.
: >"$work/cases"
count=0
check() {
  # Quoted in a UTF-8 locale, so that a name outside ASCII stays as it is
  # (the C locale would quote it as $'...', which the runner cannot split).
  local LC_ALL=C.UTF-8
  if [ $# -eq 0 ]; then
    echo >>"$work/cases"
  else
    printf '%q ' "$@" >>"$work/cases"
    echo >>"$work/cases"
  fi
  count=$((count + 1))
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
# Input names that read as options: a lone dash, another system's help.
check -
check '/?'

# Files that are not ELF inputs, and two inputs at once.
check text.elf
check x86-object.elf
check x86-hash.so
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
    check -e mian "$in"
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
    check -a .data=4k "$in"
    check -a .data=2 "$in"
    check -a .symtab=16 "$in"
    check -a .text=8 -a .text=16 "$in"
    check -l "$in"
    check -v "$in"
    check -h "$in"
    check -o /dev/null "$in"
    check -o missing/out.dyn "$in"
    check -o existing.dyn "$in"
    check -o link.dyn "$in"
    check -o "$in" "$in"
    check -S lm0052 -R 0053 -W lm0054 -E 0055 -r "$in"
    check -S lm9999 "$in"
    check -S 54 "$in"
    check "-!" "$in"
  done
done

# Names outside ASCII for the input, the output and the exports, in
# messages too.
check "dir_日本é/in_日本é.elf"
check -e main -o "dir_日本é/out_日本é.dyn" "dir_日本é/in_日本é.elf"
check -o 出力_é.dyn in_名前ü.elf
check "dir_日本é/missing_日本é.elf"
check -o missing_日本/out_é.dyn in_名前ü.elf
check -e aé names.elf
check -e aé -e counter -o "dir_日本é/out.dyn" names.elf
check -e é names.elf
check -a .dataé=16 names.elf
# Control bytes and bytes outside UTF-8 in the names of sections and
# symbols.
check controls.elf
check -t -t -e main controls.elf
check controls-odd.elf
check -r -e main controls-odd.elf

# Alignment fills that take the planned size past 4 GiB, refused before
# anything is written; the size trace counts in 64 bits.
for in in ostrel-sample-be.elf talve-sample-le.elf; do
  check -t -t -a .text=0x80000000 -a .data=0x80000000 "$in"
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

# The derived malformed inputs, each plainly, traced and with an export of
# a symbol that the sample defines. COMPARE_DERIVED=0 leaves them out (the
# Windows stage does: under wine each run costs several times as much).
echo 0 >"$work/derived.count"
if [ "${COMPARE_DERIVED:-1}" != 0 ]; then
  mkdir -p "$work/derived"
  for order in le be; do
    for family in talve ostrel; do
      cp "$inputs/$family-sample-$order.elf" "$work/derived/"
    done
  done
  if ! python3 "$scripts/derive-inputs.py" "$inputs" "$work/derived"/*.elf >"$work/derived.count"; then
    echo "derive-inputs.py failed" >&2
    exit 2
  fi
  for derived in "$inputs"/*~*.elf; do
    in="${derived##*/}"
    check "$in"
    check -t -t "$in"
    check -e main "$in"
  done
fi

# ---- Comparing ---------------------------------------------------------------

echo "note: $count cases ($(<"$work/derived.count") derived inputs), compared by ${COMPARE_JOBS:-2} jobs"
python3 "$scripts/compare-runs.py" "$old" "$new" "$work"
