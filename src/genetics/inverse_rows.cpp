#include "genetics/inverse_rows.h"

#include <algorithm>
#include <limits>

#include "shared/fio/write.h"

namespace ostrel {

int64_t InverseRowStore::room() const {
  const int64_t by_nodes = nodes.empty() ? 0 : static_cast<int64_t>((nodes.size() - 1) / 2);
  const int64_t by_values = values.empty() ? 0 : static_cast<int64_t>(values.size() - 1);
  // Links are 4-byte node numbers.
  const int64_t by_links = std::numeric_limits<int32_t>::max();
  return std::max<int64_t>(0, std::min({capacity, by_nodes, by_values, by_links}));
}

void start_row(InverseRowStore& store, int32_t r, double v) {
  store.column(r) = r;
  store.link(r) = 0;
  store.value(r) = v;
}

int32_t q7vaia(InverseRowStore& store, int32_t i, int32_t j, double v) {
  const int32_t r = std::max(i, j);
  const int32_t c = std::min(i, j);
  // Walk row r while the column is below c; the diagonal head ends every
  // row, so the walk always stops at a node of column >= c.
  int64_t k = r;
  while (store.column(k) < c && store.link(k) > 0) k = store.link(k);
  if (store.column(k) == c) {
    store.value(k) += v;
    return 0;
  }
  // Insert before node k without moving it: the new node takes k's content
  // and k takes the new element.
  if (store.counter + 1 > store.room()) return kAinvWorkspace;
  const int64_t fresh = ++store.counter;
  store.column(fresh) = store.column(k);
  store.link(fresh) = store.link(k);
  store.value(fresh) = store.value(k);
  store.column(k) = c;
  store.link(k) = static_cast<int32_t>(fresh);
  store.value(k) = v;
  return 0;
}

int32_t q7vllin(InverseRowStore& store, int32_t i, int32_t s, int32_t d, const double (&coef)[2], double alpha,
                int32_t flag) {
  start_row(store, i, alpha);
  return for_each_contribution(i, s, d, coef, alpha, flag,
                               [&store](int32_t r, int32_t c, double v) { return q7vaia(store, r, c, v); });
}

namespace {

// Number of values in rows 1..n, or -1 when a row runs past the nodes in
// use (a broken link).
int64_t count_values(const InverseRowStore& store, int32_t n) {
  int64_t total = 0;
  for (int32_t r = 1; r <= n; ++r) {
    int64_t k = r;
    int64_t steps = 0;
    while (true) {
      ++total;
      if (++steps > store.counter) return -1;
      if (store.link(k) <= 0) break;
      k = store.link(k);
      if (k > store.counter) return -1;
    }
  }
  return total;
}

}  // namespace

int32_t q7vaip(const InverseRowStore& store, const PackArgs& args) {
  const int32_t n = args.n;
  if (n > store.counter || store.counter > store.room()) return kAinvWorkspace;
  const int64_t total = count_values(store, n);
  const bool copy_values = args.mode % 2 != 0;
  const bool copy_index = args.mode == 2 || args.mode == 3;
  if (total < 0) return kAinvWorkspace;
  if (copy_values && static_cast<int64_t>(args.packed_values.size()) < total + 1) return kAinvWorkspace;
  if (copy_index && static_cast<int64_t>(args.packed_index.size()) < n + total + 1) return kAinvWorkspace;
  const bool clean_f = !args.x.empty() && !args.f.empty();
  if (clean_f && (static_cast<int64_t>(args.x.size()) < n + 1 || static_cast<int64_t>(args.f.size()) < n + 1))
    return kAinvWorkspace;

  if (clean_f) {
    for (int32_t k = 1; k <= n; ++k) {
      const double f = args.x[k] - args.c;
      args.f[k] = f < 1e-9 ? 0.0 : f;
    }
  }
  int64_t written = 0;
  for (int32_t r = 1; r <= n; ++r) {
    if (copy_index) args.packed_index[r] = static_cast<int32_t>(written);
    int64_t k = r;
    while (true) {
      ++written;
      if (copy_values) args.packed_values[written] = store.value(k);
      if (copy_index) args.packed_index[n + written] = store.column(k);
      if (store.link(k) <= 0) break;
      k = store.link(k);
    }
    if (store.column(k) != r && args.screen > 0)
      fio::write_free(args.screen, "AINVOR", r, written, store.link(k), store.column(k));
  }
  return 0;
}

}  // namespace ostrel
