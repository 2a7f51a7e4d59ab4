#!/bin/sh
# GRM benchmark: forms the genomic relationship matrix of n genotypes x M
# markers from the packed store and inverts it (grm_speed, Release
# libraries of build-bench) beside numpy doing Z W Z' and its inverse on
# the same codes (numpy_grm.py), interleaved, REPEAT times (default 3),
# and prints the median and range of each step and the ratios.
#
#   bench/grm/run.sh [n:M ...]      (default: 5000:50000 10000:50000)
#
# numpy runs on one core (OPENBLAS_NUM_THREADS=1 and friends).  OPENBLAS_DIR
# names a folder holding OpenBLAS's libblas.so.3 and liblapack.so.3 (for
# instance a Debian libopenblas0-pthread package unpacked with dpkg -x)
# that numpy is to load instead of the system's BLAS; unset, numpy uses
# the BLAS it finds.  PYTHON names the interpreter that has numpy (default
# python3).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/bench/out/grm"
mkdir -p "$out"
repeat=${REPEAT:-3}
sizes=${*:-5000:50000 10000:50000}

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
ninja -C "$root/build-bench" -j2 ostrel_genetics >/dev/null
g++ -O2 -std=c++20 -ffp-contract=off -fno-strict-aliasing -I "$root/src" "$root/bench/grm/grm_speed.cpp" \
  -L "$root/build-bench/src" -lostrel_genetics -lostrel_shared -o "$out/grm_speed"

export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1
for size in $sizes; do
  n=${size%%:*}
  m=${size##*:}
  : >"$out/times_${n}_$m.txt"
  i=0
  while [ "$i" -lt "$repeat" ]; do
    echo "ostrel $("$out/grm_speed" "$n" "$m")" >>"$out/times_${n}_$m.txt"
    echo "numpy $(LD_LIBRARY_PATH=${OPENBLAS_DIR:-} "${PYTHON:-python3}" "$root/bench/grm/numpy_grm.py" "$n" "$m")" >>"$out/times_${n}_$m.txt"
    i=$((i + 1))
  done
  python3 - "$n" "$m" "$out/times_${n}_$m.txt" <<'PY'
import statistics, sys
n, m, times = sys.argv[1], sys.argv[2], sys.argv[3]
rows = {}
for line in open(times):
    w = line.split()
    tool = w[0]
    rec = {w[k]: w[k + 1] for k in range(1, len(w) - 1) if w[k] in ("form", "invert", "trace", "logdet", "peak")}
    rows.setdefault(tool, []).append(rec)
med = {}
for tool, recs in rows.items():
    for step in ("form", "invert"):
        v = [float(r[step]) for r in recs]
        med[tool, step] = statistics.median(v)
        print(f"n={n} M={m} {tool} {step}: median {med[tool, step]:.2f} s (range {min(v):.2f}-{max(v):.2f})")
    print(f"n={n} M={m} {tool} trace {recs[-1]['trace']} logdet {recs[-1]['logdet']}"
          + (f" peak {recs[-1]['peak']} MB" if "peak" in recs[-1] else ""))
for step in ("form", "invert"):
    print(f"n={n} M={m} ratio ostrel/numpy {step}: {med['ostrel', step] / med['numpy', step]:.2f}")
PY
done
