#!/usr/bin/env bash
# Makes the Windows package (cpack, ZIP) of a Windows build tree, checks its
# file list, unpacks it and runs the unpacked tool under wine64 from another
# directory, KEL_DSP unset: its module must be the Linux tool's.
#
#   windows-package.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR PROJECT_VERSION
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

win="$(cd "$1" && pwd)" linux="$(cd "$2" && pwd)" version="$3"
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

listing="$(python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")"
want="$(printf '%s\n' LICENSE README.md THIRD-PARTY-NOTICES.txt licenses/COPYING-GPLV2 \
  licenses/COPYING-LGPLV3 licenses/gcc-runtime.copyright lib/cmake/lodmake/lodmakeAddModule.cmake \
  lib/cmake/lodmake/lodmakeConfig.cmake lib/cmake/lodmake/lodmakeConfigVersion.cmake licenses/mingw-w64-runtime.copyright \
  licenses/zlib.copyright loddump.exe lodmake.exe System/VexoCommon.dll System/libelf.dll | sort)"
if [ "$listing" != "$want" ]; then
  fail "the package's files differ from the installation layout:"
  diff <(echo "$want") <(echo "$listing") | sed 's/^/    /' >&2 || true
fi

# The text with its line breaks as spaces, so that phrases match across lines.
notices="$(python3 -c 'import sys, zipfile; print(" ".join(zipfile.ZipFile(sys.argv[1]).read("THIRD-PARTY-NOTICES.txt").decode().split()))' "$zip")"
for text in "LGPL" "Lesser General Public License, version 3 or later" \
  "General Public License, version 2" "apt-get source elfutils=" "system/windows/compat.c" \
  "system/elf_files_windows.c" "system/elf_attributes.c"; do
  case "$notices" in *"$text"*) ;; *) fail "THIRD-PARTY-NOTICES.txt does not mention \"$text\"" ;; esac
done

# Unpacked into a directory whose name lies outside the ANSI code page.
unpacked="$tmp/Program Files/lodmake_日本é"
mkdir -p "$unpacked"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked"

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
