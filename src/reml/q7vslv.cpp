// q7vslv: the mixed-model equations solved by conjugate gradients or by
// Gauss-Seidel sweeps over the linked row store.
#include "reml/q7vslv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

constexpr int32_t kDefaultRounds = 12000;
constexpr int32_t kRoundsGiven = 100;       // an option word above this carries the round limit
constexpr int32_t kConjugateGradients = 4;  // the method digit of PCG
constexpr double kSingularPivot = 1e-9;     // a dense pivot at or below this is singular
constexpr double kSeidelBound = -10.0;      // log10 of the relative squared change
constexpr double kConjugateBound = -9.0;
constexpr double kDivergence = 1.0;
constexpr int32_t kFirstDivergenceRound = 6;
// The change of a round says little about the error left when the rounds
// converge slowly: a solve counts as converged only when the error left,
// estimated from the rate at which the changes fell over the last rounds,
// is also below 1e-6 of the solution's size (log10 of the squared ratio).
constexpr double kErrorBound = -12.0;
constexpr int32_t kRateRounds = 3;        // the rounds whose fall gives the rate
constexpr double kRoundingBound = -24.0;  // changes at the rounding of the arithmetic

void note(const std::string& text) { q7vcormsg(text, severity::kNote); }

// The state of one solve.
struct Solve {
  IterativeSolveArgs& a;
  const RowStore& s;
  Span1<double> x;
  int32_t limit = kDefaultRounds;
  int32_t digit = 0;
  double changes = 0.0;                          // the round's sum of squared changes
  double values = 0.0;                           // the round's sum of squared new values
  std::array<double, kRateRounds + 1> recent{};  // squared changes of the last rounds, newest last
  int32_t recorded = 0;

  // Records the round's squared change (against the squared size of the
  // solution) and tells whether the error left is below kErrorBound:
  // with the changes falling by a factor q per round, the rounds still to
  // come add up to change q / (1 - q).  q is the slowest fall of the last
  // rounds, so that a fast start (the first rounds) cannot hide a stall.
  bool accurate(double change, double size) {
    std::rotate(recent.begin(), recent.begin() + 1, recent.end());
    recent.back() = change;
    recorded = std::min<int32_t>(recorded + 1, kRateRounds + 1);
    if (change == 0.0) return true;
    if (!(size > 0.0)) return false;
    const double m = std::log10(change / size);
    if (m <= kRoundingBound) return true;
    if (recorded < 3) return false;
    double q = 0.0;
    const Span1<const double> round_change(recent);
    for (int32_t i = kRateRounds; i > kRateRounds + 1 - recorded; --i) {
      if (!(round_change[i - 1] > 0.0)) return false;
      q = std::max(q, std::sqrt(round_change[i] / round_change[i - 1]));
    }
    if (!(q < 1.0)) return false;
    const double tail = q / (1.0 - q);
    return m + 2.0 * std::log10(tail) <= kErrorBound;
  }

  // An equation takes part while its term code is 1 or more; a sparse
  // one also needs a started row (head on column 1 with a following node).
  bool takes_part(int32_t k) const { return a.table.term_code(k) >= 1; }
  bool started(int32_t k) const {
    const int64_t h = s.head(k);
    return s.column(h) == 1 && s.next(h) > 0;
  }
  bool live(int32_t k) const { return takes_part(k) && (s.is_dense(k) || started(k)); }
  // The right-hand side of equation k.
  double rhs(int32_t k) const {
    if (s.is_dense(k)) return s.dense(k, 1);
    const int64_t h = s.head(k);
    return s.column(h) == 1 ? s.value(h) : 0.0;
  }
  // The diagonal of a started sparse row: its last node.
  double sparse_diagonal(int32_t k) const {
    int64_t n = s.head(k);
    while (s.next(n) > 0) n = s.next(n);
    return s.column(n) == k ? s.value(n) : 0.0;
  }

  void slvup(int32_t k, double v) {
    const double d = v - x[k];
    x[k] = v;
    changes += d * d;
    values += v * v;
  }

  void mark_singular(int32_t k) {
    const int32_t t = a.table.term_code(k);
    a.table.term_code(k) = 0;
    if (t >= 1 && t <= a.term_count) a.work_counts[t] -= 1;
  }
};

