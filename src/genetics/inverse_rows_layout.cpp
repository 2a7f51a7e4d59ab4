#include "genetics/inverse_rows_layout.h"

#include <algorithm>

namespace ostrel {

namespace {

// Calls take(row, column) for every off-diagonal element that entry i
// brings: (i, s), (i, d) and (max(s, d), min(s, d)).
template <class Take>
void off_diagonal_elements(std::span<const int32_t> parents, int32_t i, Take&& take) {
  const int32_t s = parents[2 * i - 1];
  const int32_t d = parents[2 * i];
  if (s > 0) take(i, s);
  if (d > 0 && d != s) take(i, d);
  if (s > 0 && d > 0 && s != d) take(std::max(s, d), std::min(s, d));
}

// Buckets the columns of every row: ints[r] ends row r's bucket in the
// candidate area that starts at ints[n + 1].  Returns the candidate count.
int64_t bucket_columns(std::span<const int32_t> parents, int32_t n, std::span<int32_t> ints) {
  std::fill(ints.begin() + 1, ints.begin() + n + 1, 0);
  for (int32_t i = 1; i <= n; ++i) off_diagonal_elements(parents, i, [&](int32_t r, int32_t) { ++ints[r]; });
  int64_t end = 0;
  for (int32_t r = 1; r <= n; ++r) {
    end += ints[r];
    ints[r] = static_cast<int32_t>(end - ints[r]);  // cursor: start of the bucket
  }
  const auto area = static_cast<int64_t>(n) + 1;
  for (int32_t i = 1; i <= n; ++i)
    off_diagonal_elements(parents, i, [&](int32_t r, int32_t c) { ints[area + ints[r]++] = c; });
  return end;
}

// Writes row r from its sorted distinct columns: the head holds the first
// (or the diagonal), the others follow in new nodes, the diagonal last.
int32_t write_row(InverseRowStore& store, int32_t r, std::span<const int32_t> columns) {
  if (store.counter + static_cast<int64_t>(columns.size()) > store.room()) return kAinvWorkspace;
  int64_t node = r;
  for (size_t t = 0; t <= columns.size(); ++t) {
    store.column(node) = t < columns.size() ? columns[t] : r;
    store.value(node) = 0.0;
    if (t == columns.size()) {
      store.link(node) = 0;
    } else {
      const int64_t next = ++store.counter;
      store.link(node) = static_cast<int32_t>(next);
      node = next;
    }
  }
  return 0;
}

}  // namespace

int32_t lay_out_rows(InverseRowStore& store, std::span<const int32_t> parents, int32_t n, std::span<int32_t> ints) {
  if (n < 0 || static_cast<int64_t>(ints.size()) < laid_out_int_words(n) || store.room() < n ||
      static_cast<int64_t>(parents.size()) < 2 * static_cast<int64_t>(n) + 1)
    return kAinvWorkspace;
  bucket_columns(parents, n, ints);
  const auto area = static_cast<int64_t>(n) + 1;
  store.counter = n;
  int64_t begin = 0;
  for (int32_t r = 1; r <= n; ++r) {
    const int64_t end = ints[r];
    int32_t* first = ints.data() + area + begin;
    int32_t* last = ints.data() + area + end;
    std::sort(first, last);
    last = std::unique(first, last);
    ints[r] = static_cast<int32_t>(store.counter + 1);
    if (int32_t status = write_row(store, r, std::span<const int32_t>(first, last)); status != 0) return status;
    begin = end;
  }
  ints[n + 1] = static_cast<int32_t>(store.counter + 1);
  return 0;
}

int32_t add_laid_out(InverseRowStore& store, std::span<const int32_t> starts, int32_t i, int32_t j, double v) {
  const int32_t r = std::max(i, j);
  const int32_t c = std::min(i, j);
  if (store.column(r) == c) {
    store.value(r) += v;
    return 0;
  }
  int64_t lo = starts[r];
  int64_t hi = starts[r + 1] - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int32_t col = store.column(mid);
    if (col == c) {
      store.value(mid) += v;
      return 0;
    }
    if (col < c) lo = mid + 1;
    else hi = mid - 1;
  }
  return q7vaia(store, i, j, v);
}

}  // namespace ostrel
