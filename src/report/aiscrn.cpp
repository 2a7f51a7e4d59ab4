// aiscrn, aiscreen: the regression screen of the dense fixed terms.
#include "report/aiscrn.h"

#include <algorithm>
#include <bit>
#include <string>

#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "report/screen_sweeps.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Factor entries of a sub-model: df when included, 0 when not.
std::vector<int32_t> entries(std::span<const ScreenFactor> factors, uint32_t code) {
  std::vector<int32_t> e;
  for (std::size_t i = 0; i < factors.size(); ++i) e.push_back((code >> i) & 1u ? factors[i].df : 0);
  return e;
}

void headings(const ScreenArgs& a) {
  std::vector<int32_t> codes;
  for (const ScreenFactor& f : a.factors) codes.push_back(f.code);
  fio::write_line(a.report_channel, "  LINE  REGRESSION            RESIDUAL" + std::string(21, ' ') + "ADJUSTED" +
                                        "    FACTORS INCLUDED");
  fio::write(a.report_channel, "(A,A,A,3X,20I3)", std::string("   NO   DF SUM OF SQUARES     DF    MEAN SQUARE"),
             std::string(" R-SQUARED"), std::string(" R-SQUARED"), codes);
  fio::write_line(a.screen_channel, " ADJ R-SQU  DF   ERROR MS  FACTORS INCLUDED");
}

// The report line of one sub-model; a mean square or adjusted R^2 that
// does not exist (no residual degrees of freedom) is shown as NA.
void report_line(const ScreenArgs& a, int32_t line, const ScreenFit& s, const std::vector<int32_t>& e) {
  std::string text = fio::format("(I5,I5,D15.7,I7)", line, s.regression_df, s.regression_ss, s.residual_df);
  text += s.per_df ? fio::format("(D15.7)", s.mean_square) : std::string(13, ' ') + "NA";
  text += fio::format("(F10.5)", s.r2);
  text += s.per_df ? fio::format("(F10.5)", s.adjusted_r2) : std::string(8, ' ') + "NA";
  std::string tail = fio::format("(I6,19I3)", e.front(), std::vector<int32_t>(e.begin() + 1, e.end()));
  fio::write_line(a.report_channel, text + tail);
}

void best_line(const ScreenArgs& a, const ScreenFit& s, const std::vector<int32_t>& e) {
  fio::write(a.screen_channel, "(F8.4,I6,G11.4,1X,18I3/(23X,18I3))", s.adjusted_r2, s.residual_df, s.mean_square, e);
  fio::write_line(a.report_channel, std::string(52, ' ') + "*****     *****");
}

}  // namespace

ScreenMatrix screen_matrix(Span1<const double> dense, int32_t dense_rows, int32_t nedf) {
  ScreenMatrix s;
  const int32_t e = std::max(dense_rows - 1, 0);
  s.kept.assign(at(e) + 1, false);
  std::vector<int32_t> rows;  // dense rows (2..D) of the retained equations
  for (int32_t r = 1; r <= e; ++r) {
    s.kept[at(r)] = dense[packed_index(r + 1, r + 1)] != 0.0;
    if (s.kept[at(r)]) rows.push_back(r + 1);
  }
  const int32_t k = s.retained = static_cast<int32_t>(rows.size());
  // H: the coefficient block of the retained equations, the inverse of
  // their block of V; r = H b their right-hand sides.
  std::vector<double> h(at(packed_index(k, k)) + 1, 0.0);
  std::vector<double> b(at(k) + 1, 0.0);
  for (int32_t l = 1; l <= k; ++l) {
    b[at(l)] = dense[packed_index(rows[at(l - 1)], 1)];
    for (int32_t m = 1; m <= l; ++m) h[at(packed_index(l, m))] = dense[packed_index(rows[at(l - 1)], rows[at(m - 1)])];
  }
  if (k > 0) invert_packed(h, k);
  const auto H = [&](int32_t l, int32_t m) { return h[at(packed_index(std::max(l, m), std::min(l, m)))]; };
  s.p.assign(at(packed_index(k + 1, k + 1)) + 1, 0.0);
  double fitted = 0.0;
  for (int32_t l = 1; l <= k; ++l) {
    double r = 0.0;
    for (int32_t m = 1; m <= k; ++m) r += H(l, m) * b[at(m)];
    s.p[at(packed_index(l + 1, 1))] = r;
    fitted += r * b[at(l)];
    for (int32_t m = 1; m <= l; ++m) s.p[at(packed_index(l + 1, m + 1))] = H(l, m);
  }
  s.p[1] = nedf * dense[1] + fitted;
  return s;
}

