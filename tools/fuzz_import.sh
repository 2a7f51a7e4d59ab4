#!/usr/bin/env bash
# Builds the import library's fuzz target with clang (libFuzzer, address
# and undefined-behaviour sanitizers; tools/fuzz_build.sh) and runs it on
# a copy of the seed corpus: native sheet files, delimited text, Excel
# workbooks (compound files and plain BIFF2) and bare BIFF5/8 workbook
# streams.
# Usage: tools/fuzz_import.sh [seconds] [patterns]   (default 600 '*')
# `patterns` is a space-separated list of seed-file patterns, so that one
# run aims at one reader ('stata*', 'xls* ole2*'); each list gets its own
# working corpus and log under build-fuzz/.  Runs that start side by side
# share one build of the target.  The last lines of the log hold the
# figures (runs, coverage, corpus size).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
seeds="${2:-*}"
tag="${seeds//[^A-Za-z0-9_]/}"
corpus="$out/corpus-${tag:-all}"
mkdir -p "$corpus"
# Split the list without expanding its patterns here (in the top folder).
read -r -a patterns <<<"$seeds"
for pattern in "${patterns[@]}"; do
  cp tests/import/corpus/$pattern "$corpus/"
done
target="$(tools/fuzz_build.sh import_fuzz)"
# Crash, leak and timeout inputs go beside the corpus, named by the run.
mkdir -p "$out/artifacts-${tag:-all}"
"$target" -max_total_time="${1:-600}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts-${tag:-all}/" "$corpus" 2>&1 | tee "$out/log-${tag:-all}.txt"
