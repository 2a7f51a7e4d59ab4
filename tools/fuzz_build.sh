#!/usr/bin/env bash
# Builds one fuzz target (import_fuzz, matrix_fuzz) with clang, libFuzzer
# and the address and undefined-behaviour sanitizers, in a CMake build of
# its own (build-fuzz/cmake, option OSTREL_FUZZ) that links the project's
# static libraries, and prints the target's path.  Runs that start side by
# side build one after the other (a lock), so each finds the target whole.
# Usage: tools/fuzz_build.sh target
set -euo pipefail
cd "$(dirname "$0")/.."
target="$1"
dir=build-fuzz/cmake
mkdir -p "$dir"
(
  flock 9
  if [[ ! -f "$dir/build.ninja" ]]; then
    # -O1 keeps the runs fast; Debug keeps the workspace bounds checks.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF >&2
  fi
  nice ninja -C "$dir" -j "${FUZZ_JOBS:-3}" "$target" >&2
) 9>"build-fuzz/build.lock"
echo "$dir/$target"
