// The working-variate data pass: the one-value route (q7vwv1) and the
// section loop of the iteration (run_data_pass).
#include "reml/wv_data_pass.h"

#include <algorithm>
#include <cmath>

#include "reml/wv_data_pass_steps.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

bool add_design_products(DesignRows& design, int64_t row, std::span<const double> v, int32_t n, WvPoolAccess& target) {
  WvPool& pool = *target.pool;
  const auto add = [&](int32_t e, double x) {
    // Skipped equations return true, so false is left to mean only that the pool has no room.
    if (target.window.equations.term_code(e) < 0 || std::fabs(x) < 1e-15) return true;
    q7vwvv(pool, e, x, v, n, target.window, *target.spill);
    return pool.free_count >= 0;
  };
  DesignRow r = design.row(row);
  if (!add(1, r.response())) return false;
  for (const DesignEntry& d : r)
    if (!add(d.equation, d.value)) return false;
  return true;
}

void add_triangle_row(Span1<double> ai, int32_t c, double x, Span1<const double> v) {
  const int64_t base = packed_index(c, 1) - 1;
  for (int32_t j = 1; j <= c; ++j) ai[base + j] += x * v[j];
}

int32_t q7vwv1(RecordPass& a, int32_t& status) {
  const ValueNodes& g = a.random_rows;
  DesignRow row = a.design->row(a.row);
  for (const DesignEntry& d : row) {
    // An empty row's head has column 0; walking it would write into the unused t[0].
    if (d.equation > g.size() || g.column(d.equation) == 0) continue;
    for (int64_t k = d.equation; k > 0; k = g.next(k)) a.t[g.column(k)] += d.value * g.value(k);
  }
  // The weight goes into v alone, so each product t_i v_j carries it once: t = (2, 3) with scale
  // 0.5 gives v = (1, 1.5) and adds 2 at (1, 1), 3 at (2, 1) and 4.5 at (2, 2).
  for (int32_t i = 1; i <= a.n; ++i) a.v[i] = a.scale * a.t[i];
  for (int32_t i = 1; i <= a.n; ++i)
    if (a.t[i] != 0.0) add_triangle_row(a.ai, i, a.t[i], a.v);
  if (!add_design_products(*a.design, a.row, a.v, a.n, a.target)) {
    status = wv_pass_error::kNoRoom;
    return 1;
  }
  return 0;
}

int64_t data_pass_block_length(int64_t values, int32_t order) {
  if (order < 1) return 0;
  const int64_t w = values / order;
  if (w < 1) return 0;  // fewer values than the order: no whole block
  // 1200 values of order 4 give w = 300 and a block of 900; a w above 1000 makes the integer
  // quotient 0, hence no blocks.
  return w * (1000 / w);
}

}  // namespace ostrel
