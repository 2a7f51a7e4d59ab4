#!/usr/bin/env bash
# Builds the fuzz target of the matrix-file readers (G-inverse and
# relationship-matrix files) with clang (libFuzzer, address and
# undefined-behaviour sanitizers; tools/fuzz_build.sh) and runs it on a
# copy of the seed corpus.
# Usage: tools/fuzz_matrix.sh [seconds]   (default 600)
# Crash, leak and timeout inputs go to build-fuzz/artifacts-matrix/, the
# log to build-fuzz/log-matrix.txt (its last lines hold the figures).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out/matrix_corpus" "$out/artifacts-matrix"
cp tests/genetics/matrix_corpus/* "$out/matrix_corpus/"
target="$(tools/fuzz_build.sh matrix_fuzz)"
"$target" -max_total_time="${1:-600}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts-matrix/" "$out/matrix_corpus" 2>&1 | tee "$out/log-matrix.txt"
