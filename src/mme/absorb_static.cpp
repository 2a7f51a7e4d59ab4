// The numeric absorption over the static layout: each block of steps is
// assembled from the formed rows, updated by the blocks eliminated before
// it that reach its steps, and eliminated in place; the updates of the
// dense positions are gathered apart.  Nothing reaches the store until
// every sparse pivot has passed the linked path's tests, so a refusal
// leaves the store as it was.
#include "mme/absorb_static.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>

#include "mme/absorb_steps.h"
#include "platform/dense_kernels.h"
#include "shared/interrupt.h"
#include "shared/span1.h"

namespace ostrel::absorb {

namespace {

// The offset of element (i, c) in a row-major rectangle of width w.
int64_t cell(int64_t i, int64_t c, int32_t w) { return i * w + c; }

// The linked path skips an update whose multiplier is below this.
constexpr double kSmallestMultiplier = 1e-18;

bool skipped(double f) { return !(std::fabs(f) >= kSmallestMultiplier); }

// Steps eliminated together within a block.
constexpr int32_t kPanel = 32;

// The columns right of a panel from which the blocked product takes over
// from the scalar loop, and the side of the diagonal tiles it works in.
constexpr int32_t kBlockedFrom = 64;
constexpr int64_t kTile = 128;

// sum a[c] b[c], c < n; from 8 terms on in four running sums
// (vectorised, rounding only differs from one sum).
[[gnu::always_inline]] inline double dot(const double* a, const double* b, int64_t n) {
  if (n < 8) {
    double t = 0.0;
    for (int64_t c = 0; c < n; ++c) t += a[c] * b[c];
    return t;
  }
  double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
  int64_t c = 0;
  for (; c + 4 <= n; c += 4) {
    t0 += a[c] * b[c];
    t1 += a[c + 1] * b[c + 1];
    t2 += a[c + 2] * b[c + 2];
    t3 += a[c + 3] * b[c + 3];
  }
  for (; c < n; ++c) t0 += a[c] * b[c];
  return (t0 + t1) + (t2 + t3);
}

// How a step's pivot is taken.
enum Verdict : uint8_t { kPivot = 0, kNewSingular = 1, kExcluded = 2, kLinkedOnly = 3 };

struct Numeric {
  const StaticMatrix& m;
  const StaticLayout& l;
  Run& r;
  std::vector<double>& values;       // the blocks' rectangles
  std::vector<double> pivot;         // d by step
  std::vector<uint8_t> singular;     // by step: kNewSingular or kExcluded, else 0
  std::vector<double> data_term;     // the data column's reduction by step
  std::vector<int32_t> local;        // row -> row of the block being formed
  std::vector<int32_t> next_reach;   // blocks waiting for the same block
  std::vector<int32_t> waiting;      // block -> first block that reaches it
  std::vector<int64_t> reached;      // block -> its first row not yet used as a target
  std::vector<double> dense_update;  // packed by position, subtracted at the end
  std::vector<double> multipliers;
  std::vector<double> panel;  // the multipliers of a panel's steps by row right of it
  std::vector<double> tile;   // scratch of the blocked product's diagonal tiles

  Numeric(const StaticMatrix& mm, const StaticLayout& ll, Run& rr, std::vector<double>& area)
      : m(mm), l(ll), r(rr), values(area) {}

  int32_t width(int32_t b) const {
    const Span1 first(l.block_first);
    return first[b + 1] - first[b];
  }
  int64_t height(int32_t b) const {
    const Span1 start(l.rows_start);
    return start[b + 1] - start[b];
  }
  const int32_t* rows(int32_t b) const { return l.block_rows.data() + Span1(l.rows_start)[b]; }
  double* block(int32_t b) { return values.data() + Span1(l.values_start)[b]; }
  int32_t position(int32_t row) const { return m.rows - row; }

