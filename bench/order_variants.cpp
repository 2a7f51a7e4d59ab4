// Fill and time of every ordering code beside the default orderer and
// CHOLMOD's AMD analysis, on the benchmark patterns, interleaved in one
// run.  Not part of the build; from the top of the tree, after a Release
// build of the libraries (build-rel or build-bench):
//
//   g++ -O2 -std=c++20 -I src -I tests -I/usr/include/suitesparse bench/order_variants.cpp
//     -L build-rel/src -lostrel_mme -lostrel_varstruct -lostrel_model -lostrel_data -lostrel_language
//     -lostrel_shared -lcholmod -o order_variants      (one command)
//   ./order_variants [repetitions]
//
// Each line: the code as the job gives it, the median time and its range
// over the repetitions, the fill-in among the sparse equations (the tests'
// symbolic elimination) and its ratio to AMD's.  List space: 40 times the
// store's nodes, as in order_speed.cpp.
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

struct Code {
  int job_code;
  void (*orderer)(ostrel::OrderingArgs&);
  int seen;
};

void compare(const std::string& name, const Pattern& p, int reps, cholmod_common* cc) {
  const std::vector<Code> codes = {{3, ostrel::q7veorb, 3}, {1, ostrel::q7veorb, 1}, {4, ostrel::q7veora, 2},
                                   {5, ostrel::q7veora, 3}, {6, ostrel::q7veora, 4}, {11, ostrel::q7veor, 1},
                                   {12, ostrel::q7veor, 2}, {13, ostrel::q7veor, 3}, {14, ostrel::q7veor, 4},
                                   {15, ostrel::q7veor, 5}, {16, ostrel::q7veor, 6}};
  std::vector<std::vector<double>> times(codes.size());
  std::vector<long> fills(codes.size(), 0);
  std::vector<double> amd_times;
  long amd_fill = 0;
  for (int r = 0; r < reps; ++r) {
    for (std::size_t k = 0; k < codes.size(); ++k) {
      ostrel::testing_support::OrderingCase c(p, 40.0);
      c.orderer = codes[k].orderer;
      const auto t0 = Clock::now();
      c.run(codes[k].seen);
      times[k].push_back(ms_since(t0));
      if (r == 0)
        fills[k] =
            c.error != 0 ? -1 : static_cast<long>(ostrel::testing_support::symbolic_fill(p, c.equation_at()).fill);
    }
    long offdiag = 0;
    cholmod_sparse* a = bench::sparse_part(p, cc, offdiag);
    const auto t0 = Clock::now();
    cholmod_factor* l = cholmod_analyze(a, cc);
    amd_times.push_back(ms_since(t0));
    amd_fill = static_cast<long>(cc->lnz) - (p.neq - p.ndense) - offdiag;
    cholmod_free_factor(&l, cc);
    cholmod_free_sparse(&a, cc);
  }
  std::sort(amd_times.begin(), amd_times.end());
  std::printf("%s, %d sparse equations: AMD %.1f ms, fill %ld\n", name.c_str(), p.neq - p.ndense,
              amd_times[amd_times.size() / 2], amd_fill);
  for (std::size_t k = 0; k < codes.size(); ++k) {
    std::vector<double>& t = times[k];
    std::sort(t.begin(), t.end());
    std::printf("  !EQO %2d  %9.1f ms [%.1f-%.1f]  fill %10ld  %.2f x AMD\n", codes[k].job_code, t[t.size() / 2],
                t.front(), t.back(), fills[k], static_cast<double>(fills[k]) / static_cast<double>(amd_fill));
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace mp = ostrel::mme_patterns;
  const int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  cholmod_common common;
  bench::start_amd(&common);
  compare("pedigree_pattern(3000, 120, 11)", mp::pedigree_pattern(3000, 120, 11), reps, &common);
  compare("two_way_pattern(1500, 800, 5000, 13)", mp::two_way_pattern(1500, 800, 5000, 13), reps, &common);
  compare("crossed_pattern(30, 4, 400, 15, 15)", mp::crossed_pattern(30, 4, 400, 15, 15), reps, &common);
  compare("pedigree_pattern(10000, 400, 11)", mp::pedigree_pattern(10000, 400, 11), reps, &common);
  cholmod_finish(&common);
  return 0;
}
