/*
 * Turns a held sparse inverse into the effect and variance columns for random effects and
 * residuals, addressing vectors from 1 with slot 0 unused. q7vgiud walks the model terms and gives
 * each random term to a scaled-identity or a row-by-row routine, while q7vrie does the same work
 * for residuals with a diagonal inverse variance. dropped_effect_statistics fills in the equations
 * that have links in `folded`. It has to run after q7vgiud on the same result vector, because
 * q7vgiud zeroes the positions it writes.
 */
#include "diagnostics/outlier_statistics.h"

#include <algorithm>
#include <map>
#include <vector>

#include "diagnostics/airhat.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The statistics of a scaled-identity term with parameter gamma: g_k =
// e_k / (s gamma), so variance = (1 - C^-1(e, e) / gamma) / (s gamma).
void identity_term(const EffectOutlierArgs& a, int64_t n, int64_t first, int64_t size, double gamma) {
  // A zero parameter would be divided by below; returning keeps the zeros that q7vgiud has already
  // put in the term's positions.
  if (gamma == 0.0) return;
  // With scale 2 and gamma 0.5, d is 1: a solution of 3 gives effect 3, and an inverse diagonal of
  // 0.1 gives variance (1 - 0.1 / 0.5) / 1 = 0.8.
  const double d = a.scale * gamma;
  for (int64_t e = first; e < first + size; ++e) {
    bool held = false;
    const double c = held_inverse_element(*a.inverse, e, e, held);
    a.result[at(n + e)] = a.solutions[at(e)] / d;
    a.result[at(2 * n + e)] = (1.0 - c / gamma) / d;
  }
}

// The statistics of a direct-product term, row by row of its G-inverse:
// variance = g_kk - s sum over pairs (a, b) of g_a g_b w C^-1(a, b), w = 1
// on the diagonal and 2 off it (elements absent from the inverse count 0).
void product_term(const EffectOutlierArgs& a, int32_t term, int64_t n, int64_t first, int64_t size) {
  GinverseRow row;
  for (int64_t k = 1; k <= size; ++k) {
    row.columns.clear();
    row.values.clear();
    // A row that cannot be formed ends the term: levels already done keep their statistics and the
    // rest stay 0.
    if (!a.product_row(term, k, row) || row.columns.size() != row.values.size()) return;
    const int64_t e = first + k - 1;
    double effect = 0.0, quadratic = 0.0, diagonal = 0.0;
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
      const int64_t ea = first + row.columns[i] - 1;
      if (row.columns[i] < 1 || row.columns[i] > size) return;
      const double ga = row.values[i] / a.scale;
      if (row.columns[i] == k) diagonal += ga;
      effect += ga * a.solutions[at(ea)];
      // Only the lower triangle is visited, so off-diagonal pairs count twice. For values 1 and -1
      // with inverse diagonals 2 and 2 and off-diagonal 0.5, the sum is 2 + 2 - 2 x 0.5 = 3.
      // Column j needs no range check, since j <= i means it has already passed the one above.
      for (std::size_t j = 0; j <= i; ++j) {
        const int64_t eb = first + row.columns[j] - 1;
        bool held = false;
        const double c = held_inverse_element(*a.inverse, ea, eb, held);
        quadratic += (i == j ? 1.0 : 2.0) * ga * (row.values[j] / a.scale) * c;
      }
    }
    a.result[at(n + e)] = effect;
    // `diagonal` carries one division by the scale and `quadratic` two, so multiplying by the
    // scale once puts both on the same footing.
    a.result[at(2 * n + e)] = diagonal - a.scale * quadratic;
  }
}

}  // namespace

bool q7vgiud(const EffectOutlierArgs& a) {
  if (a.inverse == nullptr || a.inverse->empty()) return false;
  const int64_t n = a.inverse->n;
  if (a.result.size() < at(3 * n) + 1 || a.solutions.size() < at(n) + 1) return false;
  if (a.term_codes.size() < a.term_sizes.size()) return false;
  // Terms skipped below rely on this fill for their zeros; it also wipes anything written earlier
  // to these two blocks.
  std::fill(a.result.begin() + n + 1, a.result.begin() + 3 * n + 1, 0.0);
  for (int64_t e = 1; e <= n; ++e) a.result[at(e)] = a.solutions[at(e)];
  const int32_t terms = static_cast<int32_t>(a.term_sizes.size()) - 1;
  int64_t first = 2;  // equation 1 is the response
  // `first` advances by the term's own size even on `continue`, so absorbed terms are stepped over
  // one at a time. With sizes 3 and 2 and codes 5 and -1, the first term covers equations 2..6,
  // the second is skipped, and the next starts at 7.
  for (int32_t t = 1; t <= terms; first += a.term_sizes[at(t)], ++t) {
    const int32_t code = a.term_codes[at(t)];
    if (code < 1) continue;
    int64_t size = a.term_sizes[at(t)];
    for (int32_t f = t + 1; f <= terms && a.term_codes[at(f)] < 0; ++f) size += a.term_sizes[at(f)];
    if (size < 1 || first + size - 1 > n) continue;
    if (code <= 10000) {
      if (at(code) < a.gamma.size()) identity_term(a, n, first, size, a.gamma[at(code)]);
    } else if (a.product_row) {
      product_term(a, t, n, first, size);
    }
  }
  return true;
}

