// A linked row store over vectors of its own, with helpers that build
// small systems element by element and read rows back as (column, value)
// lists.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "mme/equation_table.h"
#include "mme/row_store.h"

namespace ostrel::testing_support {

using Element = std::pair<int32_t, double>;  // (column, value)
using Row = std::vector<Element>;

struct StoreBuffers {
  std::vector<double> val;
  std::vector<int32_t> ipair;
  RowStore store;

  StoreBuffers(int32_t neq, int32_t ndense, int64_t maxlx) {
    const int64_t nt = packed_length(ndense);
    val.assign(static_cast<size_t>(nt + maxlx + 1), 0.0);
    ipair.assign(static_cast<size_t>(2 * maxlx + 1), 0);
    store.val = val;
    store.ipair = ipair;
    store.neq = neq;
    store.ndense = ndense;
    store.nt = nt;
    store.maxlx = maxlx;
    store.start_rows();
  }
};

// Adds v to element (a, j), j <= a, as the forming routines do: into the
// dense triangle, or into linked row a (started with its diagonal first).
inline void add_element(RowStore& s, int32_t a, int32_t j, double v) {
  if (s.is_dense(a)) {
    s.dense(a, j) += v;
    return;
  }
  const int64_t h = s.head(a);
  if (s.next(h) == -1) q7vlld(s, h, a, 0.0);
  int64_t k = h;
  q7vlli(s, k, j, v);
}

// The linked row of sparse equation a, from its head.
inline Row linked_row(const RowStore& s, int32_t a) {
  Row row;
  int64_t k = s.head(a);
  row.emplace_back(s.column(k), s.value(k));
  if (s.next(k) == -1) return row;
  while (s.next(k) > 0) {
    k = s.next(k);
    row.emplace_back(s.column(k), s.value(k));
  }
  return row;
}

// The factor row at positions top down to bottom + 1.
inline Row factor_row(const RowStore& s, int64_t top, int64_t bottom) {
  Row row;
  for (int64_t p = top; p > bottom; --p) row.emplace_back(s.column(p), s.value(p));
  return row;
}

// An equation table of n pairs: term codes as given, identity order.
struct TableBuffer {
  std::vector<int32_t> words;
  EquationTable table;

  explicit TableBuffer(const std::vector<int32_t>& term_codes) {
    const int64_t n = static_cast<int64_t>(term_codes.size());
    words.assign(static_cast<size_t>(2 * n + 1), 0);
    table.words = words;
    for (int64_t e = 1; e <= n; ++e) {
      table.term_code(e) = term_codes[static_cast<size_t>(e - 1)];
      table.order(e) = static_cast<int32_t>(e);
    }
  }
};

}  // namespace ostrel::testing_support
