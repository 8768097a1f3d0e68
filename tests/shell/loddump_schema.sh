#!/usr/bin/env bash
# Runs loddump --json over modules that lodmake converts from generated
# inputs (both families, both byte orders, with and without exports) and
# over damaged copies of them, with the options that change the JSON
# object, and validates every object against docs/loddump.schema.json.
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

: >"$tmp/all.json"
# run_json MAX_STATUS ARGS...
run_json() {
  local max="$1" status=0
  shift
  "$loddump" --json "$@" >>"$tmp/all.json" 2>/dev/null || status=$?
  [ "$status" -le "$max" ] || fail "loddump --json $* ended with status $status"
}
for module in "${modules[@]}"; do
  run_json 1 "$module"
  run_json 1 --no-check "$module"
  # Status 2 where a section to dump is missing (no .expstr without exports).
  run_json 2 -x 0 -x .expstr -x .bss "$module"
  run_json 1 -j .text -k 9 -k 13 "$module"
done
run_json 1 "${modules[@]}"
run_json 1 - <"$tmp/talve-sized.dyn"

objects="$(grep -c '^{' "$tmp/all.json")"
[ "$objects" -ge $((4 * ${#modules[@]})) ] ||
  fail "only $objects JSON objects for ${#modules[@]} modules"
python3 "$validator" "$schema" "$tmp/all.json" || fail "the JSON objects do not keep $schema"
finish
