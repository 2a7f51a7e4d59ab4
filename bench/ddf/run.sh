#!/usr/bin/env bash
# Denominator-df benchmark: Kenward-Roger DenDF of a generated split plot
# (gen_splitplot.py), ostrel with algebraic derivatives ("!DDF") against the
# same fit without DenDF ("!DDF -1"), and R's pbkrtest (KRmodcomp) where it
# finishes.
#
#   bench/ddf/run.sh [records ...]     (default: 1000 10000 50000)
#
# Environment:
#   OSTREL          the program to run (default: build it in build-bench)
#   REPEAT          repetitions of each ostrel run, interleaved (default 3)
#   PBKRTEST_MAX    largest size given to pbkrtest (default 10000)
#
# For each size it prints the median wall seconds (and range) and peak
# resident memory of both ostrel runs, their difference (the DenDF's own
# cost), the DenDF of A.S from the details file, and pbkrtest's fit and KR
# times.  Data and job outputs go to bench/out/ddf/<records>/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
out="$root/bench/out/ddf"
repeat=${REPEAT:-3}
pbkrtest_max=${PBKRTEST_MAX:-10000}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 50000)

if [ -z "${OSTREL:-}" ]; then
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" -j2 ostrel >/dev/null
  OSTREL="$build/src/ostrel"
fi
OSTREL=$(realpath "$OSTREL")

median() { python3 -c "import sys, statistics; v = [float(x) for x in sys.argv[1:]]; print('%.2f (%.2f-%.2f)' % (statistics.median(v), min(v), max(v)))" "$@"; }

for n in "${sizes[@]}"; do
  dir="$out/$n"
  mkdir -p "$dir"
  data="$dir/splitplot.csv"
  [ -s "$data" ] || python3 "$here/gen_splitplot.py" "$n" "$data"
  for ddf in "!DDF" "!DDF -1"; do
    name=$([ "$ddf" = "!DDF" ] && echo with || echo without)
    cat > "$dir/$name.os" <<JOB
Denominator-df benchmark: split plot of $n records
 block !I $((n / 200))
 A !I 4
 S !I 5
 y
splitplot.csv !SKIP 1 $ddf
y ~ mu A S A.S !r block block.A
residual units
JOB
  done
  declare -a t_with=() t_without=()
  for ((k = 1; k <= repeat; k++)); do
    for name in with without; do
      (cd "$dir" && /usr/bin/time -f "%e %M" -o "time.$name" "$OSTREL" -w2 "$name.os" >"screen.$name" 2>&1) ||
        echo "ostrel failed ($name) at $n records: see $dir/screen.$name"
      read -r sec kb < <(tail -1 "$dir/time.$name")
      if [ "$name" = with ]; then t_with+=("$sec"); m_with=$kb; else t_without+=("$sec"); m_without=$kb; fi
    done
  done
  dendf=$(awk '/^ A.S /{print $NF}' "$dir/with.aov" 2>/dev/null | tail -1)
  echo "n=$n ostrel with DenDF:    $(median "${t_with[@]}") s, $((m_with / 1024)) MB; A.S DenDF ${dendf:-none}"
  echo "n=$n ostrel without DenDF: $(median "${t_without[@]}") s, $((m_without / 1024)) MB"
  if [ "$n" -le "$pbkrtest_max" ]; then
    /usr/bin/time -f "%e %M" -o "$dir/time.pbkrtest" Rscript "$here/pbkrtest_time.R" "$data" >"$dir/pbkrtest.out" 2>&1 ||
      echo "pbkrtest failed at $n records: see $dir/pbkrtest.out"
    read -r sec kb < <(tail -1 "$dir/time.pbkrtest")
    echo "n=$n pbkrtest: $(cat "$dir/pbkrtest.out"); whole process ${sec} s, $((kb / 1024)) MB"
  fi
done
