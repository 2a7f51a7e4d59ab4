// The inverse of the additive relationship matrix A of an ordered pedigree,
// with the inbreeding coefficient of every entry and log |A|.
//
// Entries are numbered 1..n in pedigree order; a known parent is an earlier
// entry.  The builders add the contributions of every entry to the inverse
// row store (inverse_rows.h); the caller then packs it with q7vaip.
//
// Method codes (as the pedigree line sets them):
//   1     q7vain: inbreeding by column-wise expansion of the Cholesky
//         factor of A over each entry's descendants (Henderson/Quaas).
//         Cost grows with the spread of descendants: for small pedigrees.
//   0,2,3 inbreeding by tracing each entry's ancestors in decreasing entry
//         order (Meuwissen & Luo), and the rows of
//         the store laid out before the values are added: near linear, the
//         default for large pedigrees.
//   4     the same tracing route for a plain pedigree.
// Every code gives the same inverse, inbreeding and log-determinant.
//
// None of these routines reads or writes a global block; the order-error
// lines go to the channel given.
#pragma once
#include <cstdint>
#include <span>

#include "genetics/inbreeding.h"
#include "genetics/inverse_rows.h"
#include "genetics/inverse_rows_layout.h"

namespace ostrel {

// Nodes the store needs for n entries at most: n row heads plus the
// elements (i, s), (i, d) and (s, d) of every entry.
constexpr int64_t ainverse_node_capacity(int64_t n) { return 4 * n; }

// Work area sizes of ainverse for n entries (elements of each span,
// counting the unused [0]).
constexpr int64_t ainverse_real_words(int64_t n) { return 3 * n + 3; }
constexpr int64_t ainverse_int_words(int64_t n) {
  return laid_out_int_words(n) > inbreeding_int_words(n) ? laid_out_int_words(n) : inbreeding_int_words(n);
}

struct AinverseArgs {
  // In, 1-based pairs: first parent of entry k at [2k-1], second parent at
  // [2k], k = 1..n; 0 an unknown parent; parents precede offspring.
  std::span<const int32_t> parents;
  int32_t n = 0;       // number of entries
  int32_t method = 3;  // method code (above); others give kAinvUnknownMethod
  // Channel of the " PROGENY PRECEDES PARENT!" lines (0 or below: none).
  int32_t channel = 0;
  // Out: the store holds rows 1..n of the inverse; store.counter = nodes
  // in use.  The caller sets nodes, values and capacity.
  InverseRowStore* store = nullptr;
  // Out, 1-based [k], k = 1..n: 1 + F(k), the diagonal of A.
  std::span<double> one_plus_f;
  // Work areas: ainverse_real_words(n) doubles and ainverse_int_words(n)
  // 4-byte integers.
  std::span<double> reals;
  std::span<int32_t> ints;
  double logdet = 0.0;  // out: log |A|
  // In and out: the caller's running count of pedigree errors; each parent
  // that does not precede its offspring adds 1 (the check stops at 10).
  int32_t errors = 0;
};

// Status of a method code that names no builder here (a caller's slip: the
// pedigree line routes the dominance code 5 to its own builder).
constexpr int32_t kAinvUnknownMethod = -1;

// Builds the inverse by the method code.  Returns 0; kAinvOrderError when a
// parent does not precede its offspring (or lies outside 1..n), nothing
// formed; kAinvWorkspace when the store or a work area is too small (the
// store is never written past).
int32_t ainverse(AinverseArgs& args);

// The checks every builder starts with: the areas (kAinvWorkspace) and the
// order of the pedigree (kAinvOrderError, with one " PROGENY PRECEDES
// PARENT!" line per case on the channel).  Returns 0 when the build may go on.
int32_t ainverse_prepare(AinverseArgs& args);

// q7vain: the column-expansion builder (method 1), same arguments.
int32_t q7vain(AinverseArgs& args);

}  // namespace ostrel
