#!/usr/bin/env bash
# Builds the import library's fuzz target with clang (libFuzzer, address
# and undefined-behaviour sanitizers) and runs it on a copy of the seed
# corpus: native sheet files, delimited text, Excel workbooks (compound
# files and plain BIFF2) and bare BIFF5/8 workbook streams.  Usage: tools/fuzz_import.sh [seconds]   (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
seeds="${2:-*}"
corpus="$out/corpus-${seeds//[^A-Za-z0-9_]/}"
mkdir -p "$corpus"
cp tests/import/corpus/$seeds "$corpus/"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I src -I tests src/import/*.cpp tests/import/fuzz_target.cpp \
  -o "$out/import_fuzz"
"$out/import_fuzz" -max_total_time="${1:-600}" -timeout=10 -rss_limit_mb=2048 "$corpus"