  // Queues block d (whose row `at` is its next target) on the block
  // holding that row, when it is a sparse step.
  void queue(int32_t d, int64_t at) {
    const Span1 reach(reached);
    reach[d] = at;
    if (at >= height(d)) return;
    const int32_t row = rows(d)[at];
    if (row >= m.n) return;
    const int32_t target = Span1(l.block_of)[row];
    const Span1 waits(waiting);
    const Span1 next(next_reach);
    next[d] = waits[target];
    waits[target] = d;
  }

  void assemble(int32_t b) {
    const int32_t f = Span1(l.block_first)[b];
    const int32_t w = width(b);
    double* x = block(b);
    const int32_t* rw = rows(b);
    const Span1 loc(local);
    const Span1 diagonal(m.diagonal);
    const Span1 start(m.start);
    const Span1 row(m.row);
    const Span1 value(m.value);
    for (int64_t i = 0; i < height(b); ++i) loc[rw[i]] = static_cast<int32_t>(i);
    for (int32_t c = 0; c < w; ++c) {
      const int32_t k = f + c;
      x[cell(loc[k], c, w)] += diagonal[k];
      for (int64_t e = start[k]; e < start[k + 1]; ++e) x[cell(loc[row[e]], c, w)] += value[e];
    }
  }

  // The update of block b by the eliminated block d, whose rows from
  // reached(d) on include b's steps: every pair of d's rows (i, j), j one
  // of b's steps and i at or below j, loses sum_c x(i, c) x(j, c) / d_c.
  void update_from(int32_t d, int32_t b) {
    const Span1 first(l.block_first);
    const int32_t f = first[b];
    const int32_t last = first[b + 1] - 1;
    const int32_t wd = width(d);
    const int32_t wb = width(b);
    const int64_t hd = height(d);
    const int32_t* rd = rows(d);
    const double* xd = block(d);
    const int32_t fd = first[d];
    double* xb = block(b);
    const Span1<const int32_t> loc(local);
    const int64_t p1 = Span1(reached)[d];
    int64_t p2 = p1;
    while (p2 < hd && rd[p2] <= last) ++p2;
    double* w = multipliers.data();
    for (int64_t j = p1; j < p2; ++j) {
      const double* xj = xd + j * wd;
      for (int32_t c = 0; c < wd; ++c) w[c] = multiplier(xj[c], fd + c);
      const int32_t column = rd[j] - f;
      for (int64_t i = j; i < hd; ++i) {
        xb[cell(loc[rd[i]], column, wb)] -= dot(xd + i * wd, w, wd);
      }
    }
    queue(d, p2);
  }

  // The multiplier the linked path applies for element v of step k's
  // row: none from a singular step, none when too small.
  double multiplier(double v, int32_t k) const {
    if (Span1(singular)[k] != kPivot) return 0.0;
    const double g = v / Span1(pivot)[k];
    return skipped(g) ? 0.0 : g;
  }

  // How the linked path takes step k's pivot d, column c of the block's
  // rectangle x: an excluded equation stays singular; a pivot below the
  // tolerance is singular unless a large element in a sparse column may
  // have it postponed (the linked path's alone); a pivot within its own
  // tolerance is singular.
  Verdict judge(int32_t k, double d, const double* x, int32_t w, int32_t c) const {
    if (Span1(m.excluded)[k] != 0) return kExcluded;
    if (!std::isfinite(d)) return kLinkedOnly;
    if (std::fabs(d) < r.tol) {
      const Span1 start(l.pattern_start);
      const Span1 pattern(l.pattern);
      const Span1 loc(local);
      for (int64_t e = start[k]; e < start[k + 1]; ++e) {
        const int32_t row = pattern[e];
        if (row >= m.n) break;  // the dense rows are last
        if (std::fabs(x[cell(loc[row], c, w)]) > 100.0 * r.tol) return kLinkedOnly;
      }
      return kNewSingular;
    }
    return std::fabs(d) <= r.tolerance(m.rows - k) ? kNewSingular : kPivot;
  }

