#!/usr/bin/env bash
# Reading benchmark: times the program reading a job's data file against
# awk summing one column of the same file.
#
#   bench/run.sh [records ...]     (default: 100000 1000000 4000000)
#
# Environment:
#   OSTREL          the program to run (default: build it in build-bench)
#   OSTREL_OPTIONS  option word given before the job (default -w2: a 2000 MB
#                   workspace, so that no size needs a re-run in a larger one)
#   REPEAT          timed runs of each command; the best is reported (default 3)
#
# Data files and job outputs go to bench/out/<records>/ (kept between runs;
# a data file is written again only when its record count is wrong).
# Exit status: 0 when every run retained all records, reading grew about
# linearly and 10^6 records read within 20 times awk's time; 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out="$here/out"
repeat=${REPEAT:-3}
options=${OSTREL_OPTIONS:--w2}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 4000000)

if [ -z "${OSTREL:-}" ]; then
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" ostrel >/dev/null
  OSTREL="$build/src/ostrel"
fi
[ -x "$OSTREL" ] || { echo "no program at $OSTREL" >&2; exit 1; }
OSTREL=$(realpath "$OSTREL")  # the job runs from its own folder

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a) ? b : a }'; }

# Best wall-clock seconds of `repeat` runs of a command (its output dropped,
# its exit status ignored; the caller checks what it wrote).
best_time() {
  local best="" t0 t1
  for ((k = 0; k < repeat; ++k)); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || true
    t1=$(now)
    local t
    t=$(elapsed "$t0" "$t1")
    best=${best:-$t}
    best=$(smaller "$best" "$t")
  done
  echo "$best"
}

run_job() { (cd "$1" && "$OSTREL" $options read.os); }
# Best seconds until the reading summary appears (the later phases of the
# job are not part of the reading).
best_reading_time() {
  local best="" t
  for ((k = 0; k < repeat; ++k)); do
    t=$(python3 "$here/time_to_summary.py" "$1" "$OSTREL" $options read.os)
    [ "$t" = nan ] && { echo nan; return; }
    best=${best:-$t}
    best=$(smaller "$best" "$t")
  done
  echo "$best"
}
sum_column() { awk '{s+=$10} END {print s}' "$1"; }

rows=()
failed=0
for n in "${sizes[@]}"; do
  dir="$out/$n"
  mkdir -p "$dir"
  data="$dir/data.dat"
  if [ ! -f "$data" ] || [ "$(wc -l <"$data")" -ne "$n" ]; then
    echo "writing $n records ..." >&2
    python3 "$here/gen_data.py" "$n" "$data"
  fi
  rm -f "$dir"/read.*  # no report of an earlier run may pass the check
  cp "$here/read.os" "$dir/read.os"
  cat "$data" >/dev/null  # into the page cache before the first timed run

  echo "timing $n records ..." >&2
  awk_s=$(best_time sum_column "$data")
  ostrel_s=$(best_reading_time "$dir")
  # The run's exit status (1 while the later phases are not all built) and
  # its reading summary, from one more untimed, whole run.
  set +e
  run_job "$dir" >"$dir/screen.txt" 2>&1
  status=$?
  set -e
  if [ "$status" -ge 2 ]; then
    echo "run on $n records ended with status $status (see $dir/screen.txt)" >&2
    failed=1
  fi
  if grep -Eq "Summary of +$n +records retained of +$n +read" "$dir/read.osr" 2>/dev/null; then
    retained=yes
  else
    retained=NO
    failed=1
    echo "summary of $n records not found in $dir/read.osr:" >&2
    grep -E "Summary of|Fault:|Finished:" "$dir/read.osr" >&2 || true
  fi
  rows+=("$n $ostrel_s $awk_s $retained")
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); best of $repeat runs; options $options"
printf '%10s %12s %10s %8s %12s %9s\n' records "ostrel s" "awk s" ratio "s/10^6 rec" "all read"
verdict=$(printf '%s\n' "${rows[@]}" | awk -v failed="$failed" '
  {
    ratio = ($3 > 0) ? $2 / $3 : 0
    per = $2 / ($1 / 1e6)
    printf "%10d %12.3f %10.3f %8.1f %12.3f %9s\n", $1, $2, $3, ratio, per, $4
    if ($1 == 1000000) { r6 = ratio; have6 = 1 }
    if (per > maxper) maxper = per
    if (minper == "" || per < minper) minper = per
  }
  END {
    ok = (failed == 0)
    if (have6) {
      printf "10^6 records: %.1f x awk (target at most 20)\n", r6
      if (r6 > 20) ok = 0
    }
    # Linear growth: seconds per million records within a factor 1.5 over
    # the sizes (small files carry the fixed start-up cost, so the spread is
    # judged on the time per record, largest over smallest).
    if (NR > 1) {
      printf "seconds per 10^6 records: %.3f .. %.3f\n", minper, maxper
      if (maxper > 1.5 * minper) ok = 0
    }
    print ok ? "ok" : "not met"
  }')
echo "$verdict" | sed '$d'
echo "Targets: $(echo "$verdict" | tail -n 1)"
[ "$(echo "$verdict" | tail -n 1)" = ok ]