std::string round_line(int32_t r, double m) {
  // A round that changed nothing has no finite measure: shown as the
  // lowest value the field holds.
  const double shown = std::isfinite(m) ? m : (m < 0 ? -99999.999 : 99999.999);
  return fio::format("(' Round ',I6,F10.3)", r, shown);
}

// Step 3: the dense block reduced from the bottom in a copy, then solved
// forward.  Singular equations are marked and keep 0.
void dense_direct(Solve& v) {
  const RowStore& s = v.s;
  Span1<double> w = v.a.dense_copy;
  std::copy(s.val.begin() + 1, s.val.begin() + 1 + s.nt, w.begin() + 1);
  auto at = [&](int64_t i, int64_t j) -> double& { return w[packed_index(i, j)]; };
  for (int32_t k = s.ndense; k >= 3; --k) {
    if (!v.takes_part(k)) continue;
    const double p = at(k, k);
    if (std::fabs(p) <= kSingularPivot) {
      v.mark_singular(k);
      continue;
    }
    for (int32_t i = 2; i < k; ++i) {
      const double f = at(k, i) / p;
      if (f == 0.0) continue;
      for (int32_t j = 1; j <= i; ++j) at(i, j) -= f * at(k, j);
    }
  }
  if (s.ndense >= 2 && v.takes_part(2)) {
    if (std::fabs(at(2, 2)) > kSingularPivot) v.x[2] = at(2, 1) / at(2, 2);
    else v.mark_singular(2);
  }
  for (int32_t k = 3; k <= s.ndense; ++k) {
    if (!v.takes_part(k)) continue;
    double r = at(k, 1);
    for (int32_t j = 2; j < k; ++j) r -= at(k, j) * v.x[j];
    v.x[k] = r / at(k, k);
  }
}

// Step 4: one backward sweep over the dense block when no copy fits.
void dense_one_pass(Solve& v) {
  const RowStore& s = v.s;
  Span1<double> c = v.a.accumulator;
  for (int32_t k = s.ndense; k >= 2; --k) {
    if (!v.takes_part(k)) continue;
    const double d = s.dense(k, k);
    if (d <= 0.0) {
      v.mark_singular(k);
      continue;
    }
    v.x[k] = (s.dense(k, 1) + c[k]) / d;
    for (int32_t j = 2; j < k; ++j) c[j] -= v.x[k] * s.dense(k, j);
  }
}

// Step 6: the fixed terms' equations leave the residual df.
void reduce_nedf(Solve& v) {
  const IterativeSolveArgs& a = v.a;
  for (int32_t t = 1; t <= a.term_count; ++t) {
    const int32_t sub = a.term_submodels.empty() ? 0 : a.term_submodels[t];
    if ((sub < 1 || sub == a.submodel) && a.term_codes[t] == 0) v.a.nedf -= a.work_counts[t];
  }
}

// ---------------------------------------------------------------------------
// Gauss-Seidel

void seidel_sparse(Solve& v, int32_t k) {
  const RowStore& s = v.s;
  Span1<double> c = v.a.accumulator;
  if (!v.live(k)) return;
  const int64_t h = s.head(k);
  c[k] += s.value(h);
  double diagonal = 0.0;
  for (int64_t n = s.next(h); n > 0; n = s.next(n)) {
    const int32_t j = s.column(n);
    if (j == k) diagonal = s.value(n);
    else c[k] -= v.x[j] * s.value(n);
  }
  if (diagonal == 0.0) return;
  v.slvup(k, c[k] / diagonal);
  const double xk = v.x[k];
  for (int64_t n = s.next(h); n > 0; n = s.next(n))
    if (s.column(n) < k) c[s.column(n)] -= xk * s.value(n);
}

void seidel_dense(Solve& v, int32_t k) {
  const RowStore& s = v.s;
  Span1<double> c = v.a.accumulator;
  if (!v.takes_part(k) || s.dense(k, k) == 0.0) return;
  double g = c[k] + s.dense(k, 1);
  for (int32_t j = 2; j < k; ++j) g -= s.dense(k, j) * v.x[j];
  c[k] = g;
  v.slvup(k, g / s.dense(k, k));
  const double xk = v.x[k];
  for (int32_t j = 2; j < k; ++j) c[j] -= xk * s.dense(k, j);
}