  // Eliminates block b's steps in turn within its rectangle, a panel of
  // kPanel columns at a time: the panel's steps update the panel's
  // columns one by one, then the columns right of it together (each
  // element losing one sum over the panel), which reads the rectangle
  // once per panel instead of once per step.
  bool eliminate(int32_t b) {
    const int32_t f = Span1(l.block_first)[b];
    const int32_t w = width(b);
    const int64_t h = height(b);
    double* x = block(b);
    double* mult = multipliers.data();
    const Span1 piv(pivot);
    const Span1 verdict(singular);
    const Span1 term(data_term);
    for (int32_t c0 = 0; c0 < w; c0 += kPanel) {
      const int32_t c1 = std::min(w, c0 + kPanel);
      for (int32_t c = c0; c < c1; ++c) {
        const int32_t k = f + c;
        const double d = x[cell(c, c, w)];
        const Verdict v = judge(k, d, x, w, c);
        if (v == kLinkedOnly) return false;
        piv[k] = d;
        verdict[k] = v;
        if (v != kPivot) continue;
        const double v1 = x[cell(h - 1, c, w)];  // the data column is the last row
        const double f1 = v1 / d;
        term[k] = skipped(f1) ? 0.0 : f1 * v1;
        for (int32_t c2 = c + 1; c2 < c1; ++c2) mult[c2] = multiplier(x[cell(c2, c, w)], k);
        for (int64_t i = c + 1; i < h; ++i) {
          double* xi = x + i * w;
          const double xv = xi[c];
          if (xv == 0.0) continue;
          const int64_t top = std::min<int64_t>(i, c1 - 1);
          for (int64_t c2 = c + 1; c2 <= top; ++c2) xi[c2] -= xv * mult[c2];
        }
      }
      if (c1 < w) update_right_of_panel(x, w, h, f, c0, c1);
    }
    return true;
  }

  // Columns c1..w-1 of the rectangle lose the updates of the panel's
  // steps c0..c1-1: element (i, c2) loses sum_c x(i, c) g(c2, c), with g
  // the multipliers of row c2 (zero from a singular step or where too
  // small, as for one step at a time).  A wide rest goes through the
  // blocked product: the square part's lower triangle, then the rows
  // below it.
  void update_right_of_panel(double* x, int32_t w, int64_t h, int32_t f, int32_t c0, int32_t c1) {
    const int32_t p = c1 - c0;
    panel.resize(static_cast<std::size_t>((w - c1) * p));
    const Span1 g(panel);
    for (int32_t c2 = c1; c2 < w; ++c2)
      for (int32_t c = c0; c < c1; ++c) g[cell(c2 - c1, c - c0, p)] = multiplier(x[cell(c2, c, w)], f + c);
    if (r.a.blocked_kernels && w - c1 >= kBlockedFrom) {
      tile.resize(static_cast<std::size_t>(kTile * kTile));
      double* right = x + cell(c1, c1, w);
      const double* left = x + cell(c1, c0, w);
      platform::subtract_product_transposed_lower(w - c1, p, left, w, panel.data(), p, right, w, tile.data(), kTile);
      platform::subtract_product_transposed(h - w, w - c1, p, left + cell(w - c1, 0, w), w, panel.data(), p,
                                            right + cell(w - c1, 0, w), w);
      return;
    }
    for (int64_t i = c1; i < h; ++i) {
      double* xi = x + i * w;
      const int64_t top = std::min<int64_t>(i, w - 1);
      for (int64_t c2 = c1; c2 <= top; ++c2) xi[c2] -= dot(xi + c0, panel.data() + (c2 - c1) * p, p);
    }
  }

