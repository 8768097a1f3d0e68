#!/usr/bin/env bash
# Sources the bash completions of lodmake and loddump and checks what they
# offer: options, the sections and symbols of the input named on the line,
# diagnostic identifiers, and the sections and kinds of modules.
#
#   completion.sh LODMAKE LODDUMP ELFGEN COMPLETION_DIR
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

lodmake="$1" loddump="$2" elfgen="$3" completions="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=packaging/completion/lodmake
. "$completions/lodmake"
# shellcheck source=packaging/completion/loddump
. "$completions/loddump"

"$elfgen" --preset talve-sample "$tmp/in.elf" || fail "elfgen"
"$lodmake" -e main -e counter -o "$tmp/m.dyn" "$tmp/in.elf" >/dev/null || fail "lodmake"
# A second input with other symbols (sym0 to sym2) and sections (.text.0, .data.1).
"$elfgen" --family ostrel --sections 2 --symbols 3 --exports-symbols "$tmp/other.elf" ||
  fail "elfgen other.elf"
cd "$tmp" || exit 1

# expect FUNCTION CWORD "EXPECTED" WORD...: completing word CWORD of the
# line WORD... with FUNCTION offers exactly EXPECTED (sorted, blank-separated).
expect() {
  local function="$1" cword="$2" expected="$3"
  shift 3
  COMP_WORDS=("$@")
  COMP_CWORD="$cword"
  COMPREPLY=()
  "$function"
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')"
  [ "$got" = "$expected" ] || fail "$* (word $cword): got '$got', expected '$expected'"
}

has_readelf=0
command -v readelf >/dev/null && has_readelf=1

expect _lodmake 1 "-E -R -S -W -a -e -h -l -o -r -v" "$lodmake" -
expect _lodmake 1 "-a" "$lodmake" -a
if [ "$has_readelf" -eq 1 ]; then
  # The input comes later on the line; .comment is not allocated.
  expect _lodmake 2 ".bss= .data= .text=" "$lodmake" -a "" in.elf
  expect _lodmake 2 ".data=" "$lodmake" -a .d in.elf
  # Global functions and data objects only: buffer is local.
  expect _lodmake 2 "counter init main table" "$lodmake" -e "" in.elf
  expect _lodmake 4 "counter" "$lodmake" -e main -e c in.elf
  expect _lodmake 6 "counter init main table" "$lodmake" -a .text = 4 -e "" in.elf
  # No input on the line yet: every .elf file of the directory, merged.
  expect _lodmake 2 "counter init main sym0 sym1 sym2 table" "$lodmake" -e ""
  expect _lodmake 4 "sym0 sym1 sym2" "$lodmake" -o x.dyn -e sym
  expect _lodmake 2 ".bss= .data.1= .data= .text.0= .text=" "$lodmake" -a ""
fi
expect _lodmake 2 "" "$lodmake" -e "" no-such-input.elf
expect _lodmake 4 "" "$lodmake" -a .text = "" in.elf
# After the input the tool reads nothing: no options, values or files.
# Each case: the words before the one completed, "|", the word completed.
for line in 'in.elf|' 'in.elf|-' 'in.elf -e|' 'in.elf -a|.t' '-e main in.elf -o|' \
  '-a .text = 4 in.elf|' '-|in'; do
  read -ra words <<<"${line%%|*}"
  expect _lodmake "$((${#words[@]} + 1))" "" "$lodmake" "${words[@]}" "${line##*|}"
done
expect _lodmake 2 "lm0050 lm0051 lm0052 lm0053 lm0054 lm0055 lm0056 lm0057 lm0058 lm0059" "$lodmake" -W lm005
expect _lodmake 1 "in.elf" "$lodmake" in.e
expect _lodmake 2 "m.dyn" "$lodmake" -o m.d

expect _loddump 1 "--header --help --hex-dump=" "$loddump" --he
expect _loddump 1 "-H -S -V -e -h -j -k -r -s -x" "$loddump" -
expect _loddump 2 ".bss .data .expstr .expsym .text" "$loddump" -x "" m.dyn
expect _loddump 3 ".expstr .expsym" "$loddump" m.dyn -j .exp
expect _loddump 3 ".expstr .expsym" "$loddump" --section = .exp m.dyn
expect _loddump 2 ".bss .data .expstr .expsym .text" "$loddump" --hex-dump = m.dyn
expect _loddump 2 "1 11 13 5 9" "$loddump" -k "" m.dyn
# Grouped short options: the last one's value follows.
expect _loddump 2 ".expstr .expsym" "$loddump" -Hj .exp m.dyn
expect _loddump 3 ".bss .data .expstr .expsym .text" "$loddump" m.dyn -rSx ""
expect _loddump 2 "1 11 13 5 9" "$loddump" -sk "" m.dyn
expect _loddump 2 "m.dyn" "$loddump" -HS m.
expect _loddump 2 "" "$loddump" -x "" in.elf
expect _loddump 1 "m.dyn" "$loddump" m.
finish
