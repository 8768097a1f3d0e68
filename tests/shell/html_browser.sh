#!/usr/bin/env bash
# Renders loddump --html pictures in headless Chromium: the samples of both
# families, a module of the benchmark's shape (binned), a module with a name
# that is markup, and a comparison. Reads the DOM that the browser built for
# the expected elements and checks that a screenshot is not blank.
#
#   html_browser.sh LODMAKE LODDUMP ELFGEN PNG_CHECK
#
# Exit status 77 (skipped) when no Chromium is installed, unless CI=true:
# CI installs it (scripts/setup.sh), so there its absence is a failure.
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

lodmake="$1" loddump="$2" elfgen="$3" png_check="$4"

browser=""
for candidate in chromium chromium-browser; do
  if command -v "$candidate" >/dev/null; then
    browser="$candidate"
    break
  fi
done
if [ -z "$browser" ]; then
  if [ "${CI:-}" = true ]; then
    echo "html_browser: no chromium installed, and CI must run this test" >&2
    exit 1
  fi
  echo "html_browser: skipped: no chromium installed (scripts/setup.sh installs it)" >&2
  exit 77
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

# chromium ARG...: one headless run with a profile of its own, bounded in
# time; its chatter on standard error goes to a log.
chromium_run() {
  local profile
  profile="$(mktemp -d "$tmp/profile.XXXXXX")"
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$profile" "$@" 2>>"$tmp/browser.log"
}

# render NAME: NAME.html's DOM as the browser built it (NAME.dom) and its
# screenshot (NAME.png), which must not be blank.
render() {
  local name="$1"
  chromium_run --dump-dom "file://$tmp/$name.html" >"$name.dom" ||
    fail "$name: chromium --dump-dom failed (status $?)"
  chromium_run --window-size=1280,900 --screenshot="$tmp/$name.png" "file://$tmp/$name.html" \
    >/dev/null || fail "$name: chromium --screenshot failed (status $?)"
  [ -s "$name.png" ] || fail "$name: no screenshot"
  python3 "$png_check" "$name.png" || fail "$name: the screenshot is blank"
}

# dom_has NAME TEXT...: each TEXT occurs in NAME's DOM.
dom_has() {
  local name="$1" text
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$name.dom" || fail "$name: the DOM lacks $text"
  done
}

# dom_count NAME TEXT: how often TEXT occurs in NAME's DOM.
dom_count() {
  grep -oF -- "$2" "$1.dom" | wc -l
}

"$elfgen" --preset talve-sample talve.elf || fail "elfgen talve"
"$lodmake" -e main -e counter -o talve.dyn talve.elf >/dev/null || fail "lodmake talve"
"$elfgen" --preset ostrel-sample ostrel.elf || fail "elfgen ostrel"
"$lodmake" -a .data=256 -o ostrel.dyn ostrel.elf >/dev/null || fail "lodmake ostrel"
"$lodmake" -o ostrel-plain.dyn ostrel.elf >/dev/null || fail "lodmake ostrel plain"
# The benchmark's input (scripts/bench.sh): the relocations come in bins.
"$elfgen" --family talve --sections 1000 --symbols 200000 --relocs 1000000 \
  --content-bytes 67108864 big.elf || fail "elfgen big"
"$lodmake" -o big.dyn big.elf >/dev/null || fail "lodmake big"
rm -f big.elf
# Two sections' names made one that is markup, of the same bytes, so that
# every offset stays where it was.
"$elfgen" --family ostrel --sections 2 hostile.elf || fail "elfgen hostile"
"$lodmake" -o hostile.dyn hostile.elf >/dev/null || fail "lodmake hostile"
perl -0777 -pi -e 's/\.text\.0\0\.data\.1\0/<\/svg><script>x\0/ or die' hostile.dyn ||
  fail "perl hostile.dyn"

for module in talve ostrel big; do
  "$loddump" --html "$module.dyn" >"$module.html" || fail "loddump --html $module.dyn"
done
# Sections whose names share bytes break a rule: the picture is drawn anyway.
"$loddump" --html hostile.dyn >hostile.html
[ "$?" -le 1 ] || fail "loddump --html hostile.dyn"
"$loddump" --diff --html ostrel-plain.dyn ostrel.dyn >diff.html
[ "$?" -eq 1 ] || fail "loddump --diff --html: the modules differ"

size="$(wc -c <big.html)"
[ "$size" -le $((4 * 1024 * 1024)) ] || fail "big.html is $size bytes"

for name in talve ostrel big hostile diff; do
  render "$name"
done

# Every area of the file has its mark with a title, to scale.
for name in talve ostrel big hostile; do
  dom_has "$name" '<svg class="file-map"' '<title>header: offset 0x00000000, 56 bytes</title>' \
    '<title>section table: offset' '<title>relocation table: offset' '<svg class="lane"' \
    '<svg class="relocations"'
done
dom_has talve 'class="bss"' 'class="export"' 'class="reloc"' '<title>export 0 main' \
  '<title>export 1 counter'
# -a .data=256 leaves fill before .data in the load image.
dom_has ostrel '<title>alignment fill: ' 'before section 1 (.data) (alignment 256)</title>'
[ "$(dom_count big 'class="reloc-bin"')" -gt 0 ] || fail "big: no relocation bins"
[ "$(dom_count big 'class="reloc"')" -eq 0 ] || fail "big: single relocation marks"
[ "$(dom_count big 'class="contents')" -ge 1000 ] || fail "big: not every section's contents"
# The name is text: no element came of it.
dom_has hostile '&lt;/svg&gt;&lt;script&gt;x'
[ "$(dom_count hostile '<script')" -eq 0 ] || fail "hostile: the name made a script element"
dom_has diff '<table class="area-sizes">' '<table class="section-sizes">' \
  '<svg class="file-map first"' '<svg class="file-map second"' 'class="grow"'

finish
