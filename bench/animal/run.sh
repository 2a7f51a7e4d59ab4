#!/usr/bin/env bash
# Animal-model whole-fit benchmark: the program fits "y ~ mu herd !r
# nrm(animal)", "residual units" to one record per animal of a generated
# pedigree, beside CHOLMOD's analyse (AMD) and factorisation (simplicial and
# supernodal, one thread) of the same coefficient matrix at the program's
# final variance ratio, interleaved, and an independent REML of the same data
# with R's Matrix package.
#
#   bench/animal/run.sh [animals ...]     (default: 10000 100000 1000000)
#
# Environment:
#   OSTREL          the program to run (default: build it in build-bench)
#   OSTREL_OPTIONS  option word(s) before the job (default -w2, -w4 from 10^6 animals)
#   REPEAT          program runs per size, each followed by a CHOLMOD run (default 3)
#   GENERATIONS     pedigree generations (default 8)
#   FIT_TIMEOUT     seconds a program run may take (default 1500)
#   REML_MAX        largest size given to reml_reference.R (default 100000; 0 skips it)
#   FALLBACK_LAMBDA the ratio CHOLMOD works at when the fit did not converge
#                   (default 7/3, the generator's sigma_e^2 / sigma_a^2)
#
# Files go to bench/out/animal/<animals>/: the pedigree and data (kept
# between runs), the job animal.os and its outputs, fit_<r>.screen (each
# screen line stamped with wall and program CPU seconds, fit_timer.py),
# fit_<r>.time (GNU time), cholmod_<r>.txt, reml.txt.  The summary per size
# (summary.py) gives the medians and ranges, the iterations and the CPU
# seconds of each, the estimates of the three sides and the ratios.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
out="$root/bench/out/animal"
repeat=${REPEAT:-3}
generations=${GENERATIONS:-8}
fit_timeout=${FIT_TIMEOUT:-1500}
reml_max=${REML_MAX:-100000}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
mkdir -p "$out"

if [ -z "${OSTREL:-}" ]; then
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
  ninja -C "$build" -j4 ostrel >/dev/null
  OSTREL="$build/src/ostrel"
fi
OSTREL=$(realpath "$OSTREL")  # the job runs from its own folder
g++ -O2 -std=c++20 "$here/gen_animal.cpp" -o "$out/gen_animal"
g++ -O2 -std=c++20 -I/usr/include/suitesparse "$here/animal_cholmod.cpp" -lcholmod -o "$out/animal_cholmod"

for n in "${sizes[@]}"; do
  dir="$out/$n"
  mkdir -p "$dir"
  [ -s "$dir/ped.txt" ] || python3 "$root/bench/pedigree/gen_pedigree.py" "$n" "$dir/ped.txt" "$generations"
  [ -s "$dir/data.csv" ] || "$out/gen_animal" "$dir/ped.txt" "$generations" "$dir/data.csv" >"$dir/gen.txt"
  herds=$(sed -n 's/.* herds \([0-9]*\) .*/\1/p' "$dir/gen.txt")
  cat >"$dir/animal.os" <<JOB
Animal model benchmark: $n animals, one record each
 animal !P
 herd !I $herds
 y
ped.txt
data.csv !SKIP 1
y ~ mu herd !r nrm(animal)
residual units
JOB
  options=${OSTREL_OPTIONS:-$([ "$n" -ge 1000000 ] && echo -w4 || echo -w2)}
  rm -f "$dir"/fit_*.screen "$dir"/fit_*.time "$dir"/cholmod_*.txt
  for r in $(seq 1 "$repeat"); do
    # shellcheck disable=SC2086
    (cd "$dir" && timeout -k 60 "$fit_timeout" python3 "$here/fit_timer.py" "fit_$r" "$OSTREL" $options animal.os) ||
      echo "n=$n run $r: the program stopped with status $? (see $dir/fit_$r.screen)"
    lambda=$(python3 "$here/summary.py" lambda "$dir" "$r") || lambda=""
    if [ -z "$lambda" ]; then
      # No converged fit: CHOLMOD still runs, at the simulated ratio 7/3.
      lambda=${FALLBACK_LAMBDA:-2.3333333333}
      echo "n=$n run $r: no converged fit; CHOLMOD runs at lambda $lambda"
    fi
    if [ -n "$lambda" ]; then
      /usr/bin/time -f "%e %U %S %M" -o "$dir/cholmod_$r.time" \
        env OMP_WAIT_POLICY=passive OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 \
        "$out/animal_cholmod" "$dir/ped.txt" "$dir/data.csv" "$generations" "$lambda" 1 >"$dir/cholmod_$r.txt"
    fi
  done
  if [ "$n" -le "$reml_max" ]; then
    /usr/bin/time -f "%e %U %S %M" -o "$dir/reml.time" \
      Rscript "$here/reml_reference.R" "$dir/ped.txt" "$dir/data.csv" >"$dir/reml.txt" 2>"$dir/reml.err" ||
      echo "n=$n: reml_reference.R failed (see $dir/reml.err)"
  fi
  python3 "$here/summary.py" table "$dir" "$repeat"
done
