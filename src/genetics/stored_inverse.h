// A sparse inverse left by a pedigree builder (storage kind 7) read back
// from the pedigree areas through its G-inverse record words.
#pragma once
#include <cstdint>
#include <span>

#include "genetics/pedigree_read.h"

namespace ostrel {

// A stored sparse inverse (storage kind 7) read back from the areas: its
// record words (1-based) and its number of values.
class StoredInverse {
 public:
  StoredInverse(PedigreeAreas& areas, std::span<const int32_t> record, int64_t nonzero)
      : areas_(areas), nonzero_(nonzero) {
    n_ = record[1];
    values_ = record[3] - areas.real_base;
    ints_ = record[4] - 2 * areas.real_base;
  }
  int32_t order() const { return n_; }
  // Entries (column, value) of row i, columns ascending, ending with the diagonal.
  template <typename F>
  void row(int32_t i, F&& put) const {
    const int64_t before = areas_.ints[static_cast<std::size_t>(ints_ + i - 1)];
    const int64_t after = i < n_ ? areas_.ints[static_cast<std::size_t>(ints_ + i)] : nonzero_;
    for (int64_t q = before + 1; q <= after; ++q)
      put(areas_.ints[static_cast<std::size_t>(ints_ + n_ + q - 1)],
          areas_.reals[static_cast<std::size_t>(values_ + q - 1)]);
  }
  double diagonal(int32_t i) const {
    double d = 0.0;
    row(i, [&](int32_t c, double v) {
      if (c == i) d = v;
    });
    return d;
  }

 private:
  PedigreeAreas& areas_;
  int64_t nonzero_ = 0;
  int32_t n_ = 0;
  int64_t values_ = 0;
  int64_t ints_ = 0;
};

}  // namespace ostrel
