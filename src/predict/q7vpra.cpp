#include "predict/q7vpra.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "shared/fio/write.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace {

constexpr int32_t kPredictionChannel = 27;
constexpr double kAliasedCoefficient = 1e-5;  // larger coefficients on a singular equation matter
constexpr double kSmallContribution = 1e-9;

struct Node {
  PredictionRows& r;
  int32_t& column(int64_t k) const { return r.node[static_cast<std::size_t>(k)].column; }
  int32_t& next(int64_t k) const { return r.node[static_cast<std::size_t>(k)].next; }
  double& value(int64_t k) const { return r.node[static_cast<std::size_t>(k)].value; }
};

// A fresh node: the free chain's first when it has one, else counter + 1;
// 0 when the capacity is reached.
int64_t take_node(PredictionRows& rows, int64_t free_head) {
  Node n{rows};
  if (free_head > 0 && n.next(free_head) != 0) {
    const int64_t k = n.next(free_head);
    n.next(free_head) = n.next(k);
    return k;
  }
  if (rows.counter + 1 > rows.capacity) return 0;
  return ++rows.counter;
}

// Insert or accumulate v at column col of the row headed by `head`.
bool add_to_row(PredictionRows& rows, int64_t free_head, int64_t head, int32_t col, double v) {
  Node n{rows};
  if (n.column(head) <= 0) {
    n.column(head) = col;
    n.next(head) = 0;
    n.value(head) = v;
    return true;
  }
  for (int64_t k = head;; k = n.next(k)) {
    if (n.column(k) == col) {
      n.value(k) += v;
      return true;
    }
    if (n.column(k) > col) {
      // The new element goes before k: k's content moves to a new node.
      const int64_t fresh = take_node(rows, free_head);
      if (fresh == 0) return false;
      n.column(fresh) = n.column(k);
      n.next(fresh) = n.next(k);
      n.value(fresh) = n.value(k);
      n.column(k) = col;
      n.next(k) = static_cast<int32_t>(fresh);
      n.value(k) = v;
      return true;
    }
    if (n.next(k) == 0) {
      const int64_t fresh = take_node(rows, free_head);
      if (fresh == 0) return false;
      n.column(fresh) = col;
      n.next(fresh) = 0;
      n.value(fresh) = v;
      n.next(k) = static_cast<int32_t>(fresh);
      return true;
    }
  }
}

}  // namespace

bool q7vprv(PredictionRows& rows, int64_t free_head, int64_t head, double scale, std::span<const double> values,
            std::span<const int32_t> columns) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == 0.0) continue;
    if (!add_to_row(rows, free_head, head, columns[i], scale * values[i])) return false;
  }
  return true;
}

std::vector<TiedTerm> xfa_tied_terms(std::span<const FoldedXfaTerm> terms) {
  std::vector<TiedTerm> out;
  for (const FoldedXfaTerm& x : terms) {
    TiedTerm t;
    t.mode = x.mode;
    t.first = x.first_equation;
    t.levels = static_cast<int32_t>(x.levels);
    // Mode 1: trait i of level j is first + j + m (i - 1); mode 2: first +
    // i + (p + k)(j - 1).
    t.stride = x.mode == 1 ? static_cast<int32_t>(x.levels) : x.traits + x.factors;
    t.k = x.factors;
    t.n = x.traits;
    t.ties = x.parameters;
    out.push_back(t);
  }
  return out;
}

bool q7vprb(PredictionRows& rows, const TiedTerm& t) {
  Node n{rows};
  auto w = [&](int64_t i) { return t.ties[static_cast<std::size_t>(i)]; };
  for (int32_t i = 1; i <= t.n; ++i) {
    if (w(i) != 0.0) continue;
    for (int32_t j = 1; j <= t.levels; ++j) {
      const int64_t source = t.mode == 1 ? t.first + j + static_cast<int64_t>(t.stride) * (i - 1)
                                         : t.first + i + static_cast<int64_t>(t.stride) * (j - 1);
      if (n.column(source) <= 0) continue;
      for (int32_t l = 1; l <= t.k; ++l) {
        const int64_t target =
            t.mode == 1 ? t.first + j + static_cast<int64_t>(t.stride) * (t.n + l - 1) : source + (t.n - i) + l;
        const double tie = w(i + static_cast<int64_t>(l) * t.n);
        for (int64_t k = source; k > 0; k = n.next(k)) {
          if (!add_to_row(rows, 0, target, n.column(k), tie * n.value(k))) return false;
        }
      }
      for (int64_t k = source; k > 0; k = n.next(k)) n.value(k) = 0.0;
    }
  }
  return true;
}