std::vector<uint32_t> screen_sequence(int32_t nf, int32_t smallest, int32_t largest) {
  std::vector<uint32_t> out;
  if (nf < 1 || nf > kScreenMostFactors) return out;
  // The step t of the Gray code whose code is factors 1..smallest.
  uint32_t t = (1u << std::max(smallest, 0)) - 1u;
  for (uint32_t shift = 1; shift < 32; shift <<= 1) t ^= t >> shift;
  const uint32_t end = (1u << nf) - 1u;
  for (;; ++t) {
    const uint32_t g = t ^ (t >> 1);
    const int32_t size = std::popcount(g);
    if (size >= smallest && size <= largest) out.push_back(g);
    if (t == end) break;
  }
  return out;
}

namespace {

// The figures of a sub-model from the (1,1) element v of the inverse of
// its block of P, its degrees of freedom and the totals.
ScreenFit figures(double v, int32_t regression_df, int32_t w, double t) {
  ScreenFit s;
  s.rss = 1.0 / v;
  s.regression_df = regression_df;
  s.residual_df = w - regression_df;
  s.r2 = 1.0 - s.rss / t;
  s.regression_ss = t * s.r2;
  s.per_df = s.residual_df > 0;
  if (s.per_df) {
    s.mean_square = s.rss / s.residual_df;
    s.adjusted_r2 = 1.0 - (s.rss / t) * (static_cast<double>(w) / s.residual_df);
  }
  return s;
}

int32_t total_df(std::span<const ScreenFactor> factors) {
  int32_t d = 0;
  for (const ScreenFactor& f : factors) d += f.df;
  return d;
}

// The current sub-model of the screen: the inverse of the block of P
// formed by row 1 and the rows of the included factors, in factor order.
struct ScreenState {
  Span1<const double> p;
  std::span<const ScreenFactor> factors;
  std::vector<int32_t> first_row;  // by factor: its first row of P
  uint32_t included = 0;
  std::vector<double> inverse;  // packed, 1-based
  int32_t order = 1;

  ScreenState(std::span<const double> p_, std::span<const ScreenFactor> f) : p(p_), factors(f) {
    int32_t next = 2;
    for (const ScreenFactor& x : factors) {
      first_row.push_back(next);
      next += x.df;
    }
  }
  double P(int32_t i, int32_t j) const { return p[packed_index(std::max(i, j), std::min(i, j))]; }
  bool in(std::size_t f) const { return (included >> f) & 1u; }
  // Rows of the current block before factor f.
  int32_t rows_before(std::size_t f) const {
    int32_t r = 1;
    for (std::size_t i = 0; i < f; ++i) r += in(i) ? factors[i].df : 0;
    return r;
  }
  // The rows of P standing at the places of the current block.
  std::vector<int32_t> rows() const {
    std::vector<int32_t> r = {1};
    for (std::size_t i = 0; i < factors.size(); ++i)
      for (int32_t k = 0; in(i) && k < factors[i].df; ++k) r.push_back(first_row[i] + k);
    return r;
  }
};

// The first sub-model: its block of P inverted whole.
int32_t start(ScreenState& st, uint32_t code) {
  st.included = code;
  const std::vector<int32_t> r = st.rows();
  st.order = static_cast<int32_t>(r.size());
  st.inverse.assign(at(packed_index(st.order, st.order)) + 1, 0.0);
  for (int32_t i = 1; i <= st.order; ++i)
    for (int32_t j = 1; j <= i; ++j) st.inverse[at(packed_index(i, j))] = st.P(r[at(i - 1)], r[at(j - 1)]);
  return invert_packed(st.inverse, st.order);
}

// Factor f leaves: its block to the end, then the reverse sweep.
int32_t leave(ScreenState& st, std::size_t f) {
  const int32_t d = st.factors[f].df, before = st.rows_before(f);
  smspvp(st.inverse, before, d, st.order - before - d);
  if (smirev(st.inverse, st.order - d, d) > 0) return 1;
  st.order -= d;
  st.included &= ~(1u << f);
  return 0;
}

// Factor f enters: its rows of P appended, the forward sweep, then its
// block moved into factor order.
int32_t enter(ScreenState& st, std::size_t f) {
  const int32_t d = st.factors[f].df, a = st.order;
  const std::vector<int32_t> r = st.rows();
  st.inverse.resize(at(packed_index(a + d, a + d)) + 1, 0.0);
  for (int32_t k = 1; k <= d; ++k) {
    const int32_t row = st.first_row[f] + k - 1;
    for (int32_t j = 1; j <= a; ++j) st.inverse[at(packed_index(a + k, j))] = st.P(row, r[at(j - 1)]);
    for (int32_t l = 1; l <= k; ++l) st.inverse[at(packed_index(a + k, a + l))] = st.P(row, st.first_row[f] + l - 1);
  }
  if (smifwd(st.inverse, a, d) > 0) {
    st.inverse.resize(at(packed_index(a, a)) + 1);
    return 1;
  }
  const int32_t before = st.rows_before(f);
  smspvp(st.inverse, before, a - before, d);
  st.order = a + d;
  st.included |= 1u << f;
  return 0;
}

// From the current sub-model to `code`: the leaving factors first.
int32_t move_to(ScreenState& st, uint32_t code) {
  for (std::size_t f = 0; f < st.factors.size(); ++f)
    if (st.in(f) && !((code >> f) & 1u) && leave(st, f) != 0) return screen_outcome::kLeave;
  for (std::size_t f = 0; f < st.factors.size(); ++f)
    if (!st.in(f) && ((code >> f) & 1u) && enter(st, f) != 0) return screen_outcome::kEnter;
  return screen_outcome::kDone;
}

}  // namespace

