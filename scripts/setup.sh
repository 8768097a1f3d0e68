#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any is missing.
#
#   scripts/setup.sh          everything: build, tests, sanitizers, fuzzing,
#                             benchmarks, packaging, format and man-page checks
#   scripts/setup.sh --demo   only what scripts/demo.sh builds and runs
set -euo pipefail

# Building the tools and the run-time libraries of System/.
demo_packages=(cmake make g++ libelf-dev)
# The test suite and everything around it.
full_packages=("${demo_packages[@]}" clang-14 clang-format-14 libclang-rt-14-dev libgtest-dev
               libgmock-dev googletest libbenchmark-dev binutils time python3 python3-jsonschema
               dpkg-dev file lintian mandoc groff-base)

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  "") packages=("${full_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [--demo]" >&2
    exit 2
    ;;
esac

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
