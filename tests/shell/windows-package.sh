#!/usr/bin/env bash
# Makes the Windows package (cpack, ZIP) of a Windows build tree, checks its
# file list (one top folder lodmake-VERSION-win64/) and the users' documents
# in it, unpacks it and runs the unpacked tool under wine64 from another
# directory, KEL_DSP unset: its module must be the Linux tool's.
#
#   windows-package.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR PROJECT_VERSION
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

win="$(cd "$1" && pwd)" linux="$(cd "$2" && pwd)" version="$3"
source="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$win/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
unset KEL_DSP

zip="$tmp/lodmake-$version-win64.zip"
if ! (cd "$tmp" && cpack --config "$win/CPackConfig.cmake" -G ZIP >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
  finish
fi
[ -f "$zip" ] || {
  fail "cpack made no $(basename "$zip")"
  finish
}

top="lodmake-$version-win64"
# Every entry of the zip, directories included, lies in the one top folder.
entries="$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")"
if outside="$(grep -v "^$top/" <<<"$entries")"; then
  fail "the package holds entries outside its top folder $top/:"
  echo "$outside" >&2
fi
listing="$(grep -v '/$' <<<"$entries" | sort)"
want="$(printf "$top/%s\n" LICENSE README.txt CHANGELOG.txt THIRD-PARTY-NOTICES.txt licenses/COPYING-GPLV2 \
  licenses/COPYING-LGPLV3 licenses/gcc-runtime.copyright lib/cmake/lodmake/lodmakeAddModule.cmake \
  lib/cmake/lodmake/lodmakeConfig.cmake lib/cmake/lodmake/lodmakeConfigVersion.cmake licenses/mingw-w64-runtime.copyright \
  licenses/zlib.copyright loddump.exe lodmake.exe System/VexoCommon.dll System/libelf.dll \
  doc/lodmake.html doc/loddump.html doc/loddump.schema.json | sort)"
if [ "$listing" != "$want" ]; then
  fail "the package's files differ from the installation layout:"
  diff <(echo "$want") <(echo "$listing") | sed 's/^/    /' >&2 || true
fi

# member NAME: the bytes of the package's file NAME (under the top folder).
member() {
  python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' \
    "$zip" "$top/$1"
}
# crlf_only NAME: every line of NAME ends in CRLF, the last one included.
crlf_only() {
  python3 -c 'import sys; d = sys.stdin.buffer.read(); sys.exit(not d.endswith(b"\r\n") or d.count(b"\n") != d.count(b"\r\n"))'
}

# The readme for Windows users: CRLF, the cmd examples and the console note,
# nothing of the developers' Linux tooling.
readme="$tmp/README.txt"
member README.txt >"$readme"
crlf_only <"$readme" || fail "README.txt has a line that does not end in CRLF"
for text in "lodmake $version for Windows" "$top" "lodmake.exe -e main" "loddump.exe player.elf.dyn" \
  "chcp 65001" "%ERRORLEVEL%" "set PATH=%PATH%;" "KEL_DSP" "doc\lodmake.html" "find_package(lodmake" \
  "CMAKE_PREFIX_PATH"; do
  grep -qF -- "$text" "$readme" || fail "README.txt does not mention \"$text\""
done
for text in "apt" "scripts/" "build/" "wine" "ctest" "@"; do
  ! grep -qF -- "$text" "$readme" || fail "README.txt mentions \"$text\", which is not for users on Windows"
done
# The changelog: CHANGELOG.md as it is, with CRLF line ends.
member CHANGELOG.txt >"$tmp/CHANGELOG.txt"
crlf_only <"$tmp/CHANGELOG.txt" || fail "CHANGELOG.txt has a line that does not end in CRLF"
tr -d '\r' <"$tmp/CHANGELOG.txt" | cmp -s - "$source/CHANGELOG.md" ||
  fail "CHANGELOG.txt is not CHANGELOG.md with CRLF line ends"
# The manual pages as HTML documents, each naming its tool, and the schema.
for page in lodmake loddump; do
  member "doc/$page.html" >"$tmp/$page.html"
  head -n 1 "$tmp/$page.html" | grep -qi '^<!DOCTYPE html>' || fail "doc/$page.html is no HTML document"
  page_upper="$(tr '[:lower:]' '[:upper:]' <<<"$page")"
  grep -qF "<title>$page_upper(1)</title>" "$tmp/$page.html" || fail "doc/$page.html is not the page of $page"
  grep -qF "SYNOPSIS" "$tmp/$page.html" || fail "doc/$page.html has no SYNOPSIS"
done
member doc/loddump.schema.json | cmp -s - "$source/docs/loddump.schema.json" ||
  fail "doc/loddump.schema.json is not docs/loddump.schema.json"

# The text with its line breaks as spaces, so that phrases match across lines.
notices="$(python3 -c 'import sys, zipfile; print(" ".join(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode().split()))' "$zip" "$top/THIRD-PARTY-NOTICES.txt")"
for text in "LGPL" "Lesser General Public License, version 3 or later" \
  "General Public License, version 2" "apt-get source elfutils=" "system/windows/compat.c" \
  "system/elf_files_windows.c" "system/elf_attributes.c"; do
  case "$notices" in *"$text"*) ;; *) fail "THIRD-PARTY-NOTICES.txt does not mention \"$text\"" ;; esac
done

# Unpacked into a directory whose name lies outside the ANSI code page.
unpacked="$tmp/Program Files/lodmake_日本é"
mkdir -p "$unpacked"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked"
unpacked="$unpacked/$top"

# The unpacked tool, started from another directory.
work="$tmp/work"
mkdir -p "$work"
"$linux/elfgen" --preset ostrel-sample "$work/in.elf" >/dev/null
(cd "$work" && "$linux/lodmake" -e main -o ref.dyn in.elf >/dev/null) || fail "the Linux tool failed"
status=0
(cd "$work" && "$wine" "$unpacked/lodmake.exe" -e main -o out.dyn in.elf) >"$tmp/out" 2>"$tmp/err" ||
  status=$?
[ "$status" -eq 0 ] || fail "the unpacked lodmake.exe ended with $status: $(cat "$tmp/err")"
cmp -s "$work/out.dyn" "$work/ref.dyn" || fail "the unpacked lodmake.exe wrote another module"
status=0
(cd "$work" && "$wine" "$unpacked/loddump.exe" out.dyn) >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 0 ] || fail "the unpacked loddump.exe ended with $status: $(cat "$tmp/err")"
(cd "$work" && "$linux/loddump" out.dyn) >"$tmp/linux.out" 2>&1 || true
tr -d '\r' <"$tmp/out" | cmp -s - "$tmp/linux.out" || fail "the unpacked loddump.exe shows the module otherwise"

# The package's CMake files find the unpacked tools (configured only: the
# tools themselves run under wine).
mkdir -p "$tmp/consumer"
cat >"$tmp/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES NONE)
find_package(lodmake 8 REQUIRED)
get_target_property(location lodmake::lodmake IMPORTED_LOCATION)
message(STATUS "lodmake::lodmake is ${location}")
CMAKE
if ! cmake -S "$tmp/consumer" -B "$tmp/consumer/tree" -DCMAKE_PREFIX_PATH="$unpacked" \
  >"$tmp/consumer.log" 2>&1; then
  cat "$tmp/consumer.log" >&2
  fail "find_package(lodmake) does not find the unpacked package"
elif ! grep -qF "lodmake::lodmake is $unpacked/lodmake.exe" "$tmp/consumer.log"; then
  cat "$tmp/consumer.log" >&2
  fail "the package's lodmake::lodmake is not the unpacked lodmake.exe"
fi

finish
