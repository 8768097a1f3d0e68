#!/usr/bin/env bash
# Runs loddump --json over modules that lodmake converts from generated
# inputs (both families, both byte orders, with and without exports) and
# over damaged copies of them, with the options that change the JSON
# object, and over files that are no module among them; each run's output
# must be one JSON document that validates against docs/loddump.schema.json.
#
#   loddump_schema.sh ELFGEN LODMAKE LODDUMP SCHEMA VALIDATOR
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

elfgen="$1" lodmake="$2" loddump="$3" schema="$4" validator="$5"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

modules=()
# convert NAME ELFGEN_ARGS... -- LODMAKE_ARGS...: one module from a generated input.
convert() {
  local name="$1"
  shift
  local gen=()
  while [ "$1" != "--" ]; do gen+=("$1"); shift; done
  shift
  "$elfgen" "${gen[@]}" "$tmp/$name.elf" || { fail "elfgen ${gen[*]}"; return; }
  "$lodmake" "$@" -o "$tmp/$name.dyn" "$tmp/$name.elf" >/dev/null ||
    { fail "lodmake $* on $name"; return; }
  modules+=("$tmp/$name.dyn")
}

for family in talve ostrel; do
  convert "$family-sample" --preset "$family-sample" -- -e main -e counter -e table
  convert "$family-plain" --preset "$family-sample" --big-endian --
  convert "$family-sized" --family "$family" --sections 7 --symbols 40 --relocs 300 \
    --content-bytes 5000 --exports-symbols -- -e sym0 -e sym5 -e sym11 -e sym38
done

# Damaged copies: checks fail, the object still keeps the schema.
damage() {
  local from="$1" to="$2" offset="$3" bytes="$4"
  cp "$from" "$to"
  printf "%b" "$bytes" | dd of="$to" bs=1 seek="$offset" conv=notrunc status=none
  modules+=("$to")
}
damage "$tmp/talve-sample.dyn" "$tmp/bad-version.dyn" 4 '\0\0\0\7'
damage "$tmp/ostrel-sample.dyn" "$tmp/bad-arch.dyn" 8 '\0\0\0\11'
damage "$tmp/talve-sample.dyn" "$tmp/bad-counts.dyn" 16 '\0\0\1\0'
head -c 100 "$tmp/ostrel-sample.dyn" >"$tmp/truncated.dyn"
modules+=("$tmp/truncated.dyn")

outputs=()
# run_json MAX_STATUS ARGS...: one run's output in a file of its own.
run_json() {
  local max="$1" status=0 out="$tmp/out-${#outputs[@]}.json"
  shift
  "$loddump" --json "$@" >"$out" 2>/dev/null || status=$?
  [ "$status" -le "$max" ] || fail "loddump --json $* ended with status $status"
  outputs+=("$out")
}
for module in "${modules[@]}"; do
  run_json 1 "$module"
  run_json 1 --no-check "$module"
  # Status 2 where a section to dump is missing (no .expstr without exports).
  run_json 2 -x 0 -x .expstr -x .bss "$module"
  # Status 2 where the module has no .text to select (elfgen's .text.0).
  run_json 2 -j .text -k 9 -k 13 "$module"
done
run_json 1 - <"$tmp/talve-sized.dyn"

# Files that are no module among modules: an ELF input, text, an empty
# file, a header cut short, a file that does not exist.
printf 'not a module at all\n%.0s' {1..10} >"$tmp/notes.txt"
: >"$tmp/empty.dyn"
head -c 30 "$tmp/talve-sample.dyn" >"$tmp/short.dyn"
mixed=("$tmp/talve-sample.elf" "${modules[@]}" "$tmp/notes.txt" "$tmp/empty.dyn"
  "$tmp/short.dyn" "$tmp/no-such.dyn")
run_json 2 "${mixed[@]}"
run_json 2 --no-check "$tmp/ostrel-sample.dyn" "$tmp/no-such.dyn"

python3 "$validator" "$schema" "${outputs[@]}" || fail "the JSON documents do not keep $schema"

# The mixed run: one element per file, in order; a module's element
# describes it, any other file's element names the problem.
python3 - "${outputs[-2]}" "${mixed[@]}" <<'PY' || fail "the mixed run's document is wrong"
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    document = json.load(f)
files = sys.argv[2:]
assert [e["file"] for e in document] == files, [e["file"] for e in document]
expected_errors = {
    files[0]: "this is an ELF file: convert it with lodmake first",
    files[-4]: "not a module file: it begins with 0x6e 0x6f 0x74 0x20",
    files[-3]: "file: 0 bytes, shorter than the 56-byte header",
    files[-2]: "file: 30 bytes, shorter than the 56-byte header",
    files[-1]: "cannot open: No such file or directory",
}
for element in document:
    name = element["file"]
    if name in expected_errors:
        assert expected_errors[name] in element["error"], element
        assert "header" not in element, element
    else:
        assert "error" not in element and element["header"]["magic"] == "bFLT", name
PY
finish
