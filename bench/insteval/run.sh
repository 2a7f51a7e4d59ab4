#!/usr/bin/env bash
# InstEval benchmark: lme4's 73,421 lecture ratings (exported with every
# factor as its integer code by export_insteval.R), fitted as
# y ~ service + (1|s) + (1|d) + (1|dept:service) by REML with the program
# (insteval.os) and with lme4 (lme4_fit.R), whole processes side by side.
#
#   bench/insteval/run.sh [repetitions]      (default 3, interleaved)
#
# Environment: OSTREL (the program; default: built in build-release),
# OSTREL_OPTIONS (default -Nw2), SKIP_LME4=1 to run the program only.
# lme4 runs with one BLAS thread.  Prints user CPU seconds and peak memory
# of each run.  Data and outputs go to bench/out/insteval/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
out="$root/bench/out/insteval"
reps=${1:-3}
options=${OSTREL_OPTIONS:--Nw2}
if [ -z "${OSTREL:-}" ]; then
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$root/build-release" ostrel >/dev/null
  OSTREL="$root/build-release/src/ostrel"
fi
OSTREL=$(realpath "$OSTREL")
mkdir -p "$out"
[ -s "$out/insteval.csv" ] || Rscript "$here/export_insteval.R" "$out/insteval.csv"
cp "$here/insteval.os" "$out/"
for ((i = 1; i <= reps; i++)); do
  (cd "$out" && /usr/bin/time -f "%e %M %U" -o time.ostrel "$OSTREL" $options insteval.os >screen.ostrel 2>&1) ||
    echo "ostrel failed: see $out/screen.ostrel"
  read -r o_sec o_kb o_user < <(tail -1 "$out/time.ostrel")
  echo "ostrel: user ${o_user} s (wall ${o_sec} s), $((o_kb / 1024)) MB"
  if [ "${SKIP_LME4:-0}" != 1 ]; then
    OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/time -f "%e %M %U" -o "$out/time.lme4" \
      Rscript "$here/lme4_fit.R" "$out/insteval.csv" >"$out/lme4.out"
    read -r l_sec l_kb l_user < <(tail -1 "$out/time.lme4")
    echo "lme4:   user ${l_user} s (wall ${l_sec} s), $((l_kb / 1024)) MB; $(cat "$out/lme4.out")"
  fi
done
grep -E "LogL=|IDV_V|SCA_V" "$out/insteval.osr" | tail -6