namespace {

struct Sweep {
  const PredictWorkArgs& a;
  PredictionRows& rows;
  Node n;
  int64_t p;  // number of predictions
  int64_t free_head = 0;
  std::vector<double> x;       // scaled coefficients of the row being swept
  std::vector<int32_t> which;  // their predictions
  std::vector<double> f;       // factor entries of the position and ...
  std::vector<int32_t> fpos;   // ... their positions

  int32_t group(int64_t k) const { return a.pcode.group(k); }
  double& var_at(int64_t k, int64_t j) const { return a.var[static_cast<std::size_t>(a.pcode.first_word(k) + j)]; }
};

// Block positions of the variance store; false when they pass its length.
bool block_positions(const PredictWorkArgs& a, int64_t p) {
  if (a.debug) {
    std::vector<int32_t> groups;
    for (int64_t k = 1; k <= std::min<int64_t>(p, 20); ++k) groups.push_back(a.pcode.group(k));
    fio::write_free(a.debug_channel, "PCODE2 ", groups);
  }
  // A block b..k takes k - b + 1 positions, V(k, j) at first(k) + j.  Any
  // other prediction (group 0, itself or a later one) takes one position,
  // its variance at first(k) + k: placing that by the block rule would put
  // a later group's variance on the positions of earlier predictions.
  int64_t used = 0;
  for (int64_t k = 1; k <= p; ++k) {
    const int64_t b = a.pcode.group(k);
    const bool block = b >= 1 && b < k;
    a.pcode.first_word(k) = block ? used - b + 1 : used + 1 - k;
    used += block ? k - b + 1 : 1;
  }
  return used <= static_cast<int64_t>(a.var.size()) - 1;
}

// Moves each row head to the elimination position of its equation: the row
// of equation order(q) goes to head q, along the cycles of the order.
void reorder_rows(const PredictWorkArgs& a, PredictionRows& rows) {
  const int32_t neq = a.store->neq;
  Node n{rows};
  std::vector<char> moved(static_cast<std::size_t>(neq) + 1, 0);
  for (int32_t q = 2; q <= neq; ++q) {
    if (moved[q] || a.table.order(q) == q) continue;
    // Cycle through q: head q takes the row of order(q), that head the row
    // of its order word, ... until the cycle closes at q.
    const int32_t col = n.column(q), nxt = n.next(q);
    const double val = n.value(q);
    int32_t at = q;
    while (true) {
      moved[at] = 1;
      const int32_t from = a.table.order(at);
      if (from == q) {
        n.column(at) = col;
        n.next(at) = nxt;
        n.value(at) = val;
        break;
      }
      n.column(at) = n.column(from);
      n.next(at) = n.next(from);
      n.value(at) = n.value(from);
      at = from;
    }
  }
}

void mark_aliased(Sweep& w, int64_t e) {
  const int64_t head = e;
  for (int64_t k = head; k > 0; k = w.n.next(k)) {
    const int32_t pred = w.n.column(k);
    if (pred > w.p) {
      fio::write(kPredictionChannel, "(A,2I6,G15.5,2I6)", " Q7VPRV ALIASED", pred, w.n.next(k), w.n.value(k), k, e);
      return;
    }
    const double c = w.n.value(k);
    if (c == 0.0 || std::fabs(c) <= kAliasedCoefficient) continue;
    if (w.a.debug) {
      fio::write(w.a.debug_channel, "(A,2I6,G15.5,3I6)", " Q7VPRV ALIASED", e, k, c, pred, w.n.next(k), w.group(pred));
    }
    w.a.pcode.group(pred) = -std::abs(w.group(pred));
  }
}

// The factor entries of position e with positions 2 .. e - 1, and its
// reduced right-hand side.
double factor_row(Sweep& w, int32_t e) {
  const RowStore& s = *w.a.store;
  w.f.clear();
  w.fpos.clear();
  if (s.is_dense(e)) {
    for (int32_t m = 2; m < e; ++m) {
      if (s.dense(e, m) != 0.0) {
        w.f.push_back(s.dense(e, m));
        w.fpos.push_back(m);
      }
    }
    return s.dense(e, 1);
  }
  const int64_t top = s.istart(e), bottom = s.istart(e - 1);
  if (top == bottom) return 0.0;
  for (int64_t q = top; q > bottom + 1; --q) {
    const int32_t m = s.column(q);
    if (m >= 2 && m < e && s.value(q) != 0.0) {
      w.f.push_back(s.value(q));
      w.fpos.push_back(m);
    }
  }
  return s.column(top) == 1 ? s.value(top) : 0.0;
}

// Adds the products of the scaled row with the row into k's block.
void accumulate(Sweep& w, int32_t e) {
  const int64_t head = e;
  std::size_t i = 0;
  int32_t previous = 0;
  for (int64_t k = head; k > 0 && i < w.x.size(); k = w.n.next(k), ++i) {
    const int32_t pred = w.n.column(k);
    const double xk = w.x[i];
    if (std::fabs(xk) >= kSmallContribution) {
      if (w.a.debug && w.a.store->neq < 40) fio::write_free(w.a.debug_channel, e, k, previous + 1, pred);
      const int32_t b = std::abs(w.group(pred));
      if (b >= 1 && b < pred) {
        for (int64_t j = head; j > 0; j = w.n.next(j)) {
          const int32_t pj = w.n.column(j);
          if (pj >= b && w.group(pj) > 0) w.var_at(pred, pj) += xk * w.n.value(j);
          if (j == k) break;
        }
      } else {
        w.var_at(pred, pred) += xk * w.n.value(k);
      }
    }
    previous = pred;
  }
}

// Pushes the nodes after the head onto the free chain and empties the head.
void recycle(Sweep& w, int64_t head) {
  const int64_t first = w.n.next(head);
  if (first > 0) {
    int64_t last = first;
    while (w.n.next(last) > 0) last = w.n.next(last);
    w.n.next(last) = w.n.next(w.free_head);
    w.n.next(w.free_head) = static_cast<int32_t>(first);
  }
  w.n.column(head) = 0;
  w.n.next(head) = 0;
  w.n.value(head) = 0.0;
}

bool nearly_full(const Sweep& w) {
  return static_cast<float>(w.rows.counter + w.p) >= 0.995f * static_cast<float>(w.rows.capacity);
}

// Sweeps position e; false when the node store is nearly full.
bool sweep_position(Sweep& w, int32_t e) {
  const int64_t head = e;
  w.x.clear();
  w.which.clear();
  const double scale = w.a.pivots[static_cast<std::size_t>(e)];
  for (int64_t k = head; k > 0; k = w.n.next(k)) {
    const int32_t pred = w.n.column(k);
    if (pred > w.p) break;
    w.x.push_back(scale * w.n.value(k));
    w.which.push_back(pred);
  }
  accumulate(w, e);
  const double rhs = factor_row(w, e);
  for (std::size_t i = 0; i < w.x.size(); ++i) w.a.pv[static_cast<std::size_t>(w.which[i])] += w.x[i] * rhs;
  recycle(w, head);
  for (std::size_t i = 0; i < w.f.size(); ++i) {
    if (!q7vprv(w.rows, w.free_head, w.fpos[i], -w.f[i], w.x, w.which) || nearly_full(w)) {
      if (w.a.debug) fio::write_free(w.a.debug_channel, "Q7VPRA nodes", w.rows.counter, w.p, w.rows.capacity);
      return false;
    }
  }
  return true;
}

int32_t no_space(const PredictWorkArgs& a) {
  a.pcode.first_word(1) = kPcodeAborted;
  return kPredictNoSpace;
}

}  // namespace