  // The block's updates of the dense positions: each pair of its dense
  // rows (i above or at j by step, so position(i) >= position(j)) loses
  // sum_c f(i, c) x(j, c), the multipliers f the linked path would apply.
  void update_dense(int32_t b) {
    const int32_t f = Span1(l.block_first)[b];
    const int32_t w = width(b);
    const int64_t h = height(b);
    const int32_t* rw = rows(b);
    const double* x = block(b);
    int64_t first_dense = h;
    while (first_dense > 0 && rw[first_dense - 1] >= m.n) --first_dense;
    double* mult = multipliers.data();
    const Span1 update(dense_update);
    for (int64_t i = first_dense; i < h; ++i) {
      const double* xi = x + i * w;
      bool any = false;
      for (int32_t c = 0; c < w; ++c) {
        mult[c] = multiplier(xi[c], f + c);
        any = any || mult[c] != 0.0;
      }
      if (!any) continue;
      const int64_t pi = position(rw[i]);
      for (int64_t j = i; j < h; ++j) {
        update[packed_index(pi, position(rw[j]))] += dot(mult, x + j * w, w);
      }
    }
  }

  bool run() {
    const auto steps = static_cast<std::size_t>(m.n);
    const auto blocks = static_cast<std::size_t>(l.blocks());
    values.assign(static_cast<std::size_t>(l.values_start.back()), 0.0);
    pivot.assign(steps, 0.0);
    singular.assign(steps, kPivot);
    data_term.assign(steps, 0.0);
    local.assign(static_cast<std::size_t>(m.rows), 0);
    next_reach.assign(blocks, -1);
    waiting.assign(blocks, -1);
    reached.assign(blocks, 0);
    dense_update.assign(static_cast<std::size_t>(packed_length(r.s.ndense)) + 1, 0.0);
    int64_t widest = 1;
    for (int32_t b = 0; b < l.blocks(); ++b) widest = std::max<int64_t>(widest, width(b));
    multipliers.assign(static_cast<std::size_t>(widest), 0.0);
    const Span1 first(l.block_first);
    const Span1<const int32_t> waits(waiting);
    const Span1<const int32_t> next(next_reach);
    for (int32_t b = 0; b < l.blocks(); ++b) {
      if ((b & 1023) == 0) check_interrupt();
      assemble(b);
      for (int32_t d = waits[b]; d != -1;) {
        const int32_t after = next[d];
        update_from(d, b);
        d = after;
      }
      if (!eliminate(b)) return false;
      update_dense(b);
      queue(b, width(b));
      if (r.a.progress != nullptr) r.a.progress->at(first[b + 1]);
    }
    return true;
  }
};

// Which elements of the static pattern the linked path holds as nodes.
// An element that received no update there is exactly zero here: every
// product that reached it had a factor the linked path lacks (an element
// it does not hold, or a multiplier it skips), held as zero.  So a
// non-zero element is held; a zero one is held when it was formed, or
// when an earlier step whose multiplier of this row was applied held the
// element's column.
class Held {
 public:
  Held(const StaticMatrix& m, const StaticLayout& l, Numeric& num)
      : m_(m), l_(l), num_(num), mark_(static_cast<std::size_t>(m.n), -1) {}

  // 1 held, 0 not, -1 when the search grows too deep to decide.
  int held(int32_t i, int32_t k, int32_t depth) {
    const double v = value(i, k);
    if (!(v == 0.0)) return 1;
    if (formed(i, k)) return 1;
    const int64_t key = static_cast<int64_t>(k) * m_.rows + i;
    if (const auto it = memo_.find(key); it != memo_.end()) return it->second ? 1 : 0;
    if (depth > kDeepest) return -1;
    std::vector<int32_t> steps;
    row_steps(k, steps);
    int result = 0;
    for (const int32_t j : steps) {
      if (!in_pattern(i, j) || num_.multiplier(value(k, j), j) == 0.0) continue;
      const int h = held(i, j, depth + 1);
      if (h < 0) return -1;
      if (h == 1) {
        result = 1;
        break;
      }
    }
    memo_.emplace(key, result == 1);
    return result;
  }

