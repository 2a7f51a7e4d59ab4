#!/usr/bin/env bash
# Builds the fuzz target of the matrix-file readers (G-inverse and
# relationship-matrix files) with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs it on a copy of the seed corpus.
# Usage: tools/fuzz_matrix.sh [seconds]   (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out/matrix_corpus"
cp tests/genetics/matrix_corpus/* "$out/matrix_corpus/"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I src -I tests src/genetics/giv_read.cpp src/genetics/giv_check.cpp src/genetics/q7vsmisg.cpp \
  src/shared/linalg/q7vsmi.cpp src/shared/fio/*.cpp src/shared/unique_file.cpp tests/genetics/matrix_fuzz_target.cpp \
  -o "$out/matrix_fuzz"
"$out/matrix_fuzz" -max_total_time="${1:-600}" -timeout=10 -rss_limit_mb=2048 "$out/matrix_corpus"
