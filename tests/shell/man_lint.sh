#!/usr/bin/env bash
# Lints the manual pages with mandoc -Tlint and groff -man -ww -z, each when
# it is installed: neither may say anything. Skipped (status 77) when
# neither program is there.
#
#   man_lint.sh PAGE...
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

linters=0
for page in "$@"; do
  if command -v mandoc >/dev/null; then
    linters=1
    out="$(mandoc -Tlint "$page" 2>&1)" || [ -n "$out" ] || out="mandoc -Tlint failed silently"
    [ -z "$out" ] || fail "mandoc -Tlint $page:"$'\n'"$out"
  fi
  if command -v groff >/dev/null; then
    linters=1
    out="$(groff -man -ww -z "$page" 2>&1)" || [ -n "$out" ] || out="groff failed silently"
    [ -z "$out" ] || fail "groff -man -ww -z $page:"$'\n'"$out"
  fi
done
[ "$linters" -eq 1 ] || { echo "neither mandoc nor groff is installed"; exit 77; }
finish
