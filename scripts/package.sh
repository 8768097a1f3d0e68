#!/usr/bin/env bash
# Builds a Release tree in build-package/ and makes the Debian package from
# it: build-package/lodmake_<version>_amd64.deb, installing under /usr. The
# compiler and linker flags are those Debian builds its packages with
# (dpkg-buildflags: hardening), and binaries are stripped as Debian strips
# them. Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v dpkg-shlibdeps >/dev/null || ! command -v dpkg-buildflags >/dev/null; then
  scripts/setup.sh
fi

export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake --preset package \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_STRIP="$PWD/packaging/strip.sh" >/dev/null
cmake --build --preset package -j"$(nproc)"
rm -f build-package/lodmake_*.deb
cpack --preset package >&2
ls build-package/lodmake_*.deb
