#!/usr/bin/env bash
# Runs the import fuzz target once per reader, each run seeded with that
# reader's files of the seed corpus, at most three runs at a time (niced).
# Usage: tools/fuzz_import_all.sh [seconds]   (default 600)
# Logs: build-fuzz/log-<patterns>.txt; the figures are their last lines.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
# Builds the target once before the runs start.
tools/fuzz_build.sh import_fuzz >/dev/null
printf '%s\n' 'xls* ole2* zip* gzip*' 'stream* biff*' 'qsh*' 'text* date*' 'stata*' 'systat*' 'wave*' \
  'lotus*' 'paradox*' 'mstat*' 'instat*' 'minitab*' 'statistica*' 'mapinfo*' 'qwb*' |
  xargs -P 3 -I{} sh -c "nice tools/fuzz_import.sh $seconds '{}' >/dev/null 2>&1 || echo 'run {} stopped with a finding'"
