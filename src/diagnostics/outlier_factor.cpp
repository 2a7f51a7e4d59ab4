/*
 * Forms outlier statistics for random effects and residuals by forward elimination through a
 * stored sparse factor, without forming the inverse. q7vgiua carries the vectors of many
 * statistics together: start_term seeds the work lists, then eliminate works from the highest
 * position down and takes each contribution off the variances in `result`. The residual side takes
 * one vector at a time through FactorForm, which does the same arithmetic on its own copy of the
 * off-diagonal elements. Both sides work in elimination positions, not equation numbers, so
 * positions_of must translate first.
 */
#include "diagnostics/outlier_factor.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "shared/fio/write.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The work lists: per elimination position a chain of (statistic, value)
// nodes sorted by statistic; freed nodes are chained for reuse, and no more
// than `capacity` nodes are ever in use.
class WorkLists {
 public:
  // Node 0 is a dummy: index 0 marks the end of a chain, an empty list and an empty free chain.
  WorkLists(int64_t positions, int64_t capacity) : head_(at(positions) + 1, 0), capacity_(capacity) {
    key_.push_back(0);
    next_.push_back(0);
    value_.push_back(0.0);
  }

  // False when `count` more nodes would pass the capacity.
  bool room_for(int64_t count) const { return in_use_ + count <= capacity_; }

  // Adds v to the pair of statistic k in the list of position p (a new
  // node when the list has none).
  void add(int64_t p, int64_t k, double v) {
    // Keeping the chain sorted lets the search stop at the first larger statistic, which is also
    // the place to insert.
    int64_t prev = 0, node = head_[at(p)];
    while (node != 0 && key_[at(node)] < k) {
      prev = node;
      node = next_[at(node)];
    }
    if (node != 0 && key_[at(node)] == k) {
      value_[at(node)] += v;
      return;
    }
    // take() can grow the node vectors, so the link to the new node is looked up only afterwards;
    // a reference taken earlier could dangle. The capacity is not tested here: callers ask
    // room_for first.
    const int64_t fresh = take();
    key_[at(fresh)] = k;
    value_[at(fresh)] = v;
    next_[at(fresh)] = node;
    (prev == 0 ? head_[at(p)] : next_[at(prev)]) = fresh;
  }

  // Moves the pairs of position p into `row` and frees their nodes.
  void move_out(int64_t p, std::vector<std::pair<int64_t, double>>& row) {
    row.clear();
    int64_t node = head_[at(p)];
    while (node != 0) {
      row.emplace_back(key_[at(node)], value_[at(node)]);
      // The successor has to be read before next_ is reused to link the node into the free chain.
      const int64_t after = next_[at(node)];
      next_[at(node)] = free_;
      free_ = node;
      --in_use_;
      node = after;
    }
    head_[at(p)] = 0;
  }

  bool empty(int64_t p) const { return head_[at(p)] == 0; }

 private:
  int64_t take() {
    ++in_use_;
    if (free_ != 0) {
      const int64_t node = free_;
      free_ = next_[at(node)];
      return node;
    }
    key_.push_back(0);
    next_.push_back(0);
    value_.push_back(0.0);
    return static_cast<int64_t>(key_.size()) - 1;
  }

  std::vector<int64_t> head_;
  // Parallel vectors indexed by node; they grow together in take() and never shrink, since freed
  // nodes are reused.
  std::vector<int64_t> key_, next_;
  std::vector<double> value_;
  int64_t free_ = 0, in_use_ = 0, capacity_ = 0;
};

// Position of every equation: the inverse of the order words.
std::vector<int64_t> positions_of(const AbsorbedFactor& f) {
  const int32_t n = f.store->neq;
  // If order(3) is 7, then pos[7] becomes 3. An equation that no order word names keeps position
  // 0.
  std::vector<int64_t> pos(at(n) + 1, 0);
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t e = f.table.order(p);
    if (e >= 1 && e <= n) pos[at(e)] = p;
  }
  return pos;
}

