#!/usr/bin/env bash
# Fit benchmark: the whole process of fitting y ~ F + (1|A) + (1|B) by REML,
# ostrel beside R's lme4 on the same generated data (gen_crossed.py).
#
#   bench/fit/run.sh [records ...]     (default: 10000 100000 1000000)
#
# Environment:
#   OSTREL          the program to run (default: build it in build-bench)
#   OSTREL_OPTIONS  option word given before the job (default -w2)
#   SKIP_LME4       set to 1 to run the program only
#
# For each size it prints wall seconds, user CPU seconds and peak resident
# memory of both whole processes (GNU time), the variance components and the REML
# log-likelihood of each, and the time ratio.  Data and job outputs go to
# bench/out/fit/<records>/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
out="$root/bench/out/fit"
options=${OSTREL_OPTIONS:--w2}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)

if [ -z "${OSTREL:-}" ]; then
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" ostrel >/dev/null
  OSTREL="$build/src/ostrel"
fi
OSTREL=$(realpath "$OSTREL")  # the job runs from its own folder

for n in "${sizes[@]}"; do
  dir="$out/$n"
  mkdir -p "$dir"
  data="$dir/crossed.csv"
  [ -s "$data" ] || python3 "$here/gen_crossed.py" "$n" "$data"
  cat > "$dir/crossed.os" <<JOB
Crossed fit benchmark: y ~ F + (1|A) + (1|B)
 F !I 20
 A !I $((n / 50))
 B !I $((n / 200))
 y
crossed.csv !SKIP 1
y ~ mu F !r A B
residual units
JOB
  (cd "$dir" && /usr/bin/time -f "%e %M %U" -o time.ostrel "$OSTREL" $options crossed.os >screen.ostrel 2>&1) ||
    echo "ostrel failed at $n records: see $dir/screen.ostrel"
  read -r o_sec o_kb o_user < <(tail -1 "$dir/time.ostrel")
  echo "n=$n ostrel: ${o_sec} s (user ${o_user} s), $((o_kb / 1024)) MB"
  grep -E "LogL|A +|B +|Residual" "$dir/crossed.osr" 2>/dev/null | tail -6 || true
  if [ "${SKIP_LME4:-0}" != 1 ]; then
    /usr/bin/time -f "%e %M %U" -o "$dir/time.lme4" Rscript "$here/lme4_fit.R" "$data" > "$dir/lme4.out"
    read -r l_sec l_kb l_user < <(tail -1 "$dir/time.lme4")
    echo "n=$n lme4:   ${l_sec} s (user ${l_user} s), $((l_kb / 1024)) MB; $(cat "$dir/lme4.out")"
    echo "n=$n time ratio lme4/ostrel: $(python3 -c "print(round($l_sec / max($o_sec, 1e-3), 1))") wall, $(python3 -c "print(round($l_user / max($o_user, 1e-3), 1))") user"
  fi
done
