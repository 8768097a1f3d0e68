#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any is missing.
set -euo pipefail

packages=(cmake make g++ clang-14 clang-format-14 libclang-rt-14-dev libelf-dev libgtest-dev
          libgmock-dev googletest libbenchmark-dev binutils time python3 python3-jsonschema
          dpkg-dev file lintian mandoc groff-base
          gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The Windows build compiles libelf from Debian's elfutils source package
# (scripts/fetch-elfutils.sh), which apt-get source finds through a deb-src
# entry of the project's own.
src_list=/etc/apt/sources.list.d/lodmake-src.sources
added_src=false
if [ ! -e "$src_list" ]; then
  $SUDO tee "$src_list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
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
