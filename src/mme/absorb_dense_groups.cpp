// The dense block eliminated left-looking, in groups of rows: a row
// receives the updates of the pivots above it when the elimination
// reaches it, and the rows of one group share each pass over a pivot row.
//
// Per element the operations are those of the right-looking elimination
// (absorb_dense.cpp): the pivots' updates in the order the pivots were
// taken, each skipped where the row's multiplier is at or below tol, with
// the same multiplier value / d.  So the results do not depend on the
// group size; only the order in which the rows are visited does.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mme/absorb_steps.h"

namespace ostrel::absorb {

namespace {

// One row's share of a pivot row's update: row[0..length) -= f x pivot
// row.
struct Target {
  double* row;
  double f;
  int32_t length;
};

// Subtracts f x source[0..length) from each target, four targets per
// pass over their common length (the rows of a group are of nearly equal
// length), the rest row by row.
void subtract_from_targets(const double* __restrict source, Target* targets, int32_t count) {
  int32_t t = 0;
  for (; t + 4 <= count; t += 4) {
    double* __restrict r0 = targets[t].row;
    double* __restrict r1 = targets[t + 1].row;
    double* __restrict r2 = targets[t + 2].row;
    double* __restrict r3 = targets[t + 3].row;
    const double f0 = targets[t].f, f1 = targets[t + 1].f, f2 = targets[t + 2].f, f3 = targets[t + 3].f;
    int32_t common = targets[t].length;
    for (int32_t i = 1; i < 4; ++i) common = std::min(common, targets[t + i].length);
    for (int32_t c = 0; c < common; ++c) {
      const double v = source[c];
      r0[c] -= f0 * v;
      r1[c] -= f1 * v;
      r2[c] -= f2 * v;
      r3[c] -= f3 * v;
    }
    for (int32_t i = 0; i < 4; ++i) {
      double* __restrict row = targets[t + i].row;
      const double f = targets[t + i].f;
      for (int32_t c = common; c < targets[t + i].length; ++c) row[c] -= f * source[c];
    }
  }
  for (; t < count; ++t) {
    double* __restrict row = targets[t].row;
    const double f = targets[t].f;
    for (int32_t c = 0; c < targets[t].length; ++c) row[c] -= f * source[c];
  }
}

// Rows lo..hi (at most m of them) up to date with the pivots from ..
// NDENSE: for each pivot row from the highest one some row still lacks,
// downwards, the rows lacking it whose multiplier exceeds tol.
void catch_up_group(Run& r, int32_t lo, int32_t hi, int32_t from, Target* targets) {
  RowStore& s = r.s;
  DenseGroups& g = r.groups;
  int32_t top = from - 1;
  for (int32_t k = lo; k <= hi; ++k) top = std::max(top, g.received[k] - 1);
  for (int32_t j = top; j >= from; --j) {
    if (r.a.pivots[j] == 0.0) continue;  // singular: eliminated nothing
    const double d = s.dense(j, j);
    const double* source = &s.val[packed_index(j, 1)];  // a(j, 1..j), 0-based
    int32_t count = 0;
    for (int32_t k = lo; k <= hi; ++k) {
      if (j >= g.received[k]) continue;
      const double f = source[k - 1] / d;
      if (!(std::fabs(f) > r.tol)) continue;
      targets[count++] = Target{&s.val[packed_index(k, 1)], f, k};
    }
    subtract_from_targets(source, targets, count);
  }
  for (int32_t k = lo; k <= hi; ++k) g.received[k] = std::min(g.received[k], from);
}

}  // namespace

void start_dense_groups(Run& r) {
  DenseGroups& g = r.groups;
  g.m = std::max(1, r.a.dense_group);
  if (g.m == 1) return;
  const int32_t n = r.s.ndense;
  g.grouped_below = std::min(n / 2, n - 10 * g.m);
  g.group_low = n + 1;
  g.received.assign(static_cast<size_t>(n) + 1, n + 1);
}

void catch_up_rows(Run& r, int32_t lo, int32_t hi, int32_t from) {
  const int32_t m = r.groups.m;
  Target targets[64];
  const int32_t step = std::min<int32_t>(m, 64);
  for (int32_t top = hi; top >= lo; top -= step) {
    catch_up_group(r, std::max(lo, top - step + 1), top, from, targets);
  }
}

void catch_up_position(Run& r, int32_t eqn) {
  DenseGroups& g = r.groups;
  if (eqn >= g.group_low) {
    catch_up_rows(r, eqn, eqn, eqn + 1);
    return;
  }
  const int32_t lo = eqn <= g.grouped_below ? std::max(2, eqn - g.m + 1) : eqn;
  g.group_low = lo;
  catch_up_rows(r, lo, eqn, eqn + 1);
}

}  // namespace ostrel::absorb
