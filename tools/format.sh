#!/usr/bin/env bash
# Formats every C++ source of the repository by .clang-format; with
# "--check" it changes nothing and fails when a file is not so formatted.
# One formatter version is used everywhere, since versions lay code out
# differently.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=clang-format-14
command -v "$fmt" >/dev/null || { echo "format.sh: $fmt is not installed (tools/packages.sh tests)" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  "$fmt" --dry-run --Werror "${files[@]}"
else
  "$fmt" -i "${files[@]}"
fi
