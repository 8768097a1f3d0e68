#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any is missing.
set -euo pipefail

packages=(cmake make g++ clang-14 clang-format-14 clang-tidy-14 shellcheck libclang-rt-14-dev libelf-dev libgtest-dev
          libgmock-dev googletest libbenchmark-dev binutils time python3 python3-jsonschema
          dpkg-dev file lintian mandoc groff-base)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
