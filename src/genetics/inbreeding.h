// Inbreeding coefficients of an ordered plain pedigree by ancestor tracing
// (Meuwissen & Luo): F(i) = sum over the ancestors j of i (i included) of
// L(i, j)^2 D(j), less one, where L is the unit lower factor of A = L D L'.
// The ancestors of each entry are visited once each, in decreasing entry
// numbers, taken from a bit tree of the entries waiting to be traced.  Reads and
// writes no global block.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

struct InbreedingArgs {
  // In, 1-based pairs as in AinverseArgs; parents must precede offspring.
  std::span<const int32_t> parents;
  int32_t n = 0;
  // Out, indexed 0..n: F(k); F(0) = -1 stands for an unknown parent.
  std::span<double> f;
  // Out, 1-based: D(k), the Mendelian-sampling variance (bounded below by
  // 5e-6).
  std::span<double> d;
  // Work: the tracing values L (1-based, n + 1 doubles, left cleared) and
  // the bit tree of waiting ancestors (n + 1 integers hold it).
  std::span<double> l;
  std::span<int32_t> waiting;
};

// Fills F and D.  Returns 0; kAinvWorkspace (inverse_rows.h) when a span
// is too small; kAinvOrderError when a parent does not precede its
// offspring or is negative.
int32_t inbreeding_meuwissen_luo(const InbreedingArgs& args);

}  // namespace ostrel
