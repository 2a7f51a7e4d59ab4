// q7vzodped: the additive inverse of a pedigree together with the
// dominance and inbreeding-depression matrices of the dominance mode (1 to
// 6), each as a relationship matrix that model terms may use.
//
// The additive relationships are formed densely among the entries that
// need them (the parents; every entry in modes 5 and 6), the dominance
// relationships from them, and the dense matrices are inverted in place
// with q7vsmi.  The additive inverse goes to the inverse row store (with
// the contributions of q7vllin), which the caller packs.
//
// Matrices by mode, in the order they are laid out and registered (each
// area holds its log-determinant word, then its values):
//   1     "Dominance"    packed   inverse of the dominance matrix D
//   2-6   "BetFamInv"    packed   inverse of the between-family matrix (f x f)
//   2-6   "DomWIfam"     diagonal 1 / (d(j,j) - BF(f_j, f_j))
//   3-6   "Genetic_Di"   diagonal 1 / (F (1 - F))
//   4-6   "Genetic_E"    diagonal 1 / F^2
//   5-6   "Cov_AD"       packed   inverse of diag(2 F)
//   6     "H_Dominance"  packed   inverse of diag(F)
// With the save flag 1 the packed matrices are written before and after
// inversion ("_" letter ".giv") and the diagonals to "_" letter ".div";
// with a save flag above 1 only the "Genetic_Di" and "Genetic_E" files.
//
// Global blocks: none.  Messages: "Pedigree order error" (Error) goes to
// the deferred message list.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "genetics/inverse_rows.h"
#include "shared/span1.h"

namespace ostrel {

// One matrix of the mode: where its area lies in DominanceArgs::matrices
// (the log-determinant word; its values follow) and its record words.
struct DominanceMatrix {
  std::string name;             // 12 characters at most
  int32_t kind = 0;             // 8 diagonal, 9 packed lower triangle
  int32_t order = 0;            // n, or the family count for "BetFamInv"
  int64_t area = 0;             // position of the log-determinant word in `matrices`
  bool family_numbers = false;  // the record's fourth word locates the family numbers
  int32_t fifth = 0;
};

// The full-sib families: entry k with both parents known belongs to the
// family of its unordered parent pair, numbered by first appearance.
// Returns the number of families; `family` ([k], n + 1 entries) receives
// each entry's family (0 for none).
int32_t dominance_families(Span1<const int32_t> parents, int32_t n, Span1<int32_t> family);

// Words of `matrices` the mode needs for n entries and f families.
int64_t dominance_matrix_words(int32_t mode, int64_t n, int64_t f);
// Words of `work` (dense additive matrix over m indexed entries and the
// inversion scratch) and of `iwork`.
int64_t dominance_work_words(int32_t mode, int64_t n, int64_t m, int64_t f);
int64_t dominance_int_words(int64_t n);

struct DominanceArgs {
  int32_t n = 0;
  int32_t mode = 1;                  // the !DOM value, 1 to 6
  int32_t mgs = 0;                   // second parent is the maternal grandsire
  int32_t save = 0;                  // units digit of the output code
  std::string base_name;             // output base name of the saved files
  Span1<const int32_t> parents;      // [2k - 1] first, [2k] second parent (0 unknown)
  Span1<double> x;                   // [k]: in the entry value, out F(k)
  InverseRowStore* store = nullptr;  // the additive inverse, rows 1..n
  Span1<double> matrices;            // the areas of the mode's matrices, [1..]
  Span1<int32_t> family;             // [k]: family numbers (n + 1 entries), kept for "BetFamInv"
  Span1<double> work;                // [1..]: dense additive matrix and scratch
  Span1<int32_t> iwork;              // [1..]: additive indices, family parents and pivot lists
  // Out.
  std::vector<DominanceMatrix> registered;
  double logdet = 0.0;  // log |A|
  int32_t families = 0;
  int32_t indexed = 0;  // entries with a row of the dense additive matrix
};

// Returns 0; kAinvOrderError when a parent does not precede its offspring;
// kAinvWorkspace when an area is too small (nothing is registered then).
int32_t q7vzodped(DominanceArgs& args);

}  // namespace ostrel
