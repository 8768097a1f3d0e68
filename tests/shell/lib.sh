# shellcheck shell=bash
# Helpers shared by the shell tests; sourced, not run.
#
# Every check records its failure and the test goes on, so that one run
# shows everything that is wrong; finish() turns the record into the exit
# status.

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# expect_tree ROOT EXPECTED...: the regular files and symbolic links under
# ROOT, as paths relative to it, are exactly EXPECTED (in any order).
expect_tree() {
  local root="$1"
  shift
  local want have
  want="$(printf '%s\n' "$@" | sort)"
  have="$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)"
  if [ "$want" != "$have" ]; then
    fail "files under $root differ from the expected layout:"
    diff <(echo "$want") <(echo "$have") | sed 's/^/    /' >&2 || true
  fi
}

# expect_link PATH TARGET: PATH is a symbolic link whose text is TARGET.
expect_link() {
  if [ ! -L "$1" ]; then
    fail "$1 is not a symbolic link"
  elif [ "$(readlink "$1")" != "$2" ]; then
    fail "$1 points to $(readlink "$1"), expected $2"
  fi
}

# expect_no_rpath FILE...: no ELF file among FILE carries RPATH or RUNPATH.
expect_no_rpath() {
  local f
  for f in "$@"; do
    if ! readelf -h "$f" >/dev/null 2>&1; then
      fail "$f is not an ELF file"
    elif readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' >&2; then
      fail "$f carries a library search path (above)"
    fi
  done
}

# check_conversions BIN_DIR ELFGEN REFERENCE_LODMAKE WORK
#
# Runs BIN_DIR/lodmake and BIN_DIR/loddump from a directory that is neither
# the build tree nor the installation, with KEL_DSP unset, on both sample
# inputs, and checks:
#   - lodmake ends with status 0, prints exactly the two Exporting lines on
#     standard output and nothing on standard error;
#   - it loads both run-time libraries from the System/ directory beside
#     the executable that BIN_DIR/lodmake links to;
#   - the module equals the one REFERENCE_LODMAKE writes from the same input;
#   - loddump finds the module well-formed (status 0, no complaint).
check_conversions() {
  local bin="$1" elfgen="$2" reference="$3" work="$4"
  local system
  system="$(dirname "$(readlink -f "$bin/lodmake")")/System"
  mkdir -p "$work/inputs" "$work/elsewhere"
  local family status
  for family in talve ostrel; do
    local input="$work/inputs/$family-sample.elf"
    local module="$work/inputs/$family.dyn"
    local expected="$work/inputs/$family.expected.dyn"
    "$elfgen" --preset "$family-sample" "$input"
    rm -f "$module" "$expected" "$work"/ld.*

    status=0
    (cd "$work/elsewhere" &&
      env -u KEL_DSP LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" \
        "$bin/lodmake" -e main -e counter -o "$module" "$input" \
        >"$work/stdout" 2>"$work/stderr") || status=$?
    if [ "$status" -ne 0 ]; then
      fail "$bin/lodmake on the $family sample ended with status $status"
      sed 's/^/    /' "$work/stderr" >&2
      continue
    fi
    if [ "$(cat "$work/stdout")" != "$(printf 'Exporting: main\nExporting: counter')" ]; then
      fail "$bin/lodmake on the $family sample printed on standard output:"
      sed 's/^/    /' "$work/stdout" >&2
    fi
    if [ -s "$work/stderr" ]; then
      fail "$bin/lodmake on the $family sample printed on standard error:"
      sed 's/^/    /' "$work/stderr" >&2
    fi

    local name loaded
    for name in libVexoCommon.so libelf.so; do
      loaded="$(cat "$work"/ld.* |
        sed -nE "s|.*file=(.*/$name) \[0\];  dynamically loaded.*|\1|p" | head -n 1)"
      if [ "$loaded" != "$system/$name" ]; then
        fail "$family: $name was loaded from '${loaded:-nowhere}', expected $system/$name"
      fi
    done

    env -u KEL_DSP "$reference" -e main -e counter -o "$expected" "$input" >/dev/null
    if ! cmp -s "$module" "$expected"; then
      fail "$family: the module differs from the one $reference writes"
    fi

    status=0
    (cd "$work/elsewhere" && env -u KEL_DSP "$bin/loddump" "$module" \
      >"$work/stdout" 2>"$work/stderr") || status=$?
    if [ "$status" -ne 0 ] || [ -s "$work/stderr" ]; then
      fail "$bin/loddump on the $family module: status $status"
      sed 's/^/    /' "$work/stderr" >&2
    fi
    if ! grep -q "^Module file $module " "$work/stdout"; then
      fail "$bin/loddump did not show $module"
    fi
  done
}

# install_tree BUILD_DIR PREFIX LOG: cmake --install of BUILD_DIR into
# PREFIX, its output kept in LOG and shown when it fails; false then.
install_tree() {
  if ! cmake --install "$1" --prefix "$2" >"$3" 2>&1; then
    cat "$3" >&2
    fail "cmake --install failed"
    return 1
  fi
}