ScreenFit screen_fit(Span1<const double> p, std::span<const ScreenFactor> factors, uint32_t code, int32_t nedf) {
  ScreenFit s;
  std::vector<int32_t> rows = {1};  // rows of P: the response, then the included factors' rows
  int32_t next = 2, total_df = 0;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    if ((code >> i) & 1u)
      for (int32_t r = 0; r < factors[i].df; ++r) rows.push_back(next + r);
    next += factors[i].df;
    total_df += factors[i].df;
  }
  const int32_t n = static_cast<int32_t>(rows.size());
  std::vector<double> m(at(packed_index(n, n)) + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) m[at(packed_index(i, j))] = p[packed_index(rows[at(i - 1)], rows[at(j - 1)])];
  if (invert_packed(m, n) > 0) {
    s.singular = true;
    return s;
  }
  return figures(m[1], n - 1, total_df + nedf, p[1]);
}

int32_t aiscreen(const ScreenArgs& a) {
  const int32_t nf = static_cast<int32_t>(a.factors.size());
  const int32_t smallest = std::min(a.scr, nf - 1);
  const int32_t u = std::min(a.scr + 5, nf);
  const int32_t largest = std::min(a.smx, u) >= a.scr ? std::min(a.smx, u) : u;
  const int32_t w = total_df(a.factors) + a.nedf;
  headings(a);
  ScreenState st(a.screen, a.factors);
  double best = -1.0;
  int32_t line = 0;
  for (uint32_t code : screen_sequence(nf, smallest, largest)) {
    if (line == 0) {
      if (start(st, code) > 0) return screen_outcome::kFirstInversion;
    } else if (const int32_t outcome = move_to(st, code); outcome != screen_outcome::kDone) {
      return outcome;
    }
    const ScreenFit s = figures(st.inverse[1], st.order - 1, w, a.screen[1]);
    const std::vector<int32_t> e = entries(a.factors, code);
    report_line(a, ++line, s, e);
    if (s.per_df && s.adjusted_r2 >= best) {
      best = s.adjusted_r2;
      best_line(a, s, e);
    }
    if (line >= kScreenMostLines) break;
  }
  return screen_outcome::kDone;
}

void aiscrn(const ScreenArgs& a, int32_t dense_terms, int32_t interactions) {
  const int r = a.report_channel;
  if (interactions > 0 && interactions < dense_terms) {
    fio::write_line(r, "");
    fio::write_line(r, " Warning: The following screen ignores marginality which should");
    fio::write_line(r, std::string(10, ' ') + "be considered in comparing models involving interactions.");
    fio::write_line(r, std::string(10, ' ') + "It is generally not valid to drop a main effect unless all");
    fio::write_line(r, std::string(10, ' ') + "interactions involving it have also been dropped.");
  }
  const int32_t nf = static_cast<int32_t>(a.factors.size());
  if (nf > kScreenMostFactors) {
    fio::write(r, "(A,I4,A)", std::string(" Regression Screen was requested for"), nf,
               std::string(" terms in DENSE equations"));
    fio::write_line(r, " but is not performed for more than 20 are specified.");
    fio::write_line(r, " Use the !DENSE qualifier to move some into the sparse equations");
    return;
  }
  if (nf < 1) return;
  const int32_t outcome = aiscreen(a);
  std::string text;
  if (outcome == screen_outcome::kEnter) text = " *ERROR* SINGULARITY IN INTRODUCING THE NEXT FACTOR.";
  else if (outcome == screen_outcome::kLeave) text = " *ERROR* SINGULARITY IN DROPPING THE NEXT FACTOR.";
  else if (outcome != screen_outcome::kDone) text = " *ERROR* SINGULARITY IN INITIAL MATRIX INVERSION.";
  if (text.empty()) return;
  fio::write_line(r, text);
  fio::write_line(a.screen_channel, text);
}

}  // namespace ostrel
