#include "mme/held_inverse.h"

#include <algorithm>

#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

void keep_held_inverse(const RowStore& store, HeldInverse& held) {
  held.n = store.neq;
  held.nd = store.ndense;
  const int64_t nt = store.nt;
  // The rows lie from the start-table word of the last dense equation up to
  // that of the last equation: row a at istart(a - 1) + 1 .. istart(a).
  const int64_t low = store.ndense < store.neq ? int64_t{store.istart(store.ndense)} : 0;
  const int64_t high = store.ndense < store.neq ? int64_t{store.istart(store.neq)} : 0;
  const int64_t nodes = high > low ? high - low : 0;
  // Kept every iteration: resized rather than assigned, so that the copy
  // below writes each word once and nothing is cleared first.
  held.values.resize(static_cast<std::size_t>(nt + nodes) + 1);
  held.columns.resize(static_cast<std::size_t>(nodes) + 1);
  held.row_end.resize(static_cast<std::size_t>(store.neq) + 1);
  std::fill_n(held.row_end.begin(),
              std::min<std::size_t>(static_cast<std::size_t>(store.ndense) + 1, held.row_end.size()), 0);
  const Span1 values(held.values);
  const Span1 columns(held.columns);
  const Span1 row_end(held.row_end);
  for (int64_t k = 1; k <= nt; ++k) values[k] = store.val[k];
  for (int64_t l = 1; l <= nodes; ++l) {
    columns[l] = store.column(low + l);
    values[nt + l] = store.value(low + l);
  }
  for (int32_t a = store.ndense + 1; a <= store.neq; ++a) row_end[a] = store.istart(a) - low;
}

double held_inverse_element(const HeldInverse& h, int64_t a, int64_t b, bool& held) {
  const int64_t g = a > b ? a : b, v = a > b ? b : a;
  held = false;
  if (v < 1 || g > h.n) return 0.0;
  if (g <= h.nd) {
    held = true;
    return Span1(h.values)[packed_index(g, v)];
  }
  const Span1 values(h.values);
  const Span1 columns(h.columns);
  const Span1 row_end(h.row_end);
  for (int64_t node = row_end[g]; node > row_end[g - 1]; --node) {
    if (columns[node] != v) continue;
    held = true;
    return values[h.nt() + node];
  }
  return 0.0;
}

double folded_inverse_element(const HeldInverse& h, const FoldedEquations* folded, int64_t a, int64_t b, bool& held) {
  const std::span<const XfaLink> la =
      folded != nullptr ? folded->of(static_cast<int32_t>(a)) : std::span<const XfaLink>{};
  const std::span<const XfaLink> lb =
      folded != nullptr ? folded->of(static_cast<int32_t>(b)) : std::span<const XfaLink>{};
  if (la.empty() && lb.empty()) return held_inverse_element(h, a, b, held);
  // An equation that was not dropped stands for itself with loading 1.
  const XfaLink self_a{static_cast<int32_t>(a), static_cast<int32_t>(a), 1.0};
  const XfaLink self_b{static_cast<int32_t>(b), static_cast<int32_t>(b), 1.0};
  const std::span<const XfaLink> ta = la.empty() ? std::span<const XfaLink>(&self_a, 1) : la;
  const std::span<const XfaLink> tb = lb.empty() ? std::span<const XfaLink>(&self_b, 1) : lb;
  double sum = 0.0;
  held = true;
  for (const XfaLink& p : ta)
    for (const XfaLink& q : tb) {
      bool one = false;
      sum += p.loading * q.loading * held_inverse_element(h, p.factor_equation, q.factor_equation, one);
      if (!one) {
        held = false;
        return 0.0;
      }
    }
  return sum;
}

}  // namespace ostrel
