#include "diagnostics/outlier_statistics.h"

#include <algorithm>

#include "diagnostics/airhat.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The statistics of a scaled-identity term with parameter gamma: g_k =
// e_k / (s gamma), so variance = (1 - C^-1(e, e) / gamma) / (s gamma).
void identity_term(const EffectOutlierArgs& a, int64_t n, int64_t first, int64_t size, double gamma) {
  if (gamma == 0.0) return;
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
    if (!a.product_row(term, k, row) || row.columns.size() != row.values.size()) return;
    const int64_t e = first + k - 1;
    double effect = 0.0, quadratic = 0.0, diagonal = 0.0;
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
      const int64_t ea = first + row.columns[i] - 1;
      if (row.columns[i] < 1 || row.columns[i] > size) return;
      const double ga = row.values[i] / a.scale;
      if (row.columns[i] == k) diagonal += ga;
      effect += ga * a.solutions[at(ea)];
      for (std::size_t j = 0; j <= i; ++j) {
        const int64_t eb = first + row.columns[j] - 1;
        bool held = false;
        const double c = held_inverse_element(*a.inverse, ea, eb, held);
        quadratic += (i == j ? 1.0 : 2.0) * ga * (row.values[j] / a.scale) * c;
      }
    }
    a.result[at(n + e)] = effect;
    a.result[at(2 * n + e)] = diagonal - a.scale * quadratic;
  }
}

}  // namespace

bool q7vgiud(const EffectOutlierArgs& a) {
  if (a.inverse == nullptr || a.inverse->empty()) return false;
  const int64_t n = a.inverse->n;
  if (a.result.size() < at(3 * n) + 1 || a.solutions.size() < at(n) + 1) return false;
  if (a.term_codes.size() < a.term_sizes.size()) return false;
  std::fill(a.result.begin() + n + 1, a.result.begin() + 3 * n + 1, 0.0);
  for (int64_t e = 1; e <= n; ++e) a.result[at(e)] = a.solutions[at(e)];
  const int32_t terms = static_cast<int32_t>(a.term_sizes.size()) - 1;
  int64_t first = 2;  // equation 1 is the response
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
    a.result[at(2 * rows + r)] = d - a.t * d * d * design_row_form(h, a.equation_flags, row, a.folded);
  }
  return true;
}

}  // namespace ostrel
