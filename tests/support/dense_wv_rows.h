// Working-variate rows held densely by elimination position: a test
// stand-in for the node pool, with the pool's accumulation rules (a
// multiplier below 1e-15 adds nothing, products of magnitude at most
// 1e-15 are not stored) and an optional limit on the accumulations that
// find room.
#pragma once
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "reml/ai_matrix.h"

namespace ostrel::testing_support {

class DenseWvRows : public WorkingVariateRows {
 public:
  DenseWvRows(int32_t positions, int32_t n)
      : n_(n),
        rows_(static_cast<size_t>(positions + 1), std::vector<double>(n + 1, 0.0)),
        consumed_(static_cast<size_t>(positions + 1), false) {}

  std::vector<double>& row(int32_t p) { return rows_[static_cast<size_t>(p)]; }
  bool consumed(int32_t p) const { return consumed_[static_cast<size_t>(p)]; }
  int32_t accumulations = 0;
  int32_t room = -1;  // accumulations that find room; -1 no limit

  bool take(int32_t p, Span1<double> w) override {
    consumed_[static_cast<size_t>(p)] = true;
    bool any = false;
    for (int32_t j = 1; j <= n_; ++j) {
      w[j] = rows_[static_cast<size_t>(p)][j];
      any = any || w[j] != 0.0;
    }
    return any;
  }

  bool accumulate(int32_t target, double multiplier, std::span<const double> w) override {
    if (room >= 0 && accumulations >= room) return false;
    ++accumulations;
    if (std::fabs(multiplier) < 1e-15) return true;
    for (int32_t j = 1; j <= n_; ++j) {
      const double product = multiplier * w[j];
      if (std::fabs(product) > 1e-15) rows_[static_cast<size_t>(target)][j] += product;
    }
    return true;
  }

 private:
  int32_t n_;
  std::vector<std::vector<double>> rows_;
  std::vector<bool> consumed_;
};

}  // namespace ostrel::testing_support
