// Direct insertion of the working variates of DIAG, US, CHOL and
// identity-like structures: (dG/dtheta) G^-1 s is formed from e = G^-1 s
// without asking for derivative rows, because each derivative of these
// structures is a unit matrix (or, for CHOL, a product of the factor).
#include <cstddef>
#include <vector>

#include "reml/wv_residual.h"
#include "shared/numbers.h"
#include "shared/span1.h"
#include "varstruct/structure_record.h"

namespace ostrel {

namespace {

struct Inserter {
  const DirectInsertion& a;
  int32_t& error;

  // Position (1-based) of element (o, r, b) of e and the node row it feeds.
  int64_t at(int64_t o, int64_t r, int64_t b) const { return (o * a.d + r) * a.c + b + 1; }
  double e(int64_t o, int64_t r, int64_t b) const { return a.e[at(o, r, b)]; }
  void put(int64_t o, int64_t r, int64_t b, int32_t column, double v) const {
    int64_t no_cursor = 0;
    WvTarget& t = *a.target;
    q7vwvs(t.nodes, t.count, no_cursor, t.row_offset + at(o, r, b), column, v);
  }
  // Room for `per_row` new nodes in each of the o c rows of one index value.
  bool room(int64_t per_row) const {
    if (a.target->capacity >= a.target->count + per_row * a.o * a.c) return true;
    error = wv_error::kNoRoom;
    return false;
  }
  // The diagonal parameter of row r: e's elements of row r, zeros skipped.
  bool diagonal(int64_t r, int32_t column) const {
    if (!room(1)) return false;
    for (int64_t o = 0; o < a.o; ++o)
      for (int64_t b = 0; b < a.c; ++b)
        if (e(o, r, b) != 0.0) put(o, r, b, column, e(o, r, b));
    return true;
  }
  // The off-diagonal parameter (r, s): (E_rs + E_sr) e, zeros included.
  bool off_diagonal(int64_t r, int64_t s, int32_t column) const {
    if (!room(2)) return false;
    for (int64_t o = 0; o < a.o; ++o)
      for (int64_t b = 0; b < a.c; ++b) {
        put(o, s, b, column, e(o, r, b));
        put(o, r, b, column, e(o, s, b));
      }
    return true;
  }
  bool chol(int64_t r0) const;
};

// CHOL, Sigma = L D L' over the rows r0 .. d - 1 (factor rows R = 1 .. d'):
// the derivative with respect to delta_R is h h' (h column R of L), with
// respect to phi_sR it is delta_R (e_s h' + h e_s').
bool Inserter::chol(int64_t r0) const {
  const int64_t dd = a.d - r0;
  const auto factor = [&](int64_t s, int64_t r) { return a.values[a.matrix_position + packed_index(s, r) - 1]; };
  std::vector<double> h_words(static_cast<std::size_t>(dd) + 1);
  const Span1 h(h_words);
  for (int64_t big_r = 1; big_r <= dd; ++big_r) {
    h[big_r] = 1.0;
    for (int64_t s = big_r + 1; s <= dd; ++s) h[s] = factor(s, big_r);
    if (!room(1)) return false;
    const int32_t diag_column = static_cast<int32_t>(a.first_column - 1 + packed_index(big_r, big_r));
    for (int64_t o = 0; o < a.o; ++o)
      for (int64_t b = 0; b < a.c; ++b) {
        double t = 0.0;
        for (int64_t s = big_r; s <= dd; ++s) t += e(o, r0 + s - 1, b) * h[s];
        for (int64_t s = big_r; s <= dd; ++s) put(o, r0 + s - 1, b, diag_column, t * h[s]);
      }
    const double delta = factor(big_r, big_r);
    for (int64_t s = big_r; s <= dd; ++s) h[s] *= delta;
    for (int64_t s = big_r + 1; s <= dd; ++s) {
      if (!room(2)) return false;
      const int32_t column = static_cast<int32_t>(a.first_column - 1 + packed_index(s, big_r));
      for (int64_t o = 0; o < a.o; ++o)
        for (int64_t b = 0; b < a.c; ++b) {
          double t = 0.0;
          for (int64_t q = big_r; q <= dd; ++q) t += e(o, r0 + q - 1, b) * h[q];
          const double es = e(o, r0 + s - 1, b);
          for (int64_t q = big_r; q <= dd; ++q) put(o, r0 + q - 1, b, column, q == s ? t + h[s] * es : h[q] * es);
        }
    }
  }
  return true;
}

}  // namespace

int32_t q7vwvu(const DirectInsertion& a, int32_t& error) {
  const Inserter ins{a, error};
  int64_t r0 = 0;
  if (a.block) {
    for (int64_t p = 1; p <= a.o * a.d * a.c; ++p) a.e[p] = -a.e[p];
    r0 = a.d / 2;
  }
  int32_t column = a.first_column;
  bool ok = true;
  if (a.form_class == form_class::kChol) {
    ok = ins.chol(r0);
  } else if (a.form_class == form_class::kUs) {
    for (int64_t r = r0; ok && r < a.d; ++r) {
      for (int64_t s = r0; ok && s < r; ++s) ok = ins.off_diagonal(r, s, column++);
      if (ok) ok = ins.diagonal(r, column++);
    }
  } else {  // DIAG and identity-like: one parameter per row
    for (int64_t r = r0; ok && r < a.d; ++r) ok = ins.diagonal(r, column++);
  }
  if (ok && a.target->count >= a.target->capacity) {
    error = wv_error::kNoRoom;
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace ostrel
