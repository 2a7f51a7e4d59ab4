// Inbreeding coefficients of an ordered plain pedigree by ancestor tracing
// (Meuwissen & Luo): F(i) = sum over the ancestors j of i (i included) of
// L(i, j)^2 D(j), less one, where L is the unit lower factor of A = L D L'.
// The ancestors of each entry are visited once each, in decreasing entry
// numbers, taken from a small heap or, when many wait, a tree of bit masks.  Reads and
// writes no global block.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Integers of the waiting-ancestor area for n entries: a heap of 48 and a
// tree of bit masks (n/32 + 1 words and its upper levels).
constexpr int64_t inbreeding_int_words(int64_t n) { return 48 + n / 31 + 9; }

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
  // the waiting ancestors (inbreeding_int_words(n) integers).
  std::span<double> l;
  std::span<int32_t> waiting;
};

// Fills F and D.  Returns 0; kAinvWorkspace (inverse_rows.h) when a span
// is too small; kAinvOrderError when a parent does not precede its
// offspring or is negative.
int32_t inbreeding_meuwissen_luo(const InbreedingArgs& args);

}  // namespace ostrel