 private:
  static constexpr int32_t kDeepest = 1000;

  // Element (i, k) of the factor, i one of k's block rows.
  double value(int32_t i, int32_t k) const {
    const int32_t b = Span1(l_.block_of)[k];
    const int32_t* rw = num_.rows(b);
    const int32_t* at = std::lower_bound(rw, rw + num_.height(b), i);
    return num_.block(b)[cell(at - rw, k - Span1(l_.block_first)[b], num_.width(b))];
  }

  bool in_pattern(int32_t i, int32_t j) const {
    const Span1 start(l_.pattern_start);
    const auto first = l_.pattern.begin() + start[j];
    const auto last = l_.pattern.begin() + start[j + 1];
    return std::binary_search(first, last, i);
  }

  bool formed(int32_t i, int32_t k) const {
    const Span1 start(m_.start);
    const Span1 row(m_.row);
    for (int64_t e = start[k]; e < start[k + 1]; ++e)
      if (row[e] == i) return true;
    return false;
  }

  // The steps j < k whose static pattern holds row k: from each formed
  // element (k, j0) up the tree to k.
  void row_steps(int32_t k, std::vector<int32_t>& steps) {
    ++stamp_;
    const Span1 start(l_.upper_start);
    const Span1 upper(l_.upper);
    const Span1 parent(l_.parent);
    const Span1 mark(mark_);
    for (int64_t e = start[k]; e < start[k + 1]; ++e) {
      for (int32_t j = upper[e]; j != -1 && j < k && mark[j] != stamp_; j = parent[j]) {
        mark[j] = stamp_;
        steps.push_back(j);
      }
    }
  }

