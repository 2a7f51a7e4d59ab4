#!/bin/sh
# Pedigree inverse benchmark: builds A^-1 with inbreeding of generated
# pedigrees (ainv_speed, Release libraries of build-bench) beside awk reading
# the same file, interleaved, REPEAT times (default 5), and prints per size
# the median and range of the wall time and the peak memory of each whole
# process (GNU time), the routine's own times of the last run, and the
# median of REPEAT runs that compute the inbreeding alone.
#
#   bench/pedigree/run.sh [animals ...]      (default: 100000 1000000)
#
# Environment: REPEAT, GENERATIONS (default 8), METHOD (default 3).
# Files go to bench/out/pedigree/ (kept between runs).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/bench/out/pedigree"
mkdir -p "$out"
repeat=${REPEAT:-5}
generations=${GENERATIONS:-8}
method=${METHOD:-3}
sizes=${*:-100000 1000000}

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
ninja -C "$root/build-bench" -j2 ostrel_genetics >/dev/null
g++ -O2 -std=c++20 -I "$root/src" "$root/bench/pedigree/ainv_speed.cpp" -L "$root/build-bench/src" \
  -lostrel_genetics -lostrel_data -lostrel_language -lostrel_shared -o "$out/ainv_speed"

for n in $sizes; do
  file="$out/ped_${n}_g${generations}.txt"
  [ -f "$file" ] || python3 "$root/bench/pedigree/gen_pedigree.py" "$n" "$file" "$generations"
  : >"$out/times_$n.txt"
  i=0
  while [ "$i" -lt "$repeat" ]; do
    /usr/bin/time -f "ostrel %e %M" -a -o "$out/times_$n.txt" "$out/ainv_speed" "$file" "$method" 1 >"$out/last_$n.txt"
    /usr/bin/time -f "awk %e %M" -a -o "$out/times_$n.txt" awk '{ s += $2 + $3 } END { print NR, s }' "$file" >/dev/null
    i=$((i + 1))
  done
  python3 - "$n" "$out/times_$n.txt" "$out/last_$n.txt" <<'PY'
import statistics, sys
n, times, last = sys.argv[1], sys.argv[2], sys.argv[3]
rows = {}
for line in open(times):
    tool, sec, kb = line.split()
    rows.setdefault(tool, []).append((float(sec), int(kb)))
med = {t: statistics.median(s for s, _ in v) for t, v in rows.items()}
for tool in ("ostrel", "awk"):
    v = rows[tool]
    print(f"{n} {tool}: median {med[tool]:.2f} s (range {min(s for s, _ in v):.2f}-{max(s for s, _ in v):.2f}), "
          f"peak {max(k for _, k in v) / 1024:.0f} MB")
print(f"{n} ratio ostrel/awk: {med['ostrel'] / med['awk']:.2f}")
print(open(last).read().strip())
PY
  i=0
  while [ "$i" -lt "$repeat" ]; do
    "$out/ainv_speed" "$file" "$method" 1 f
    i=$((i + 1))
  done | python3 -c '
import statistics, sys
lines = sys.stdin.read().split("\n")
t = [float(l.split()[9]) for l in lines if l]
print(f"{sys.argv[1]} inbreeding alone: median {statistics.median(t):.3f} s (range {min(t):.3f}-{max(t):.3f})")
' "$n"
done
