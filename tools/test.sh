#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UBSan and runs them all; then
# builds the program in Release.  Both builds treat warnings as errors, and
# every source must be laid out as tools/format.sh lays it out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/packages.sh tests
bash tools/format.sh --check
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_WERROR=ON >/dev/null
ninja -C build-test
ctest --test-dir build-test --output-on-failure -j "$jobs"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_WERROR=ON >/dev/null
ninja -C build-release ostrel
