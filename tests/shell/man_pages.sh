#!/usr/bin/env bash
# Checks the manual pages against the tools themselves:
#   - the SYNOPSIS of lodmake(1) is the first line of lodmake's usage text
#     without "Usage: ", and that of loddump(1) the first line of its help
#     (the operand's case aside);
#   - every option the usage and help texts list is described in OPTIONS.
# The pages are rendered as plain text on one long line per paragraph, with
# groff or else mandoc; without either the test is skipped (status 77).
#
#   man_pages.sh LODMAKE LODDUMP MAN_DIR
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

lodmake="$1" loddump="$2" man_dir="$3"

render() {
  if command -v groff >/dev/null; then
    groff -man -Tascii -P-cbou -rLL=250n -rHY=0 "$1"
  elif command -v mandoc >/dev/null; then
    mandoc -Tascii -Owidth=250 "$1" | col -b
  else
    exit 77
  fi
}

# section TEXT NAME: the lines of section NAME of a rendered page.
section() {
  sed -n "/^$2\$/,/^[A-Z]/p" <<<"$1" | sed '1d;$d'
}

# synopsis_line TEXT: the first line of the SYNOPSIS, blanks squeezed.
synopsis_line() {
  section "$1" SYNOPSIS | sed -n '/[^ ]/{p;q}' | tr -s ' ' | sed 's/^ //; s/ $//'
}

# expect_options PAGE_TEXT PAGE_NAME OPTION...: each OPTION begins an item
# of the OPTIONS section (the item's first word, or one of its "A, B" words).
expect_options() {
  local text="$1" page="$2"
  shift 2
  local items option
  items="$(section "$text" OPTIONS | grep -E '^ {7}-' | sed -E 's/^ +//; s/  .*//')"
  for option in "$@"; do
    grep -qE "^(.*, )?$option( |,|\$)" <<<"$items" ||
      fail "$page does not describe the option $option"
  done
}

lodmake_page="$(render "$man_dir/lodmake.1")"
loddump_page="$(render "$man_dir/loddump.1")"

usage="$("$lodmake" -h 2>&1 >/dev/null | head -n 1)"
case "$usage" in
  "Usage: "*) ;;
  *) fail "lodmake -h did not start with a usage line: '$usage'" ;;
esac
page_synopsis="$(synopsis_line "$lodmake_page")"
[ "$page_synopsis" = "${usage#Usage: }" ] ||
  fail "lodmake(1) synopsis '$page_synopsis' differs from the usage line '${usage#Usage: }'"

# The option letters the usage text describes, one per "  -X" line.
mapfile -t letters < <("$lodmake" -h 2>&1 >/dev/null | grep -oE '^  -[^ ]' | sed 's/^  //')
[ "${#letters[@]}" -gt 0 ] || fail "no options found in lodmake's usage text"
expect_options "$lodmake_page" "lodmake(1)" "${letters[@]}"

help_usage="$("$loddump" --help | head -n 1)"
page_synopsis="$(synopsis_line "$loddump_page")"
help_usage="${help_usage#Usage: }"
[ "${page_synopsis,,}" = "${help_usage,,}" ] ||
  fail "loddump(1) synopsis '$page_synopsis' differs from the help's '$help_usage'"

# loddump's options: every "-x" or "--word" at the start of a help line.
mapfile -t options < <("$loddump" --help | grep -E '^  -' | sed -E 's/^  //; s/  .*//' |
  tr ',' '\n' | sed 's/^ //')
[ "${#options[@]}" -gt 0 ] || fail "no options found in loddump's help"
expect_options "$loddump_page" "loddump(1)" "${options[@]}"

finish
