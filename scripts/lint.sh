#!/usr/bin/env bash
# Static checks beyond the compiler's warnings:
#   - shellcheck on the shell scripts (scripts/, tests/shell/, .ci/);
#   - no long or unsigned long in the product's sources (it is 32 bits on
#     Windows), tools/lint/no_long.py;
#   - clang-tidy with the repository's .clang-tidy, every enabled check an
#     error, on the sources of the tools and their libraries;
#   - the layers of lodmake/src (tools/include_graph/include_graph.py
#     --check-layers): every folder listed, every include and every
#     reference between the objects of BUILD_DIR allowed (the tool is built
#     in BUILD_DIR first, for its objects).
#
#   scripts/lint.sh [BUILD_DIR]
#
# clang-tidy reads the compile commands of BUILD_DIR (default: build/, the
# default preset), which is configured here when it has none. The test
# sources are left out: they hold no code the tools run, and checking them
# would take several times as long on a small machine.
# Exits 0 when all are clean, 1 when any reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
jobs="$(nproc)"
status=0

echo "== shellcheck"
mapfile -t scripts < <(find scripts tests/shell .ci -type f \( -name '*.sh' -o -path '.ci/*' \) | sort)
if shellcheck --external-sources "${scripts[@]}"; then
  echo "shellcheck: ${#scripts[@]} scripts clean"
else
  status=1
fi

echo "== 32-bit long"
# long and unsigned long are 64 bits on Linux but 32 on Windows: sizes,
# offsets, counts and parsed numbers use the fixed-width types, with the
# <cinttypes> formats, and numbers are parsed with strtoull/strtoll or
# std::from_chars. A line may keep a long that an interface outside the
# project dictates when it says so with "long: <why>" in a comment.
if python3 tools/lint/no_long.py lodmake libutil system tools; then
  echo "no long: clean"
else
  status=1
fi

echo "== clang-tidy"
tidy=""
for candidate in clang-tidy-14 clang-tidy; do
  if command -v "$candidate" >/dev/null; then
    tidy="$candidate"
    break
  fi
done
if [ -z "$tidy" ]; then
  echo "lint: no clang-tidy-14 or clang-tidy (scripts/setup.sh installs it)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  if [ "$build" = build ]; then
    cmake --preset default >/dev/null
  else
    echo "lint: $build/compile_commands.json is missing; configure that tree first" >&2
    exit 2
  fi
fi

# The sources of the tools and their libraries that this tree compiles (the
# Windows-only files are checked by the cross build's warnings instead).
mapfile -t sources < <(python3 - "$build/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd()
files = {os.path.relpath(os.path.join(e["directory"], e["file"]), root)
         for e in json.load(open(sys.argv[1]))}
roots = ("libutil/src/", "lodmake/src/", "tools/")
print("\n".join(sorted(f for f in files if f.startswith(roots) and f.endswith(".cpp"))))
PY
)
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# A few files per process, as many processes as cores; each prints its
# findings when it is done.
tidy_status=0
if ! printf '%s\0' "${sources[@]}" |
  xargs -0 -n 4 -P "$jobs" "$tidy" -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>&1; then
  tidy_status=1
fi
# Everything but the counts of diagnostics in headers it was told to skip.
grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' "$log" || true
if grep -qE 'warning:|error:' "$log"; then
  tidy_status=1
fi
if [ "$tidy_status" -eq 0 ]; then
  echo "clang-tidy: ${#sources[@]} files clean"
else
  echo "lint: clang-tidy reported findings" >&2
  status=1
fi

echo "== layers"
# The references are read from the objects, so they are built first.
if cmake --build "$build" --target lodmake -j "$jobs" >"$log" 2>&1; then
  if ! python3 tools/include_graph/include_graph.py --check-layers \
    --objects "$build/compile_commands.json" lodmake/src; then
    status=1
  fi
else
  cat "$log"
  echo "lint: the objects of $build could not be built" >&2
  status=1
fi
exit "$status"
