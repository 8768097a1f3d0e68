#!/usr/bin/env bash
# The output comparison's own parts on a few inputs: the derived inputs
# change one field in the seed's byte order or cut the file, none is made
# twice, and the runner tells a note line declared as expected from one
# that is not.
#
#   compare_smoke.sh ELFGEN LODMAKE SCRIPTS_DIR
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

elfgen="$(realpath "$1")"
lodmake="$(realpath "$2")"
scripts="$3"
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/in"

"$elfgen" --preset talve-sample "$work/seeds/t-le.elf" >/dev/null || fail "elfgen (le)"
"$elfgen" --preset talve-sample --big-endian "$work/seeds/t-be.elf" >/dev/null ||
  fail "elfgen (be)"
count="$(python3 "$scripts/derive-inputs.py" "$work/in" "$work/seeds"/*.elf)" ||
  fail "derive-inputs.py failed"
[ "$count" = "$(find "$work/in" -name '*.elf' | wc -l)" ] ||
  fail "derive-inputs.py reported $count files"

# differing_bytes SEED DERIVED: the offsets (from 1) at which they differ.
differing_bytes() { cmp -l "$1" "$2" 2>/dev/null | awk '{print $1}' | tr '\n' ' '; }

# The section header table of the sample starts at e_shoff; section 5 is
# the symbol table, whose sh_type (4 bytes at +4) becomes 1 (program data).
for order in le be; do
  seed="$work/seeds/t-$order.elf"
  if [ "$order" = le ]; then
    shoff="$(od -An -tu4 --endian=little -j32 -N4 "$seed" | tr -d ' ')"
    want="$((shoff + 5 * 40 + 4 + 1)) "  # only the low byte changes
  else
    shoff="$(od -An -tu4 --endian=big -j32 -N4 "$seed" | tr -d ' ')"
    want="$((shoff + 5 * 40 + 4 + 4)) "
  fi
  retyped="$work/in/t-$order~sh5-type-0x1.elf"
  if [ -f "$retyped" ]; then
    got="$(differing_bytes "$seed" "$retyped")"
    [ "$got" = "$want" ] || fail "$order: the retyped symbol table differs at [$got], not [$want]"
  else
    fail "$order: no input with the symbol table retyped to 1"
  fi
  # Cuts are prefixes of the length their name gives.
  for cut in "$work/in/t-$order~cut-"*.elf; do
    length="${cut##*~cut-}"
    length=$((${length%.elf}))
    [ "$(stat -c %s "$cut")" = "$length" ] || fail "${cut##*/} has $(stat -c %s "$cut") bytes"
    cmp -s -n "$length" "$seed" "$cut" || fail "${cut##*/} is not a prefix of its seed"
  done
done
[ -z "$(sha256sum "$work/in"/*.elf "$work/seeds"/*.elf | awk '{print $1}' | sort | uniq -d)" ] ||
  fail "two derived inputs (or one and its seed) are equal"

# The runner: NEW is lodmake with a note line added to its standard error.
run_compare() {
  rm -rf "$work/cmp/results" "$work/cmp/run"
  python3 "$scripts/compare-runs.py" "$work/old" "$work/new" "$work/cmp" >"$work/report" 2>&1
}
mkdir -p "$work/old" "$work/new" "$work/cmp/in"
ln -s "$lodmake" "$work/old/lodmake"
# shellcheck disable=SC2016 # the wrapper's own variables
printf '#!/bin/sh\n"%s" "$@"\nstatus=$?\necho "lodmake: note: added" >&2\nexit $status\n' \
  "$lodmake" >"$work/new/lodmake"
chmod +x "$work/new/lodmake"
cp "$work/seeds/t-le.elf" "$work/cmp/in/"
printf '%s\n' "t-le.elf" "-e main t-le.elf" >"$work/cmp/cases"

: >"$work/cmp/expected"
run_compare && fail "an undeclared note line passed"
grep -q '^compare-outputs: 2 cases, 2 differ: 0 expected, 2 unexplained$' "$work/report" ||
  fail "undeclared note lines: $(cat "$work/report")"

printf 'note\ta note line is added\terr=notes-added\tdiffer=err\n' >"$work/cmp/expected"
run_compare || fail "declared note lines failed: $(cat "$work/report")"
grep -q '^compare-outputs: 2 cases, 2 differ: 2 expected, 0 unexplained$' "$work/report" ||
  fail "declared note lines: $(cat "$work/report")"
[ "$(grep -c '^EXPECTED note: lodmake ' "$work/report")" = 2 ] ||
  fail "expected differences not listed: $(cat "$work/report")"

# A rule that does not account for every aspect that differs does not apply.
printf 'note\ta note line is added\terr=notes-added\tdiffer=rc\n' >"$work/cmp/expected"
run_compare && fail "a rule for the exit status explained a changed standard error"

# Notes that differ: an added note passes; a line that is not a note and
# differs does not, even beside a note.
printf 'note\tnotes differ\terr=notes-differ\tdiffer=err\n' >"$work/cmp/expected"
run_compare || fail "notes-differ failed an added note: $(cat "$work/report")"
# shellcheck disable=SC2016 # the wrapper's own variables
printf '#!/bin/sh\n"%s" "$@"\nstatus=$?\necho "lodmake: note: added" >&2\necho "lodmake: other" >&2\nexit $status\n' \
  "$lodmake" >"$work/new/lodmake"
run_compare && fail "notes-differ explained a line that is not a note"
grep -q '^compare-outputs: 2 cases, 2 differ: 0 expected, 2 unexplained$' "$work/report" ||
  fail "a changed line beside a note: $(cat "$work/report")"
finish
