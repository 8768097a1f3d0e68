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
# Its module: sections .text.0 and .data.1, relocations of kind 9.
"$lodmake" -o "$tmp/other.dyn" "$tmp/other.elf" >/dev/null || fail "lodmake other.elf"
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
expect _loddump 1 "--html" "$loddump" --ht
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
# No module on the line yet: every .dyn file of the directory, merged; a
# file that is no module on the line still counts as named.
expect _loddump 2 ".bss .data .data.1 .expstr .expsym .text .text.0" "$loddump" -x ""
expect _loddump 2 ".text .text.0" "$loddump" -j .t
expect _loddump 3 ".data .data.1" "$loddump" -H --section .d
expect _loddump 2 "1 11 13 5 9" "$loddump" -k ""
expect _loddump 2 "" "$loddump" -x "" in.elf

# Names that are shell code. A copy of the sample with names of the same
# lengths, so that every offset stays valid: the symbols init, counter and
# table become  a' '  $(>M1);  `>M2`  and the sections .data and .bss become
# $(>S)  and  " ;". Completing runs none of them (no file appears) and offers
# each so that the line, when run, hands the tool the name as it is written.
# shellcheck disable=SC2016 # the names below are meant unexpanded
{
  symbols=(main "a' '" '$(>M1);' '`>M2`')
  sections=(.text '$(>S)' '" ;"')
  quoted_counter='\$\(' quoted_data='\$' quoted_bss='\"'
  hostile_file_name='$(>F).elf'
}
mkdir "$tmp/hostile" "$tmp/readback"
cd "$tmp/hostile" || exit 1
cp ../in.elf evil.elf
perl -0777 -pi -e 's/init\0counter\0table\0/a\x27 \x27\0\$(>M1);\0`>M2`\0/ or die;
  s/\.data\0/\$(>S)\0/ or die; s/\.bss\0/" ;"\0/ or die' evil.elf || fail "perl evil.elf"
"$lodmake" -e main -o evil.dyn evil.elf >/dev/null || fail "lodmake evil.elf"
# The directory's .elf and .dyn files, read when no input is on the line,
# under a name that is shell code too.
cp evil.elf "$hostile_file_name"
cp evil.dyn "${hostile_file_name%.elf}.dyn"

# expect_names FUNCTION CWORD NAME... -- WORD...: completing word CWORD of
# the line WORD... with FUNCTION creates no file, and its offers, each read
# back by the shell as it reads the line the user runs, are exactly NAME...
expect_names() {
  local function="$1" cword="$2"
  shift 2
  local -a names=()
  while [ "$1" != "--" ]; do
    names+=("$1")
    shift
  done
  shift
  local before after created offer want got
  before="$(find . -mindepth 1 | sort)"
  COMP_WORDS=("$@")
  COMP_CWORD="$cword"
  COMPREPLY=()
  "$function"
  after="$(find . -mindepth 1 | sort)"
  created="$(comm -13 <(echo "$before") <(echo "$after"))"
  if [ -n "$created" ]; then
    fail "$* (word $cword): completing created ${created//$'\n'/ }"
    while IFS= read -r offer; do rm -f -- "$offer"; done <<<"$created"
  fi
  got="$(for offer in "${COMPREPLY[@]}"; do
    (cd "$tmp/readback" && bash -c "printf '%s\n' $offer")
  done | LC_ALL=C sort)"
  want="$(printf '%s\n' "${names[@]}" | LC_ALL=C sort)"
  [ "$got" = "$want" ] ||
    fail "$* (word $cword): offers read back as '${got//$'\n'/|}', expected '${want//$'\n'/|}'"
  created="$(find "$tmp/readback" -mindepth 1)"
  [ -z "$created" ] || fail "$* (word $cword): running an offer created ${created//$'\n'/ }"
  rm -rf "${tmp:?}/readback" && mkdir "$tmp/readback"
}

if [ "$has_readelf" -eq 1 ]; then
  # The input later on the line, then none: the directory's .elf files.
  for input in evil.elf ""; do
    at=()
    [ -n "$input" ] && at=("$input")
    expect_names _lodmake 2 "${symbols[@]}" -- "$lodmake" -e "" "${at[@]}"
    expect_names _lodmake 2 main -- "$lodmake" -e ma "${at[@]}"
    expect_names _lodmake 2 "a' '" -- "$lodmake" -e a "${at[@]}"
    # What an earlier Tab left on the line: the quoted form's beginning.
    expect_names _lodmake 2 "${symbols[2]}" -- "$lodmake" -e "$quoted_counter" "${at[@]}"
    expect_names _lodmake 4 "${symbols[@]}" -- "$lodmake" -o x.dyn -e "" "${at[@]}"
    expect_names _lodmake 2 "${sections[@]/%/=}" -- "$lodmake" -a "" "${at[@]}"
    expect_names _lodmake 2 .text= -- "$lodmake" -a .t "${at[@]}"
    expect_names _lodmake 2 "${sections[2]}=" -- "$lodmake" -a "$quoted_bss" "${at[@]}"
  done
fi
# The module before the option, after it, and none: the directory's.
module_sections=("${sections[@]}" .expstr .expsym)
kinds=(1 11 13 5 9)
for place in before after none; do
  before=() after=()
  if [ "$place" = before ]; then before=(evil.dyn); elif [ "$place" = after ]; then after=(evil.dyn); fi
  n="$((2 + ${#before[@]}))"
  expect_names _loddump "$n" "${module_sections[@]}" -- "$loddump" "${before[@]}" -x "" "${after[@]}"
  expect_names _loddump "$n" "${module_sections[@]}" -- "$loddump" "${before[@]}" -Sj "" "${after[@]}"
  expect_names _loddump "$n" .expstr .expsym -- "$loddump" "${before[@]}" -j .ex "${after[@]}"
  expect_names _loddump "$((n + 1))" "${sections[1]}" -- \
    "$loddump" "${before[@]}" --hex-dump = "$quoted_data" "${after[@]}"
  expect_names _loddump "$n" "${kinds[@]}" -- "$loddump" "${before[@]}" -k "" "${after[@]}"
done
finish
