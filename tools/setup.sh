#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds ostrel in Release and
# runs the example job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/packages.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
ninja -C build ostrel
cd examples/dyestuff
status=0
../../build/src/ostrel dyestuff.os || status=$?
echo "ostrel ended with exit status $status (0 finished, 1 a run failed, 2 fatal stop); report: examples/dyestuff/dyestuff.osr"
