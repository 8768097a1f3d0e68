#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any is missing.
#
#   scripts/setup.sh          everything: build, tests, sanitizers, fuzzing,
#                             benchmarks, packaging, format and man-page checks,
#                             the Windows cross build and wine
#   scripts/setup.sh --tools  only what building and installing the tools
#                             needs (cmake --preset tools), no test programs
#   scripts/setup.sh --demo   the same: what scripts/demo.sh builds and runs
set -euo pipefail

# Building the tools and the run-time libraries of System/, and installing
# them (python3 makes the Debian changelog that every installation carries).
tools_packages=(cmake make g++ libelf-dev python3)
# The test suite and everything around it.
full_packages=("${tools_packages[@]}" clang-14 clang-format-14 clang-tidy-14 shellcheck libclang-rt-14-dev
               libgtest-dev libgmock-dev googletest libbenchmark-dev binutils time python3 python3-jsonschema
               dpkg-dev file lintian mandoc groff-base ninja-build chromium
               gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)

case "${1:-}" in
  --tools | --demo) packages=("${tools_packages[@]}") ;;
  "") packages=("${full_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [--tools | --demo]" >&2
    exit 2
    ;;
esac

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The Windows build compiles libelf from Debian's elfutils source package
# (scripts/fetch-elfutils.sh), which apt-get source finds through a deb-src
# entry of the project's own: the machine's own binary archives, as source.
src_list=/etc/apt/sources.list.d/lodmake-src.sources
added_src=false
if [ "${1:-}" = "" ] && [ ! -e "$src_list" ]; then
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' \
      /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  elif [ -r /etc/apt/sources.list ]; then
    # One-line entries: the same archives as source entries, in that form.
    src_list=/etc/apt/sources.list.d/lodmake-src.list
    sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list | $SUDO tee "$src_list" >/dev/null
  fi
  added_src=true
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -eq 0 ]; then
  # The new deb-src entry needs its index before apt-get source can use it.
  if $added_src; then $SUDO apt-get update -qq; fi
  exit 0
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
