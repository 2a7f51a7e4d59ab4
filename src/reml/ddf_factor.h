// A sparse Cholesky factor of the random-equation block of the equations
// that the denominator-df derivatives solve with: C = Z'R^-1 Z + G^-1 over
// the random equations only, of order up to the equations of a model.
// The block is ordered by approximate minimum degree (SuiteSparse's
// CAMD without constraints) and factorised by rows (up-looking), so that
// the work and the memory follow the fill of the factor rather than the
// square of the order.
//
// Reads and writes no global block.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "shared/span1.h"

namespace ostrel {

// A symmetric matrix of order n given by its lower triangle: entries
// (row, column, value), column <= row, 0-based, duplicates summed.
struct SymmetricEntries {
  int32_t n = 0;
  std::vector<int32_t> row, col;
  std::vector<double> val;
  void add(int32_t i, int32_t j, double v) {
    if (v == 0.0) return;
    if (j > i) std::swap(i, j);
    row.push_back(i);
    col.push_back(j);
    val.push_back(v);
  }
};

class SparseCholesky {
 public:
  // Factorises the matrix; false when it is not positive definite (a
  // pivot not above zero) or the ordering fails.
  bool factorise(const SymmetricEntries& a);
  // Overwrites b (order n) with A^-1 b.
  void solve(Span1<double> b) const;
  int32_t order() const { return n_; }
  int64_t entries() const { return static_cast<int64_t>(li_.size()); }

 private:
  int32_t n_ = 0;
  std::vector<int32_t> perm_;  // position k holds original index perm_[k]
  std::vector<int64_t> lp_;    // column starts of L (diagonal first)
  std::vector<int32_t> li_;    // row indices (permuted numbering)
  std::vector<double> lx_;
  mutable std::vector<double> work_;
};

}  // namespace ostrel