// One backward sweep: the sparse equations from the last, then the dense.
double seidel_round(Solve& v) {
  const RowStore& s = v.s;
  std::fill(v.a.accumulator.begin() + 1, v.a.accumulator.begin() + 1 + s.neq, 0.0);
  v.changes = 0.0;
  v.values = 0.0;
  for (int32_t k = s.neq; k > s.ndense; --k) seidel_sparse(v, k);
  for (int32_t k = s.ndense; k >= 2; --k) seidel_dense(v, k);
  if (v.changes == 0.0) return -std::numeric_limits<double>::infinity();
  return std::log10(v.changes / v.values);
}

// The user's abort request: the file is deleted so that the request is
// honoured once.
bool abort_requested(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  std::filesystem::remove(file, ec);
  return true;
}

void gauss_seidel(Solve& v) {
  IterativeSolveArgs& a = v.a;
  for (int32_t r = 1;; ++r) {
    const double m = seidel_round(v);
    a.rounds = r;
    a.measure = m;
    if (abort_requested(a.abort_file)) {
      a.end = SolverEnd::kAborted;
      return;
    }
    const std::string line = round_line(r, m);
    if (a.debug) fio::write_line(a.channel, line);
    bool diverged = false;
    if (r >= 100 && r % 100 != 0) {
      diverged = m > kDivergence;
    } else {
      if (r >= 100 || r % 10 == 0) note(line);
      diverged = m > kDivergence && r >= kFirstDivergenceRound;
    }
    // Values grown past the floating-point range have diverged whatever
    // the measure says.
    if (diverged || !std::isfinite(v.values)) {
      a.end = SolverEnd::kDiverged;
      return;
    }
    const bool converged = v.accurate(v.changes, v.values) && m <= kSeidelBound;
    if (converged || r >= v.limit) {
      note(line);
      a.end = converged ? SolverEnd::kConverged : SolverEnd::kRoundLimit;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Conjugate gradients

// q := A p over equations 2..NEQ (the lower triangle used both ways).
void product(Solve& v, Span1<const double> p, Span1<double> q) {
  const RowStore& s = v.s;
  std::fill(q.begin() + 1, q.begin() + 1 + s.neq, 0.0);
  for (int32_t k = 2; k <= s.ndense; ++k) {
    for (int32_t j = 2; j < k; ++j) {
      const double e = s.dense(k, j);
      q[k] += e * p[j];
      q[j] += e * p[k];
    }
    q[k] += s.dense(k, k) * p[k];
  }
  for (int32_t k = s.ndense + 1; k <= s.neq; ++k) {
    if (!v.started(k)) continue;
    for (int64_t n = s.next(s.head(k)); n > 0; n = s.next(n)) {
      const int32_t j = s.column(n);
      const double e = s.value(n);
      if (j == k) {
        q[k] += e * p[k];
      } else {
        q[j] += e * p[k];
        q[k] += e * p[j];
      }
    }
  }
}

double weighted_sum(Span1<const double> m, Span1<const double> r, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 2; i <= n; ++i) sum += m[i] * r[i] * r[i];
  return sum;
}

// The preconditioner: 1/diagonal; 1.0 where the diagonal is 0; 0 for an
// equation that takes no part, so that it never moves from 0.
void precondition(Solve& v) {
  const RowStore& s = v.s;
  Span1<double> m = v.a.preconditioner;
  for (int32_t k = 2; k <= s.neq; ++k) {
    if (!v.live(k)) {
      m[k] = 0.0;
      continue;
    }
    const double d = s.is_dense(k) ? s.dense(k, k) : v.sparse_diagonal(k);
    m[k] = d != 0.0 ? 1.0 / d : 1.0;
  }
}

void conjugate_gradients(Solve& v) {
  IterativeSolveArgs& a = v.a;
  const int32_t n = v.s.neq;
  Span1<double> p = a.direction, q = a.accumulator, r = a.residual, m = a.preconditioner;
  Span1<double> x = v.x;
  for (int32_t k = 1; k <= n; ++k) p[k] = x[k];
  precondition(v);
  product(v, p, q);
  for (int32_t k = 2; k <= n; ++k) {
    r[k] = v.live(k) ? v.rhs(k) - q[k] : 0.0;
    p[k] = m[k] * r[k];
  }
  for (int32_t round = 2;; ++round) {
    a.rounds = round;
    product(v, p, q);
    const double rho = weighted_sum(m, r, n);
    double pq = 0.0;
    for (int32_t i = 2; i <= n; ++i) pq += q[i] * p[i];
    if (rho == 0.0) {  // the start already solves the equations
      a.measure = -std::numeric_limits<double>::infinity();
      a.end = SolverEnd::kConverged;
      return;
    }
    if (!(pq > 0.0)) {  // not positive definite along p: the method breaks down
      a.end = SolverEnd::kDiverged;
      return;
    }
    const double alpha = rho / pq;
    double pp = 0.0, xx = 0.0;
    for (int32_t i = 2; i <= n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
      pp += p[i] * p[i];
      xx += x[i] * x[i];
    }
    if (!std::isfinite(xx)) {
      a.end = SolverEnd::kDiverged;
      return;
    }
    const double measure = std::log10(alpha * alpha * pp / xx);
    a.measure = measure;
    const double beta = weighted_sum(m, r, n) / rho;
    for (int32_t i = 2; i <= n; ++i) p[i] = m[i] * r[i] + beta * p[i];
    const std::string line = round_line(round, measure);
    if (a.debug) fio::write(a.channel, "(A,2ES14.5)", line, alpha, beta);
    if (round < 10 || round % 10 == 0) note(line);
    const bool converged = v.accurate(alpha * alpha * pp, xx) && measure <= kConjugateBound;
    if (converged || round >= v.limit) {
      note(line);
      a.end = converged ? SolverEnd::kConverged : SolverEnd::kRoundLimit;
      return;
    }
  }
}

// ---------------------------------------------------------------------------

// Step 12: y'Py, its split over the terms and the residual variance.
void finish(Solve& v) {
  IterativeSolveArgs& a = v.a;
  const RowStore& s = v.s;
  a.ypy = s.dense(1, 1);
  std::fill(a.term_sums.begin() + 1, a.term_sums.begin() + 1 + a.term_count, 0.0);
  for (int32_t k = 2; k <= s.neq; ++k) {
    const int32_t t = a.table.term_code(k);
    if (t < 1) continue;
    const double b = v.rhs(k) * v.x[k];
    a.ypy -= b;
    if (t <= a.term_count) a.term_sums[t] += b;
  }
  if (a.nedf >= 1) a.sigma2 = a.ypy / static_cast<double>(a.nedf);
  if (a.debug) {
    fio::write(a.channel, "(A,ES16.8,I10,ES16.8)", " y'Py NEDF S2", a.ypy, a.nedf, a.sigma2);
    for (int32_t t = 1; t <= std::min(a.term_count, 44); ++t)
      fio::write(a.channel, "(I6,I10,ES16.8)", t, a.work_counts[t], a.term_sums[t]);
  }
}

}  // namespace

void q7vslv(IterativeSolveArgs& a) {
  const RowStore& s = *a.store;
  Solve v{a, s, a.solutions};
  // Step 1: the option word.
  const int32_t w = a.option_word;
  v.limit = w > kRoundsGiven ? w : kDefaultRounds;
  v.digit = w % 10;
  a.option_word = v.digit;
  a.end = SolverEnd::kConverged;
  a.rounds = 0;
  a.measure = 0.0;
  // Step 2.
  std::fill(a.solutions.begin() + 1, a.solutions.begin() + 1 + s.neq, 0.0);
  std::fill(a.accumulator.begin() + 1, a.accumulator.begin() + 1 + s.neq, 0.0);
  for (int32_t t = 1; t <= a.term_count; ++t) a.work_counts[t] = a.term_counts[t];
  // Steps 3 to 5.
  const bool direct = s.nt <= static_cast<int64_t>(a.dense_copy.size()) - 1;
  if (direct) dense_direct(v);
  else dense_one_pass(v);
  // Step 6.  A dense block solved directly is the whole answer; one
  // solved by a single sweep still needs the rounds.
  reduce_nedf(v);
  if (s.neq > s.ndense || !direct) {
    if (v.digit == kConjugateGradients) {
      q7vcormsg(" Solving mixed model equations by PCG iteration method", severity::kNotice);
      conjugate_gradients(v);
    } else {
      q7vcormsg(" Solving mixed model equations by Gauss Seidel iteration", severity::kNotice);
      gauss_seidel(v);
    }
  }
  if (a.end == SolverEnd::kDiverged) q7vcormsg(" Convergence failure.", severity::kError);
  finish(v);
}

}  // namespace ostrel
