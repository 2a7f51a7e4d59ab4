// Inbreeding coefficients of an ordered plain pedigree by ancestor tracing
// (Meuwissen & Luo): F(i) = sum over the ancestors j of i (i included) of
// L(i, j)^2 D(j), less one, where L is the unit lower factor of A = L D L'.
// The ancestors of each entry are visited once each through a linked list
// kept in decreasing entry numbers.  Reads and writes no global block.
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
  // Work, 1-based: the tracing values L (n + 1 doubles) and the ancestor
  // links (n + 1 integers); both are left cleared.
  std::span<double> l;
  std::span<int32_t> links;
};

// Fills F and D.  Returns 0; kAinvWorkspace (inverse_rows.h) when a span
// is too small; kAinvOrderError when a parent does not precede its
// offspring or is negative.
int32_t inbreeding_meuwissen_luo(const InbreedingArgs& args);

}  // namespace ostrel