// The off-diagonal elements (column position m, 2 <= m < p) of the factor
// row of position p.
void factor_row(const RowStore& s, int64_t p, std::vector<std::pair<int64_t, double>>& row) {
  row.clear();
  if (s.is_dense(p)) {
    // Column 1 is left out here and in the sparse branch, and exact zeros are dropped because they
    // would only pass on zero updates.
    for (int64_t m = 2; m < p; ++m)
      if (s.dense(p, m) != 0.0) row.emplace_back(m, s.dense(p, m));
    return;
  }
  // The run of position p occupies the nodes above istart(p - 1) up to istart(p).
  const int64_t top = s.istart(static_cast<int32_t>(p)), bottom = s.istart(static_cast<int32_t>(p - 1));
  for (int64_t q = top; q > bottom; --q) {
    const int64_t m = s.column(q);
    if (m >= 2 && m < p && s.value(q) != 0.0) row.emplace_back(m, s.value(q));
  }
}

// True when the factor couples positions a and b (the factor row of the
// later-eliminated, higher, position holds the lower one).
bool couples(const RowStore& s, int64_t a, int64_t b) {
  if (a < b) std::swap(a, b);
  // After the swap a is the higher position, so a <= ndense puts both in the dense block, where
  // every pair counts as coupled.
  if (a == b || a <= s.ndense) return true;
  const int64_t top = s.istart(static_cast<int32_t>(a)), bottom = s.istart(static_cast<int32_t>(a - 1));
  for (int64_t q = top; q > bottom; --q)
    if (s.column(q) == b) return true;
  return false;
}

// Calls visit(term, first equation, equations) for each term with a
// variance code, a term followed by negative-code terms taking their
// equations.
template <typename Visit>
void each_random_term(const EffectOutlierArgs& a, int64_t n, Visit visit) {
  const int32_t terms = static_cast<int32_t>(a.term_sizes.size()) - 1;
  int64_t first = 2;  // equation 1 is the response
  // The step to the next term's first equation is in the loop header so that terms skipped by
  // `continue` still advance it. With sizes 3 and 2 and codes 5 and -1, one visit is made: first
  // equation 2, size 5.
  for (int32_t t = 1; t <= terms; first += a.term_sizes[at(t)], ++t) {
    if (a.term_codes[at(t)] < 1) continue;
    int64_t size = a.term_sizes[at(t)];
    for (int32_t f = t + 1; f <= terms && a.term_codes[at(f)] < 0; ++f) size += a.term_sizes[at(f)];
    if (size < 1 || first + size - 1 > n) continue;
    visit(t, first, size);
  }
}

// Built by aggregate initialization in q7vgiua, so the order of the members matters. It refers to
// the arguments rather than copying them.
struct Elimination {
  const FactorOutlierArgs& a;
  int64_t n;
  std::vector<int64_t> pos;
  WorkLists lists;
};

// Step 2: the lists and starting values of one term; false on a full pool.
bool start_term(Elimination& w, int32_t t, int64_t first, int64_t size) {
  // The return value speaks of the pool only: a term with a zero gamma or without a product_row
  // callback is passed over with true, and its statistics stay at the zeros set by q7vgiua.
  const EffectOutlierArgs& e = w.a.effects;
  std::span<double> result = e.result;
  const int64_t n = w.n;
  const int32_t code = e.term_codes[at(t)];
  if (code <= 10000) {
    if (at(code) >= e.gamma.size() || e.gamma[at(code)] == 0.0) return true;
    // The inverse is diagonal here, so each equation needs one node. With scale 4 and gamma 0.5, d
    // is 2, and a solution of 3 gives the effect 1.5 and the starting variance 0.5.
    const double d = e.scale * e.gamma[at(code)];
    if (!w.lists.room_for(size)) return false;
    for (int64_t q = first; q < first + size; ++q) {
      result[at(n + q)] = e.solutions[at(q)] / d;
      result[at(2 * n + q)] = 1.0 / d;
      // An equation without a position goes to list 0, which eliminate never visits.
      w.lists.add(w.pos[at(q)], q, 1.0 / d);
    }
    return true;
  }
  if (!e.product_row) return true;
  GinverseRow row;
  for (int64_t k = 1; k <= size; ++k) {
    row.columns.clear();
    row.values.clear();
    if (!e.product_row(t, k, row) || row.columns.size() != row.values.size()) return true;
    if (!w.lists.room_for(static_cast<int64_t>(row.columns.size()))) return false;
    const int64_t ek = first + k - 1;
    double effect = 0.0;
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
      if (row.columns[i] < 1 || row.columns[i] > size) return true;
      const int64_t ea = first + row.columns[i] - 1;
      const double g = row.values[i] / e.scale;
      // The effect is the row of the scaled inverse times the solutions; only the diagonal element
      // enters the starting variance, from which eliminate subtracts.
      effect += g * e.solutions[at(ea)];
      if (ea == ek) result[at(2 * n + ek)] += g;
      // Element g_ka is component ek of the vector of statistic a.
      w.lists.add(w.pos[at(ek)], ea, g);
    }
    result[at(n + ek)] = effect;
  }
  return true;
}

