// q7vwvc: the random-term working variates of terms with a two-block
// structure go into the pool rows of their equations before the AI step
// (the other terms reach the pool through the data pass).
#include <algorithm>

#include "reml/ai_wrapper.h"
#include "shared/fio/write.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

bool of_submodel(const TwoBlockMerge& a, int32_t t) {
  if (a.terms.submodels.empty()) return true;
  const int32_t s = a.terms.submodels[t];
  return s <= 0 || s == a.current_submodel;
}

}  // namespace

int32_t q7vwvc(TwoBlockMerge& a, int32_t& ierr) {
  const ValueNodes& g = a.random_rows;
  WvPool& pool = *a.target.pool;
  const Span1<double> w = a.working_row;
  int64_t r = 1;
  for (int32_t t = 1; t <= a.terms.count; r += a.terms.equations[t], ++t) {
    const int32_t code = a.terms.structure_codes[t];
    if (code <= 9999 || !of_submodel(a, t)) continue;
    const int32_t count = code / 10000, first = code % 10000;
    int64_t order = 1, blocks = 1;
    for (int32_t s = first; s < first + count; ++s) {
      const StructureRecord rec = a.terms.structures->record(s);
      order *= rec.dimension();
      blocks *= std::max(rec.level_divisor(), 1);  // an unset block count is one block
    }
    if (blocks == 1) continue;
    if (a.trace) fio::write_free(a.message_channel, " Two-block term", t, r + 1, r + order);
    for (int64_t e = r + 1; e <= r + order; ++e) {
      if (e > g.size() || e > a.target.window.hi) {  // no row for it in the lists
        if (a.trace) fio::write_free(a.message_channel, " Two-block equation beyond the rows", e);
        break;
      }
      if (g.column(e) == 0) continue;
      for (int64_t k = e; k > 0; k = g.next(k)) w[g.column(k)] = g.value(k);
      q7vwvv(pool, e, 1.0, w, a.n, a.target.window, *a.target.spill);
      std::fill_n(w.begin() + 1, a.n, 0.0);
      if (pool.free_count < 0) {
        ierr = wv_pass_error::kNoRoom;
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace ostrel