int32_t q7vpra(const PredictWorkArgs& a) {
  if (a.pv.size() < 2 || a.pv[1] != kPredictionPending) return 0;
  std::fill(a.var.begin() + 1, a.var.end(), 0.0);
  std::fill(a.pv.begin() + 1, a.pv.end(), 0.0);
  PredictionRows& rows = *a.rows;
  const int64_t p = static_cast<int64_t>(a.pv.size()) - 1;
  if (!block_positions(a, p)) return no_space(a);
  for (const TiedTerm& t : a.tied) {
    if (!q7vprb(rows, t)) return no_space(a);
  }
  reorder_rows(a, rows);
  if (rows.counter + 1 > rows.capacity) return no_space(a);
  Sweep w{a, rows, Node{rows}, p, 0, {}, {}, {}, {}};
  w.free_head = ++rows.counter;
  w.n.column(w.free_head) = 0;
  w.n.next(w.free_head) = 0;
  for (int32_t e = a.store->neq; e >= 2; --e) {
    if ((e & 1023) == 0) check_interrupt();
    if (rows.empty(e)) continue;
    const int32_t eq = a.table.order(e);
    if (a.table.term_code(eq) < 0 || a.pivots[static_cast<std::size_t>(e)] == 0.0) {
      mark_aliased(w, e);
      continue;
    }
    if (!sweep_position(w, e)) return no_space(a);
  }
  return 0;
}

}  // namespace ostrel
