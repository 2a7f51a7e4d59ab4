// The row being built by the row reader and the factor-element rows
// (CHOL, ANTE, FA, FACV, XFA), shared by the files of the row reader.
#pragma once
#include <cstdint>

#include "shared/numbers.h"
#include "varstruct/q7vvrw.h"

namespace ostrel::row_reader {

inline std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The row being built and what it reads.
struct RowWork {
  const FormedObject& object;
  RowBuffer& row;
  const RowContext& ctx;
  int32_t n;
  int32_t r;     // the row, 1-based
  int64_t base;  // |P|
  int32_t& error;

  void put(int32_t j, double v) const {
    row.values[at(j)] = v;
    row.columns[at(++row.count)] = j;
  }
  double x(int64_t p) const { return ctx.work[at(p)]; }
  double v(int64_t i) const { return x(base + i - 1); }                              // i-th stored value
  double m(int64_t i, int64_t j) const { return x(base + packed_index(i, j) - 1); }  // packed M(i, j)
  // Element (i, j) of the packed matrix at position b.
  double packed(int64_t b, int64_t i, int64_t j) const { return x(b + packed_index(i, j) - 1); }
  int32_t fail(int32_t code) const {
    error = code;
    return 1;
  }
};

// Row and column of packed element k (k = a(a - 1)/2 + b, 1 <= b <= a).
inline void unpack(int64_t k, int64_t& a, int64_t& b) {
  a = 1;
  while (a * (a + 1) / 2 < k) ++a;
  b = k - a * (a - 1) / 2;
}

// Rows of the factor-element codes 6001 .. 17500 (and failure 119 beyond).
int32_t factor_row(const RowWork& w, int64_t code);

}  // namespace ostrel::row_reader