// Step 4: eliminates every position in turn; false on a full pool.
bool eliminate(Elimination& w) {
  const RowStore& s = *w.a.factor.store;
  std::span<double> result = w.a.effects.result;
  const double scale = w.a.effects.scale;
  std::vector<std::pair<int64_t, double>> pairs, row;
  // Factor rows hold only lower positions, so by the time p is reached every update to its list
  // has been made. Going upwards would miss them.
  for (int64_t p = s.neq; p >= 2; --p) {
    if (w.lists.empty(p)) continue;
    // Emptied before the pivot is tested, so the nodes return to the pool even when the equation
    // is singular, and they can serve the updates below.
    w.lists.move_out(p, pairs);
    const int32_t eq = w.a.factor.table.order(p);
    const double reciprocal = w.a.factor.pivots[at(p)];
    // A singular or removed equation has no part in the inverse.
    if (eq < 1 || eq > s.neq || w.a.factor.table.term_code(eq) < 0 || reciprocal == 0.0) continue;
    // Summed over the positions this takes scale * v' C^-1 v off the starting variance of each
    // statistic.
    for (const auto& [k, v] : pairs) result[at(2 * w.n + k)] -= scale * v * v * reciprocal;
    factor_row(s, p, row);
    for (const auto& [m, l] : row) {
      // Asks for the worst case, a new node for every pair, although add() may merge some into
      // existing nodes.
      if (!w.lists.room_for(static_cast<int64_t>(pairs.size()))) return false;
      // With v = 2, l = 1 and reciprocal 0.25, and scale 1, the variance drops by 1 and position m
      // receives -0.5.
      for (const auto& [k, v] : pairs) w.lists.add(m, k, -l * v * reciprocal);
    }
  }
  return true;
}

void pool_full(const FactorOutlierArgs& a, int64_t n, int32_t& word51) {
  q7verror("Out of memory calculating outlier statistics.", 1);
  q7verror("Increase workspace to get outlier statistics.", 1);
  // q7vgiua works only when this word is above 2, so later calls with the same word return at
  // once. The fill clears n + 1 to 3n so that no half-formed statistic is left; the solutions in 1
  // to n stay.
  word51 = 1;
  std::fill(a.effects.result.begin() + n + 1, a.effects.result.begin() + 3 * n + 1, 0.0);
}

bool covers(const EffectOutlierArgs& e, const AbsorbedFactor& f) {
  if (f.store == nullptr || f.store->neq < 1) return false;
  const int64_t n = f.store->neq;
  return e.solutions.size() >= at(n) + 1 && f.pivots.size() >= at(n) + 1 &&
         e.term_codes.size() >= e.term_sizes.size() && f.table.words.size() >= at(2 * n) + 1;
}

}  // namespace

namespace {

// x' C^-1 x for vectors given by equation, by forward elimination through
// the factor; the factor's off-diagonal rows are read once.
class FactorForm {
 public:
  // Copies the rows into one run: those of position p are at start_[p] up to, not including,
  // start_[p + 1], which is why start_ has one entry past the last position. The factor itself is
  // held by reference and must outlive this object.
  explicit FactorForm(const AbsorbedFactor& f)
      : f_(f),
        pos_(positions_of(f)),
        start_(at(f.store->neq) + 2, 0),
        z_(at(f.store->neq) + 1, 0.0),
        touched_(at(f.store->neq) + 1, false) {
    std::vector<std::pair<int64_t, double>> row;
    for (int64_t p = 1; p <= f.store->neq; ++p) {
      if (p >= 2) factor_row(*f.store, p, row);
      else row.clear();
      start_[at(p)] = static_cast<int64_t>(elements_.size());
      elements_.insert(elements_.end(), row.begin(), row.end());
    }
    start_[at(f.store->neq) + 1] = static_cast<int64_t>(elements_.size());
  }

