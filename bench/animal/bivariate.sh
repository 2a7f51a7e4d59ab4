#!/usr/bin/env bash
# Bivariate animal-model benchmark: the program fits two traits with an
# unstructured genetic covariance on the pedigree and an unstructured
# residual covariance, herd effects per trait, one record per animal of a
# generated pedigree with trait 2 missing in one record in ten:
#
#   y1 y2 ~ Trait Trait.herd !r us(Trait).nrm(animal)
#   residual id(units).us(Trait)
#
#   bench/animal/bivariate.sh [animals ...]     (default: 10000 100000)
#
# Environment:
#   OSTREL          the program to run (default: build it in build-bench)
#   OSTREL_OPTIONS  option word(s) before the job (default -Nw2)
#   REPEAT          program runs per size (default 1)
#   GENERATIONS     pedigree generations (default 8)
#   FIT_TIMEOUT     seconds a program run may take (default 3000)
#   OUT             the folder of the files (default bench/out/bivariate)
#
# Files go to bench/out/bivariate/<animals>/: the pedigree and data (kept
# between runs), the job bivariate.os and its outputs, fit_<r>.screen (each
# screen line stamped with wall and program CPU seconds, fit_timer.py),
# fit_<r>.time (GNU time: wall, user, system, peak KB) and perf_<r>.data (a
# perf profile with call graphs, PERF_FREQ samples a second, default 49).  Per run it prints
# the whole CPU seconds, the peak memory, the share of the samples spent in
# the multivariate data part (the forming of X'R^-1 X of the records, over
# all iterations) and the report's iteration lines.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
out=${OUT:-"$root/bench/out/bivariate"}
repeat=${REPEAT:-1}
generations=${GENERATIONS:-8}
fit_timeout=${FIT_TIMEOUT:-3000}
options=${OSTREL_OPTIONS:--Nw2}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
mkdir -p "$out"

if [ -z "${OSTREL:-}" ]; then
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
  ninja -C "$build" -j2 ostrel >/dev/null
  OSTREL="$build/src/ostrel"
fi
OSTREL=$(realpath "$OSTREL")  # the job runs from its own folder
g++ -O2 -std=c++20 "$here/gen_bivariate.cpp" -o "$out/gen_bivariate"

for n in "${sizes[@]}"; do
  dir="$out/$n"
  mkdir -p "$dir"
  [ -s "$dir/ped.txt" ] || python3 "$root/bench/pedigree/gen_pedigree.py" "$n" "$dir/ped.txt" "$generations"
  [ -s "$dir/data.csv" ] || "$out/gen_bivariate" "$dir/ped.txt" "$generations" "$dir/data.csv" >"$dir/gen.txt"
  herds=$(sed -n 's/.* herds \([0-9]*\) .*/\1/p' "$dir/gen.txt")
  cat >"$dir/bivariate.os" <<JOB
Bivariate animal model benchmark: $n animals, two traits, one record each
 animal !P
 herd !I $herds
 y1
 y2
ped.txt
data.csv !SKIP 1
y1 y2 ~ Trait Trait.herd !r us(Trait).nrm(animal)
residual id(units).us(Trait)
JOB
  for r in $(seq 1 "$repeat"); do
    # shellcheck disable=SC2086
    (cd "$dir" && timeout -k 60 "$fit_timeout" \
      perf record -q -F "${PERF_FREQ:-49}" --call-graph dwarf,8192 -o "perf_$r.data" -- python3 "$here/fit_timer.py" "fit_$r" "$OSTREL" $options bivariate.os) ||
      echo "n=$n run $r: the program stopped with status $? (see $dir/fit_$r.screen)"
    read -r wall user sys kb <"$dir/fit_$r.time"
    cpu=$(python3 -c "print(round($user + $sys, 2))")
    # The share of the samples under the multivariate data part (children
    # included), and so its CPU seconds.
    share=$(perf report -q -i "$dir/perf_$r.data" --children --stdio -g none --comm "$(basename "$OSTREL")" 2>/dev/null |
      awk '/data_part::multivariate/ && !done { sub("%", "", $1); print $1; done = 1 }' || true)
    share=${share:-0}
    echo "n=$n run $r: wall $wall s, CPU $cpu s, peak $((kb / 1024)) MB;" \
      "multivariate data part $share % of the samples, about $(python3 -c "print(round($cpu * $share / 100, 2))") s;" \
      "$(grep -c ' LogL=' "$dir/bivariate.osr") iterations"
    grep -E "Forming|LogL=|effects fitted|Converged" "$dir/bivariate.osr" | sed 's/^/  /'
  done
done
