// Time and fill of the default orderer (q7veorb) side by side with
// CHOLMOD's AMD analysis on the generated equation patterns, interleaved
// in one run.  Not part of the build; from the top of the tree:
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF && ninja -C build-bench ostrel_mme
//   g++ -O2 -std=c++20 -I src -I tests -I/usr/include/suitesparse bench/order_speed.cpp
//     -L build-bench/src -lostrel_mme -lostrel_varstruct -lostrel_model -lostrel_data -lostrel_language
//     -lostrel_shared -lcholmod -lcamd -lsuitesparseconfig -o order_speed      (one command)
//   ./order_speed [repetitions] [largest number of animals]
//
// For each pattern: the median and range of the times over the
// repetitions, the fill-in of both orders among the sparse equations and
// the list nodes the orderer used.  The orderer gets list space for 40
// times the store's nodes, so that it never stops for want of room.  The
// pedigree patterns run up to the largest number of animals given
// (default 10^6), with one repetition above 10^5.  A third argument gives
// the ordering code (default 3; code 1 runs the selection by passes and
// sweeps).
#include <cholmod.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cholmod_pattern.h"
#include "support/order_fixture.h"

namespace {

using ostrel::mme_patterns::Pattern;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// AMD on the sparse equations: (milliseconds, fill-in).
std::pair<double, long> amd_run(const Pattern& p, cholmod_common* cc) {
  const int n = p.neq - p.ndense;
  long offdiag = 0;
  cholmod_sparse* a = bench::sparse_part(p, cc, offdiag);
  const auto t0 = Clock::now();
  cholmod_factor* l = cholmod_analyze(a, cc);
  const double ms = ms_since(t0);
  const long fill = static_cast<long>(cc->lnz) - n - offdiag;
  cholmod_free_factor(&l, cc);
  cholmod_free_sparse(&a, cc);
  return {ms, fill};
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

int g_code = 3;

void compare(const std::string& name, const Pattern& p, int reps, cholmod_common* cc) {
  std::vector<double> ours, amd;
  long amd_fill = 0;
  long our_fill = 0;
  int32_t nodes = 0;
  int32_t error = 0;
  for (int r = 0; r < reps; ++r) {
    ostrel::testing_support::OrderingCase c(p, 40.0);
    const auto t0 = Clock::now();
    c.run(g_code);
    ours.push_back(ms_since(t0));
    error = c.error;
    nodes = c.nodes_in_use;
    if (r == 0) our_fill = static_cast<long>(ostrel::testing_support::symbolic_fill(p, c.equation_at()).fill);
    const auto [ms, fill] = amd_run(p, cc);
    amd.push_back(ms);
    amd_fill = fill;
  }
  const Spread o = spread(ours), a = spread(amd);
  std::printf(
      "%-34s sparse %7d  q7veorb %9.1f ms [%.1f-%.1f]  AMD %7.1f ms [%.1f-%.1f]  time ratio %6.1f  "
      "fill %10ld vs %10ld (%.2f)  list nodes %d  error %d\n",
      name.c_str(), p.neq - p.ndense, o.median, o.low, o.high, a.median, a.low, a.high, o.median / a.median, our_fill,
      amd_fill, static_cast<double>(our_fill) / static_cast<double>(amd_fill), nodes, error);
}

}  // namespace

int main(int argc, char** argv) {
  namespace mp = ostrel::mme_patterns;
  const int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  const int largest = argc > 2 ? std::atoi(argv[2]) : 1000000;
  if (argc > 3) g_code = std::atoi(argv[3]);
  cholmod_common common;
  bench::start_amd(&common);
  compare("pedigree_pattern(3000, 120, 11)", mp::pedigree_pattern(3000, 120, 11), reps, &common);
  compare("two_way_pattern(1500, 800, 5000, 13)", mp::two_way_pattern(1500, 800, 5000, 13), reps, &common);
  compare("crossed_pattern(30, 4, 400, 15, 15)", mp::crossed_pattern(30, 4, 400, 15, 15), reps, &common);
  compare("crossed_pattern(60, 4, 4000, 15, 15)", mp::crossed_pattern(60, 4, 4000, 15, 15), reps, &common);
  for (int n : {10000, 30000, 100000, 1000000}) {
    if (n > largest) break;
    compare("pedigree_pattern(" + std::to_string(n) + ", 400, 11)", mp::pedigree_pattern(n, 400, 11),
            n > 100000 ? 1 : reps, &common);
  }
  cholmod_finish(&common);
  return 0;
}