  // Visits only positions the vector reaches, highest first, so a sparse x costs little. Equation
  // numbers must lie in 1 to n, as they index pos_ unchecked; an equation given more than once is
  // summed.
  double quadratic(const std::vector<std::pair<int64_t, double>>& x) {
    for (const auto& [e, v] : x) {
      const int64_t p = pos_[at(e)];
      if (p < 2 || v == 0.0) continue;
      touch(p);
      z_[at(p)] += v;
    }
    double sum = 0.0;
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end());
      const int64_t p = heap_.back();
      heap_.pop_back();
      const double v = z_[at(p)];
      // Clearing on the way out leaves the scratch vectors zero for the next call. A popped
      // position cannot come back in the same call, because updates go only to lower ones.
      z_[at(p)] = 0.0;
      touched_[at(p)] = false;
      const int32_t eq = f_.table.order(p);
      const double reciprocal = f_.pivots[at(p)];
      if (v == 0.0 || eq < 1 || f_.table.term_code(eq) < 0 || reciprocal == 0.0) continue;
      sum += v * v * reciprocal;
      for (int64_t k = start_[at(p)]; k < start_[at(p) + 1]; ++k) {
        const auto& [m, l] = elements_[at(k)];
        touch(m);
        z_[at(m)] -= l * v * reciprocal;
      }
    }
    return sum;
  }

 private:
  void touch(int64_t p) {
    // The flag keeps a position from entering the heap twice when several rows update it.
    if (touched_[at(p)]) return;
    touched_[at(p)] = true;
    heap_.push_back(p);
    std::push_heap(heap_.begin(), heap_.end());
  }

  const AbsorbedFactor& f_;
  std::vector<int64_t> pos_, start_;
  std::vector<std::pair<int64_t, double>> elements_;
  std::vector<double> z_;
  std::vector<bool> touched_;
  std::vector<int64_t> heap_;  // positions still to eliminate, highest first
};

}  // namespace

// Fills `result` in three parts of n: the solutions, the inverse variance matrix times the
// solutions, and the variances of those products. False means that the input does not fit; a full
// pool still returns true and shows in word51.
bool q7vgiua(const FactorOutlierArgs& a, int32_t& word51) {
  if (word51 <= 2) return true;
  if (!covers(a.effects, a.factor)) return false;
  const int64_t n = a.factor.store->neq;
  if (a.effects.result.size() < at(3 * n) + 1) return false;
  std::fill(a.effects.result.begin() + n + 1, a.effects.result.begin() + 3 * n + 1, 0.0);
  for (int64_t e = 1; e <= n; ++e) a.effects.result[at(e)] = a.effects.solutions[at(e)];
  Elimination w{a, n, positions_of(a.factor), WorkLists(n, a.pool_capacity)};
  bool room = true;
  // All terms are seeded before any elimination, since a position is emptied once and must by then
  // hold the entries of every term. After the pool fills, the remaining terms are skipped.
  each_random_term(a.effects, n, [&](int32_t t, int64_t first, int64_t size) {
    if (room) room = start_term(w, t, first, size);
  });
  if (!room) {
    pool_full(a, n, word51);
    return true;
  }
  if (n >= 15001) fio::write_line(a.screen_channel, "Calculating !Outlier statistics: this may take some time");
  if (n < 2) return true;
  if (!eliminate(w)) pool_full(a, n, word51);
  return true;
}

// The variance of a value is its diagonal element of R^-1 less the quadratic form of x, where x is
// its R^-1 row times the design rows. A value with a missing response gets 0.
bool residual_factor_variances(const ResidualFactorArgs& a) {
  if (a.factor.store == nullptr || a.rows == nullptr || !a.rinv_row) return false;
  const int64_t n = a.factor.store->neq;
  const int64_t last = a.first_value + a.value_count;
  if (a.first_value < 0 || last > a.rows->row_count || a.variances.size() < at(last) + 1) return false;
  if (a.factor.pivots.size() < at(n) + 1 || a.factor.table.words.size() < at(2 * n) + 1) return false;
  FactorForm form(a.factor);
  GinverseRow row;
  std::vector<std::pair<int64_t, double>> x;
  for (int64_t i = 1; i <= a.value_count; ++i) {
    // The callback counts within the section while the design rows and variances count over all
    // records: with first_value 100, i = 1 is record 101.
    const int64_t v = a.first_value + i;
    a.variances[at(v)] = 0.0;
    if (a.rows->row(v).response() == a.missing) continue;
    row.columns.clear();
    row.values.clear();
    if (!a.rinv_row(i, row) || row.columns.size() != row.values.size()) return false;
    x.clear();
    double diagonal = 0.0;
    for (std::size_t k = 0; k < row.columns.size(); ++k) {
      const int64_t j = row.columns[k];
      if (j < 1 || j > a.value_count) return false;
      if (j == i) diagonal += row.values[k];
      // An equation met in several design rows is entered several times; quadratic() adds the
      // entries up.
      for (const DesignEntry d : a.rows->row(a.first_value + j))
        if (d.equation >= 2 && d.equation <= n) x.emplace_back(d.equation, row.values[k] * d.value);
    }
    a.variances[at(v)] = diagonal - form.quadratic(x);
  }
  return true;
}

