// The fill of a minimum-degree ordering (CHOLMOD's analysis with AMD) for
// the generated equation patterns the orderer's tests use, as the
// reference those tests compare against.  Not part of the build:
//
//   g++ -O2 -I/usr/include/suitesparse -I tests bench/amd_fill.cpp -lamd -lcholmod -o amd_fill
//   ./amd_fill
//
// For each pattern it prints the sparse equations, their off-diagonal
// entries, and the off-diagonal entries and fill-in of the Cholesky factor
// of the sparse equations under AMD (the dense equations are absorbed last
// by the program and take no part); then the fill-in of the equations' own
// order (the highest equation eliminated first, as absorption does with
// an unordered model), for checking the tests' own symbolic count.
// `./amd_fill scale` adds larger pedigree patterns with AMD's time.
#include <cholmod.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cholmod_pattern.h"
#include "support/mme_patterns.h"

namespace {

using ostrel::mme_patterns::Pattern;

struct Figures {
  long sparse = 0;
  long entries = 0;
  long factor = 0;
  long fill = 0;
};

// AMD, or with `own_order` the given order from the highest equation down.
Figures amd_fill(const Pattern& p, cholmod_common* cc, bool own_order = false) {
  const int n = p.neq - p.ndense;
  long offdiag = 0;
  cholmod_sparse* a = bench::sparse_part(p, cc, offdiag);
  std::vector<int> reversed(static_cast<std::size_t>(n));
  for (int q = 0; q < n; ++q) reversed[static_cast<std::size_t>(q)] = n - 1 - q;
  cc->nmethods = 1;
  cc->method[0].ordering = own_order ? CHOLMOD_GIVEN : CHOLMOD_AMD;
  cholmod_factor* l = own_order ? cholmod_analyze_p(a, reversed.data(), nullptr, 0, cc) : cholmod_analyze(a, cc);
  Figures f;
  f.sparse = n;
  f.entries = offdiag;
  f.factor = static_cast<long>(cc->lnz) - n;
  f.fill = f.factor - offdiag;
  cholmod_free_factor(&l, cc);
  cholmod_free_sparse(&a, cc);
  return f;
}

void print(const std::string& name, const Pattern& p, cholmod_common* cc) {
  const Figures f = amd_fill(p, cc);
  const Figures own = amd_fill(p, cc, true);
  std::printf("%-38s sparse %6ld entries %7ld AMD factor %9ld AMD fill %9ld own-order fill %9ld\n", name.c_str(),
              f.sparse, f.entries, f.factor, f.fill, own.fill);
}

}  // namespace

int main(int argc, char** argv) {
  namespace mp = ostrel::mme_patterns;
  cholmod_common common;
  cholmod_start(&common);
  common.postorder = 1;
  print("pedigree_pattern(3000, 120, 11)", mp::pedigree_pattern(3000, 120, 11), &common);
  print("two_way_pattern(1500, 800, 5000, 13)", mp::two_way_pattern(1500, 800, 5000, 13), &common);
  print("crossed_pattern(30, 4, 400, 15, 15)", mp::crossed_pattern(30, 4, 400, 15, 15), &common);
  if (argc > 1 && std::string(argv[1]) == "scale") {
    for (int n : {10000, 30000, 100000, 300000}) {
      const auto t0 = std::chrono::steady_clock::now();
      const Pattern p = mp::pedigree_pattern(n, 400, 11);
      const auto t1 = std::chrono::steady_clock::now();
      const Figures f = amd_fill(p, &common);
      const auto t2 = std::chrono::steady_clock::now();
      std::printf("pedigree_pattern(%d, 400, 11) sparse %ld AMD fill %ld  AMD analyse %.1f ms (pattern %.1f ms)\n", n,
                  f.sparse, f.fill, std::chrono::duration<double, std::milli>(t2 - t1).count(),
                  std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  cholmod_finish(&common);
  return 0;
}
