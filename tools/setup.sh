#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds ostrel in Release and
# runs the example job.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v xmllint >/dev/null || need+=(libxml2-utils)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q "${need[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
ninja -C build ostrel
cd examples/dyestuff
status=0
../../build/src/ostrel dyestuff.os || status=$?
echo "ostrel ended with exit status $status (0 finished, 1 a run failed, 2 fatal stop); report: examples/dyestuff/dyestuff.osr"
