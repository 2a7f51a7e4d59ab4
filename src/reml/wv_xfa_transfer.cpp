// q7vwvb: the XFA transfer of one term.  The equations of the traits whose
// specific variance is exactly 0 were dropped from the equations; their
// working-variate rows are carried into the rows of the factor levels,
// weighted by the loadings, so that the absorption sees them through the
// factors.
#include <cstddef>

#include "reml/ai_wrapper.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// Merges w v at column c into the row whose walk resumes at `cursor`;
// heads never move.  False when the pool ran out.
bool merge_entry(WvPool& pool, int64_t& cursor, int32_t c, double wv) {
  const ValueNodes& nd = pool.nodes;
  int64_t s = cursor;
  const auto take = [&pool]() { return ++pool.used < pool.capacity ? pool.used : int64_t{0}; };
  for (;;) {
    const int32_t col = nd.column(s);
    if (col == 0) {  // an empty head
      nd.column(s) = c;
      nd.value(s) = wv;
      break;
    }
    if (col == c) {
      nd.value(s) += wv;
      break;
    }
    if (col > c) {
      const int64_t t = take();
      if (t == 0) return false;
      nd.copy(s, t);
      nd.set(s, c, static_cast<int32_t>(t), wv);
      break;
    }
    if (nd.next(s) > 0) {
      s = nd.next(s);
      continue;
    }
    const int64_t t = take();
    if (t == 0) return false;
    nd.next(s) = static_cast<int32_t>(t);
    nd.set(t, c, 0, wv);
    s = t;
    break;
  }
  cursor = s;
  return true;
}

}  // namespace

int32_t q7vwvb(WvPool& pool, int64_t offset, int32_t first_count, int32_t second_count, int32_t layout, int32_t factors,
               Span1<const double> xfa, int32_t traits) {
  const int32_t k = layout == 1 ? first_count : second_count;
  const int32_t m = layout == 1 ? second_count : first_count;
  const auto equation = [&](int64_t i, int64_t j) {
    return layout == 1 ? offset + (i - 1) * m + j : offset + i + (j - 1) * k;
  };
  const ValueNodes& nd = pool.nodes;
  for (int32_t i = 1; i <= traits; ++i) {
    if (!(xfa[i] == 0.0)) continue;  // -0.0 counts as zero, not-a-number does not
    for (int32_t j = 1; j <= m; ++j) {
      for (int32_t l = 1; l <= factors; ++l) {
        const int64_t source = equation(i, j);
        int64_t cursor = equation(traits + l, j);
        if (source > nd.size() || cursor > nd.size()) continue;
        if (nd.column(source) <= 0 || nd.column(cursor) < 0) continue;  // empty (or spilled) rows
        const double w = xfa[static_cast<std::size_t>(l) * traits + i];
        for (int64_t q = source; q > 0; q = nd.next(q))
          if (!merge_entry(pool, cursor, nd.column(q), w * nd.value(q))) return 1;
      }
    }
  }
  return 0;
}

}  // namespace ostrel
