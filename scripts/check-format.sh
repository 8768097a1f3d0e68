#!/usr/bin/env bash
# Checks that every C and C++ source of the project is formatted with the
# repository's .clang-format (clang-format 14); lists the files that are not.
#
#   scripts/check-format.sh
#
# Exits 0 when all are formatted, 1 when some are not (fix them with
# `clang-format-14 -i FILE...`), 2 when clang-format is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null; then
    format="$candidate"
    break
  fi
done
if [ -z "$format" ]; then
  echo "check-format: no clang-format-14 or clang-format (scripts/setup.sh installs it)" >&2
  exit 2
fi
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check-format: note: $("$format" --version) is not version 14; its output may differ" >&2
fi

mapfile -t files < <(find libutil lodmake system tools tests bench fuzz -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)

# One run over every file; each line that differs is reported as
# "FILE:LINE:COLUMN: error: code should be clang-formatted".
status=0
report="$("$format" --dry-run -Werror "${files[@]}" 2>&1)" || status=$?
mapfile -t unformatted < <(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)

if [ ${#unformatted[@]} -ne 0 ]; then
  echo "check-format: ${#unformatted[@]} of ${#files[@]} files differ from $format's formatting:"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "check-format: $format failed:" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