// Forms R^-1 e for one section row by row. A missing residual adds nothing to the sums of the
// others, and a missing record's own result is 0.
bool section_rinv_residuals(DesignRows& rows, int64_t first_value, int64_t value_count,
                            const std::function<bool(int64_t i, GinverseRow& row)>& rinv_row,
                            std::span<const double> residuals, double missing, std::span<double> out) {
  const int64_t last = first_value + value_count;
  if (!rinv_row || last > rows.row_count || residuals.size() < at(last) + 1 || out.size() < at(last) + 1) return false;
  GinverseRow row;
  for (int64_t i = 1; i <= value_count; ++i) {
    const int64_t v = first_value + i;
    out[at(v)] = 0.0;
    if (rows.row(v).response() == missing || residuals[at(v)] == missing) continue;
    row.columns.clear();
    row.values.clear();
    if (!rinv_row(i, row) || row.columns.size() != row.values.size()) return false;
    double sum = 0.0;
    for (std::size_t k = 0; k < row.columns.size(); ++k) {
      const int64_t j = row.columns[k];
      if (j < 1 || j > value_count) return false;
      const double e = residuals[at(first_value + j)];
      if (e != missing) sum += row.values[k] * e;
    }
    out[at(v)] = sum;
  }
  return true;
}

// Counts the product rows in which some pair of equations is not coupled in the factor. Terms with
// a plain variance have one element to a row and so no pair to test.
int64_t outlier_factor_count(const EffectOutlierArgs& e, const AbsorbedFactor& f) {
  if (!covers(e, f) || !e.product_row) return 0;
  const int64_t n = f.store->neq;
  const std::vector<int64_t> pos = positions_of(f);
  int64_t count = 0;
  GinverseRow row;
  each_random_term(e, n, [&](int32_t t, int64_t first, int64_t size) {
    if (e.term_codes[at(t)] <= 10000) return;  // a single element per row
    for (int64_t k = 1; k <= size; ++k) {
      row.columns.clear();
      row.values.clear();
      if (!e.product_row(t, k, row)) return;
      bool held = true;
      for (std::size_t i = 0; i < row.columns.size() && held; ++i)
        for (std::size_t j = 0; j < i && held; ++j) {
          const int32_t ci = row.columns[i], cj = row.columns[j];
          // Leaves the visit for this term only; the rows counted so far stay and the other terms
          // are still examined.
          if (ci < 1 || ci > size || cj < 1 || cj > size) return;
          held = couples(*f.store, pos[at(first + ci - 1)], pos[at(first + cj - 1)]);
        }
      if (!held) ++count;
    }
  });
  return count;
}

bool RecordBlocks::row(int64_t i, GinverseRow& out) const {
  if (traits < 1 || i < 1 || rows.size() < at(traits) + 1) return false;
  // With 3 traits, i = 8 is record 3, trait 2; base is 6, so the row covers columns 7 to 9.
  const int64_t r = (i - 1) / traits + 1;
  const int64_t b = (i - 1) % traits + 1;
  if (r > records()) return false;
  const std::vector<double>& block = rows[at(b)];
  const int64_t base = (r - 1) * traits;
  if (block.size() < at(base + traits) + 1) return false;
  const double f = factors[at(r)];
  for (int64_t l = 1; l <= traits; ++l) {
    const double v = f * block[at(base + l)];
    if (v == 0.0) continue;
    // Appends without clearing, so the caller empties `out` first, as the loops above do. Zero
    // elements are left out.
    out.columns.push_back(static_cast<int32_t>(base + l));
    out.values.push_back(v);
  }
  return true;
}

}  // namespace ostrel