  const StaticMatrix& m_;
  const StaticLayout& l_;
  Numeric& num_;
  std::vector<int32_t> mark_;
  int32_t stamp_ = 0;
  std::unordered_map<int64_t, bool> memo_;
};

// Marks the elements of the static pattern the linked path holds; their
// number with the diagonals, or -1 when undecided.
int64_t held_elements(const StaticMatrix& m, const StaticLayout& l, Numeric& num, std::vector<uint8_t>& keep) {
  keep.assign(l.pattern.size(), 1);
  Held h(m, l, num);
  int64_t count = m.n;
  const Span1 start(l.pattern_start);
  const Span1 pattern(l.pattern);
  const Span1 kept(keep);
  for (int32_t k = 0; k < m.n; ++k) {
    for (int64_t e = start[k]; e < start[k + 1]; ++e) {
      const int held = h.held(pattern[e], k, 0);
      if (held < 0) return -1;
      kept[e] = static_cast<uint8_t>(held);
      count += held;
    }
  }
  return count;
}

// Writes the held factor rows (column 1 highest, the diagonal lowest, as
// the linked path copies them out), the dense updates and the pivots.
void commit(Run& r, const StaticMatrix& m, const StaticLayout& l, Numeric& num, const std::vector<uint8_t>& keep) {
  RowStore& s = r.s;
  const Span1 first(l.block_first);
  const Span1 start(l.pattern_start);
  const Span1 pattern(l.pattern);
  const Span1 kept(keep);
  const Span1 loc(num.local);
  const Span1<const double> pivot(num.pivot);
  const Span1<const uint8_t> singular(num.singular);
  int64_t p = s.maxlx;
  for (int32_t b = 0; b < l.blocks(); ++b) {
    const int32_t w = num.width(b);
    const double* x = num.block(b);
    const int32_t* rw = num.rows(b);
    for (int64_t i = 0; i < num.height(b); ++i) loc[rw[i]] = static_cast<int32_t>(i);
    for (int32_t k = first[b]; k < first[b + 1]; ++k) {
      const int32_t a = s.neq - k;
      const int32_t c = k - first[b];
      s.istart(a) = static_cast<int32_t>(p);
      for (int64_t e = start[k + 1] - 1; e >= start[k]; --e) {
        if (kept[e] == 0) continue;
        const int32_t row = pattern[e];
        s.column(p) = s.neq - row;
        s.value(p) = x[cell(loc[row], c, w)];
        --p;
      }
      if (Span1(m.empty)[k] != 0) continue;  // copied out as nothing
      s.column(p) = a;
      s.value(p) = pivot[k];
      --p;
    }
  }
  s.ltop = p;
  s.lx = s.head_count();
  const Span1<const double> update(num.dense_update);
  for (int64_t e = 1; e <= packed_length(s.ndense); ++e) s.val[e] -= update[e];
  const Span1<const double> data_term(num.data_term);
  for (int32_t k = 0; k < m.n; ++k) {
    const int32_t a = s.neq - k;
    if (singular[k] != kPivot) {
      mark_singular(r, a, pivot[k], singular[k] == kNewSingular);
      continue;
    }
    accept_pivot(r, a, pivot[k]);
    const int32_t term = std::abs(r.eqt.term_code(r.eqt.order(a)));
    r.a.term_ss[term] += data_term[k];
  }
}

}  // namespace

namespace {

// The numeric attempts in a row refused before a run stops trying.
constexpr int32_t kRefusalsToStop = 2;

// The layout for `m`: the memo's when it was laid out for the same
// pattern, else a new one (kept in the memo when there is one).
const StaticLayout& layout_for(const StaticMatrix& m, StaticFactorMemo* memo, StaticLayout& own) {
  if (memo == nullptr) {
    lay_out_factor(m, own);
    return own;
  }
  if (memo->start != m.start || memo->row != m.row) {
    memo->start = m.start;
    memo->row = m.row;
    memo->refusals = 0;
    lay_out_factor(m, memo->layout);
  }
  return memo->layout;
}

}  // namespace

namespace {

// The attempt itself; only what comes before the commit allocates.
bool attempt(Run& r, StaticFactorMemo* memo) {
  const RowStore& s = r.s;
  StaticMatrix m;
  if (memo != nullptr) {
    m.row.reserve(memo->row.size());
    m.value.reserve(memo->row.size());
  }
  if (!read_static_matrix(r, m)) return false;
  if (memo != nullptr && memo->refusals >= kRefusalsToStop && memo->start == m.start && memo->row == m.row)
    return false;
  StaticLayout own;
  const StaticLayout& l = layout_for(m, memo, own);
  // The factor rows must fit above the heads.
  if (s.maxlx - l.factor_elements() <= s.head_count()) return false;
  // The rectangles' area is kept with the layout, so that later calls
  // reuse its pages.
  std::vector<double> own_area;
  Numeric num(m, l, r, memo != nullptr ? memo->block_values : own_area);
  std::vector<uint8_t> keep;
  if (!num.run() || held_elements(m, l, num, keep) < 0) {
    if (memo != nullptr) ++memo->refusals;
    return false;
  }
  if (memo != nullptr) memo->refusals = 0;
  commit(r, m, l, num, keep);
  return true;
}

}  // namespace

bool absorb_static_sparse(Run& r) {
  const RowStore& s = r.s;
  if (!r.a.static_factor || r.a.trace || s.neq <= s.ndense) return false;
  StaticFactorMemo* memo = nullptr;
  try {
    if (r.a.static_memo != nullptr) {
      if (!*r.a.static_memo) *r.a.static_memo = std::make_shared<StaticFactorMemo>();
      memo = r.a.static_memo->get();
    }
    return attempt(r, memo);
  } catch (const std::bad_alloc&) {
    // The layout lives beside the workspace; when memory runs short there,
    // the linked path, which needs nothing beyond the workspace, runs.
    if (r.a.static_memo != nullptr) r.a.static_memo->reset();
    return false;
  }
}

}  // namespace ostrel::absorb
