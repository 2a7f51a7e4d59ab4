#!/usr/bin/env bash
# Builds the import library's fuzz target with clang (libFuzzer, address
# and undefined-behaviour sanitizers) and runs it on a copy of the seed
# corpus: native sheet files, delimited text, Excel workbooks (compound
# files and plain BIFF2) and bare BIFF5/8 workbook streams.
# Usage: tools/fuzz_import.sh [seconds] [patterns]   (default 600 '*')
# `patterns` is a space-separated list of seed-file patterns, so that one
# run aims at one reader ('stata*', 'xls* ole2*'); each list gets its own
# working corpus and log under build-fuzz/.  The target is rebuilt only
# when a source is newer than it, through a temporary file and a rename,
# so that several runs can start from one build.  The last lines of the
# log hold the figures (runs, coverage, corpus size).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
seeds="${2:-*}"
tag="${seeds//[^A-Za-z0-9_]/}"
corpus="$out/corpus-${tag:-all}"
mkdir -p "$corpus"
for pattern in $seeds; do
  cp tests/import/corpus/$pattern "$corpus/"
done
target="$out/import_fuzz"
if [[ ! -x "$target" || -n "$(find src/import tests/import/fuzz_target.cpp tests/import/xls_builder.h -newer "$target" -print -quit)" ]]; then
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I src -I tests src/import/*.cpp tests/import/fuzz_target.cpp \
    -o "$target.$$"
  mv "$target.$$" "$target"
fi
# Crash, leak and timeout inputs go beside the corpus, named by the run.
mkdir -p "$out/artifacts-${tag:-all}"
"$target" -max_total_time="${1:-600}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts-${tag:-all}/" "$corpus" 2>&1 | tee "$out/log-${tag:-all}.txt"