bool q7vrie(const ResidualOutlierArgs& a) {
  if (a.inverse == nullptr || a.rows == nullptr || a.inverse->empty()) return false;
  const HeldInverse& h = *a.inverse;
  const int64_t rows = a.rows->row_count;
  const auto need = at(rows) + 1;
  // All sizes are checked before the first write, which is what keeps the result untouched on a
  // false return.
  if (a.residuals.size() < need || a.rinv_diagonal.size() < need || a.result.size() < at(3 * rows) + 1) return false;
  if (a.equation_flags.size() < at(h.n) + 1 || h.row_end.size() < at(h.n) + 1 || a.rows->equation_count > h.n)
    return false;
  for (int64_t r = 1; r <= rows; ++r) {
    DesignRow row = a.rows->row(r);
    const double e = a.residuals[at(r)];
    if (row.response() == a.missing || e == a.missing) {
      a.result[at(r)] = a.result[at(rows + r)] = a.result[at(2 * rows + r)] = 0.0;
      continue;
    }
    const double d = a.rinv_diagonal[at(r)];
    a.result[at(r)] = e;
    a.result[at(rows + r)] = d * e;
    // With d = 0.5, t = 2 and a quadratic form of 0.4, the variance is 0.5 - 2 x 0.25 x 0.4 = 0.3.
    a.result[at(2 * rows + r)] = d - a.t * d * d * design_row_form(h, a.equation_flags, row, a.folded);
  }
  return true;
}

namespace {

// R^-1 e of data value v over the values with a residual.
bool rinv_residual(const DroppedEffectArgs& a, int64_t v, GinverseRow& row, double& out) {
  row.columns.clear();
  row.values.clear();
  if (!a.rinv_row(v, row) || row.columns.size() != row.values.size()) return false;
  out = 0.0;
  for (std::size_t k = 0; k < row.columns.size(); ++k) {
    const int64_t j = row.columns[k];
    // The caller indexes design rows with these same columns afterwards, so this check protects
    // its loop too.
    if (j < 1 || j > a.rows->row_count) return false;
    if (a.residuals[at(j)] != a.missing) out += row.values[k] * a.residuals[at(j)];
  }
  return true;
}

// x' C^-1 x over every pair of x; false when an element is not held.
bool whole_quadratic(const DroppedEffectArgs& a, const std::map<int32_t, double>& x, double& sum) {
  sum = 0.0;
  for (auto i = x.begin(); i != x.end(); ++i)
    for (auto j = x.begin(); j != std::next(i); ++j) {
      bool held = false;
      const double c = folded_inverse_element(*a.inverse, a.folded, i->first, j->first, held);
      // Unlike product_term, which counts an absent element as 0, one missing element abandons the
      // whole sum.
      if (!held) return false;
      sum += (i == j ? 1.0 : 2.0) * i->second * j->second * c;
    }
  return true;
}

}  // namespace

// Works in two passes: the data rows are accumulated into maps, and the result is written only
// once every row of R^-1 has been formed, so a failure midway changes nothing.
bool dropped_effect_statistics(const DroppedEffectArgs& a) {
  if (a.inverse == nullptr || a.inverse->empty() || a.folded == nullptr || a.rows == nullptr || !a.rinv_row)
    return false;
  const int64_t n = a.inverse->n;
  const int64_t rows = a.rows->row_count;
  if (a.result.size() < at(3 * n) + 1 || a.residuals.size() < at(rows) + 1 || a.rows->equation_count > n ||
      a.equation_flags.size() < at(n) + 1)
    return false;
  // By dropped equation: the G-inverse effect and x = D(., k).
  std::map<int32_t, double> effect;
  std::map<int32_t, std::map<int32_t, double>> column;
  GinverseRow row;
  for (int64_t v = 1; v <= rows; ++v) {
    DesignRow design = a.rows->row(v);
    if (design.response() == a.missing || a.residuals[at(v)] == a.missing) continue;
    for (const DesignEntry d : design) {
      // Only equations with links in `folded` collect sums; other design entries are passed over.
      if (a.folded->of(d.equation).empty()) continue;
      double r = 0.0;
      // Besides the residual sum, this leaves row v of R^-1 in `row`, which the loop below reuses
      // to build x.
      if (!rinv_residual(a, v, row, r)) return false;
      effect[d.equation] += d.value * r;
      std::map<int32_t, double>& x = column[d.equation];
      for (std::size_t k = 0; k < row.columns.size(); ++k) {
        const int64_t j = row.columns[k];
        // rinv_residual screens on missing residuals only, so a missing response has to be
        // excluded here.
        if (a.rows->row(j).response() == a.missing) continue;
        for (const DesignEntry e : a.rows->row(j))
          if (e.equation >= 2 && e.equation <= n && a.equation_flags[at(e.equation)] != 0.0)
            x[e.equation] += d.value * row.values[k] * e.value;
      }
    }
  }
  for (const auto& [k, x] : column) {
    double quadratic = 0.0;
    const auto diagonal = x.find(k);
    // Without its own diagonal in x, or with an inverse element not held, the equation keeps
    // whatever its two positions contained.
    if (diagonal == x.end() || !whole_quadratic(a, x, quadratic)) continue;
    a.result[at(n + k)] = effect[k];
    a.result[at(2 * n + k)] = diagonal->second - a.t * quadratic;
  }
  return true;
}

}  // namespace ostrel
