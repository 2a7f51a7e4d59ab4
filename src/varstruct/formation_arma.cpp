// The series models whose inverse is formed numerically: AR(2), AR(3),
// MA(1), MA(2) and ARMA(1,1).  Their Toeplitz rows and derivative rows
// come in closed form; R^-1, log det R, the traces and the sandwiches
// R^-1 (dR/dtheta) R^-1 are formed on packed matrices in the scratch.
#include <cmath>

#include <string>
#include <vector>

#include "shared/debugprint.h"
#include "shared/fio/write.h"
#include "shared/linalg/ldl_kernels.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "varstruct/formation_ar_steps.h"
#include "varstruct/q7vvsf.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The lags 0 .. 3 of a row and of its derivatives: enough to start every
// recursion.
struct Lags {
  std::array<double, 4> rho{};
  std::array<std::array<double, 4>, 3> d{};  // d[j][l]: d rho(l) / d par(j)
};

// AR(p), p = 2 or 3: the autocorrelations of lags 0 .. p - 1 from the
// Yule-Walker equations and their derivatives (quotient rule).
Lags ar_start(const ToeplitzModel& m) {
  Lags s;
  s.rho[0] = 1.0;
  const double p1 = m.par[0], p2 = m.par[1], p3 = m.par[2];
  if (m.k == 2) {
    s.rho[1] = p1 / (1.0 - p2);
    s.d[0][1] = 1.0 / (1.0 - p2);
    s.d[1][1] = p1 / ((1.0 - p2) * (1.0 - p2));
    return s;
  }
  const double d = 1.0 - p2 - p3 * (p1 + p3);
  const double n1 = p3 * p2 + p1, n2 = p2 * (1.0 - p2) + p1 * (p3 + p1);
  const std::array<double, 3> dd = {-p3, -1.0, -p1 - 2.0 * p3};
  const std::array<double, 3> dn1 = {1.0, p3, p2};
  const std::array<double, 3> dn2 = {p3 + 2.0 * p1, 1.0 - 2.0 * p2, p1};
  s.rho[1] = n1 / d;
  s.rho[2] = n2 / d;
  for (std::size_t j = 0; j < 3; ++j) {
    s.d[j][1] = (dn1[j] * d - n1 * dd[j]) / (d * d);
    s.d[j][2] = (dn2[j] * d - n2 * dd[j]) / (d * d);
  }
  return s;
}

// The AR rows: the correlations by the recursion
// rho(l) = sum phi(i) rho(l - i), their derivatives by differentiating it;
// in the covariance form multiplied by the innovation ratio
// g0 = 1 / (1 - sum phi(i) rho(i)).
void fill_ar_rows(FormationHost& h, const ToeplitzModel& m, int64_t p) {
  const int32_t n = h.order, k = m.k;
  Lags s = ar_start(m);
  // Lag k is needed by g0 even where the series is shorter.
  for (int32_t l = k; l <= 3; ++l) {
    for (int32_t i = 1; i <= k; ++i) s.rho[at(l)] += m.par[at(i - 1)] * s.rho[at(std::abs(l - i))];
    for (int32_t j = 0; j < k; ++j) {
      double v = s.rho[at(std::abs(l - j - 1))];
      for (int32_t i = 1; i <= k; ++i) v += m.par[at(i - 1)] * s.d[at(j)][at(std::abs(l - i))];
      s.d[at(j)][at(l)] = v;
    }
  }
  const auto rho = [&](int32_t l) -> double& { return h.x(p + l); };
  const auto drho = [&](int32_t j, int32_t l) -> double& { return h.x(p + (j + 1) * int64_t{n} + l); };
  for (int32_t l = 0; l < n; ++l) {
    if (l <= 3) {
      rho(l) = s.rho[at(l)];
      for (int32_t j = 0; j < k; ++j) drho(j, l) = s.d[at(j)][at(l)];
      continue;
    }
    double v = 0.0;
    for (int32_t i = 1; i <= k; ++i) v += m.par[at(i - 1)] * rho(l - i);
    rho(l) = v;
    for (int32_t j = 0; j < k; ++j) {
      double dv = rho(l - j - 1);
      for (int32_t i = 1; i <= k; ++i) dv += m.par[at(i - 1)] * drho(j, l - i);
      drho(j, l) = dv;
    }
  }
  if (m.correlation) return;
  double q = 1.0;
  std::array<double, 3> dq{};
  for (int32_t i = 1; i <= k; ++i) {
    q -= m.par[at(i - 1)] * s.rho[at(i)];
    for (int32_t j = 0; j < k; ++j)
      dq[at(j)] -= (i == j + 1 ? s.rho[at(i)] : 0.0) + m.par[at(i - 1)] * s.d[at(j)][at(i)];
  }
  const double g0 = 1.0 / q;
  for (int32_t l = 0; l < n; ++l) {
    for (int32_t j = 0; j < k; ++j) drho(j, l) = -dq[at(j)] / (q * q) * rho(l) + g0 * drho(j, l);
    rho(l) *= g0;
  }
}

// MA(1), MA(2): lags 0 .. k in closed form, zero beyond.
void fill_ma_rows(FormationHost& h, const ToeplitzModel& m, int64_t p) {
  const int32_t n = h.order, k = m.k;
  const double t1 = m.par[0], t2 = k == 2 ? m.par[1] : 0.0;
  // Covariances with unit innovation variance and their derivatives.
  const std::array<double, 3> g = {1.0 + t1 * t1 + t2 * t2, -t1 * (1.0 - t2), -t2};
  const std::array<std::array<double, 3>, 2> dg = {{{2.0 * t1, -(1.0 - t2), 0.0}, {2.0 * t2, t1, -1.0}}};
  for (int64_t l = 0; l < int64_t{n} * (k + 1); ++l) h.x(p + l) = 0.0;
  for (int32_t l = 0; l <= k && l < n; ++l) {
    for (int32_t j = 0; j < k; ++j) {
      const double dv =
          m.correlation ? (dg[at(j)][at(l)] * g[0] - g[at(l)] * dg[at(j)][0]) / (g[0] * g[0]) : dg[at(j)][at(l)];
      h.x(p + (j + 1) * int64_t{n} + l) = dv;
    }
    h.x(p + l) = m.correlation ? g[at(l)] / g[0] : g[at(l)];
  }
}

// ARMA(1,1): lags 0 and 1 in closed form, then rho(l) = phi rho(l - 1).
void fill_arma_rows(FormationHost& h, const ToeplitzModel& m, int64_t p) {
  const int32_t n = h.order;
  const double phi = m.par[0], theta = m.par[1];
  const double num = (1.0 - phi * theta) * (phi - theta);
  const std::array<double, 2> dnum = {-theta * (phi - theta) + (1.0 - phi * theta),
                                      -phi * (phi - theta) - (1.0 - phi * theta)};
  const double den = 1.0 - 2.0 * phi * theta + theta * theta;
  const std::array<double, 2> dden = {-2.0 * theta, 2.0 * theta - 2.0 * phi};
  std::array<double, 2> r{}, dr0{}, dr1{};
  if (m.correlation) {
    r = {1.0, num / den};
    for (std::size_t j = 0; j < 2; ++j) dr1[j] = (dnum[j] * den - num * dden[j]) / (den * den);
  } else {
    const double c = 1.0 - phi * phi;
    const std::array<double, 2> dc = {-2.0 * phi, 0.0};
    r = {den / c, num / c};
    for (std::size_t j = 0; j < 2; ++j) {
      dr0[j] = (dden[j] * c - den * dc[j]) / (c * c);
      dr1[j] = (dnum[j] * c - num * dc[j]) / (c * c);
    }
  }
  const auto drho = [&](int32_t j, int32_t l) -> double& { return h.x(p + (j + 1) * int64_t{n} + l); };
  for (int32_t l = 0; l < n; ++l) {
    if (l <= 1) {
      h.x(p + l) = r[at(l)];
      for (int32_t j = 0; j < 2; ++j) drho(j, l) = l == 0 ? dr0[at(j)] : dr1[at(j)];
      continue;
    }
    h.x(p + l) = phi * h.x(p + l - 1);
    drho(0, l) = h.x(p + l - 1) + phi * drho(0, l - 1);
    drho(1, l) = phi * drho(1, l - 1);
  }
}

// The scratch of form_toeplitz, c = n(n + 1)/2: the expansion of q7vvsa at
// 1 .. c, its sandwich from c + 1 and its square work matrix from 3c; the
// packed R^-1 behind that; the inverse's work cells and its two integer
// lists (in the integer view of the last n + 1 real words).
struct ToeplitzScratch {
  int64_t n, c;
  explicit ToeplitzScratch(int32_t order) : n(order), c(packed_length(order)) {}
  int64_t sandwich_offset() const { return c; }
  int64_t inverse_base() const { return 3 * c + n * n - 1; }
  int64_t inverse_work() const { return inverse_base() + c; }
  int64_t list_word() const { return inverse_work() + 2 * n; }
  int64_t words() const { return list_word() + n; }
};

// Values an object of the model's inverse storage takes.
int64_t object_length(const ToeplitzModel& m, int64_t n) {
  switch (m.band) {
    case 0: return packed_length(n);
    case 1: return 2 * n - 1;
    case 2: return 3 * n - 3;
    default: return 4 * n - 6;
  }
}

int64_t inverse_code(const ToeplitzModel& m) {
  return m.band == 0 ? storage_code::kPacked : storage_code::kBand1 + m.band - 1;
}

// Copies the packed matrix at base `base` into an object at q: packed, or
// the band of the model's width (sub-diagonal t from q + tn - t(t - 1)/2).
void store_object(FormationHost& h, const ToeplitzModel& m, int64_t base, int64_t q) {
  const int64_t n = h.order;
  if (m.band == 0) {
    for (int64_t e = 1; e <= packed_length(n); ++e) h.x(q + e - 1) = h.x(base + e);
    return;
  }
  if (m.band == 3) {
    q7vvp7(h, base, q);
    return;
  }
  for (int64_t t = 0; t <= m.band; ++t)
    for (int64_t j = 1; j + t <= n; ++j) h.x(q + t * n - t * (t - 1) / 2 + j - 1) = h.x(base + packed_index(j + t, j));
}

// log det of the tridiagonal Toeplitz matrix (diagonal a, off-diagonals b)
// by the ratios of successive leading minors.
double tridiagonal_logdet(double a, double b, int32_t n) {
  double ratio = a, logdet = std::log(std::fabs(a));
  for (int32_t i = 2; i <= n; ++i) {
    ratio = a - b * b / ratio;
    logdet += std::log(std::fabs(ratio));
  }
  return logdet;
}

// R^-1 packed at the scratch's inverse base and log det R.  False when R
// is not positive definite.
bool invert_rows(FormationHost& h, const ToeplitzModel& m, const ToeplitzScratch& s, int64_t p) {
  const int32_t n = h.order;
  const int64_t base = s.inverse_base();
  if (m.kind == ToeplitzKind::kMa && m.k == 1) {
    const double a = h.x(p), b = n > 1 ? h.x(p + 1) : 0.0;
    q7vvma(a, b, h.args.work.subspan(at(base)), n);
    // Positive definite when every leading minor ratio is positive.
    double ratio = a;
    for (int32_t i = 2; i <= n && ratio > 0.0; ++i) ratio = a - b * b / ratio;
    h.logdet() = tridiagonal_logdet(a, b, n);
    return ratio > 0.0;
  }
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) h.x(base + packed_index(i, j)) = h.x(p + i - j);
  int32_t* ints = &h.args.iwork[at(2 * s.list_word() - 1)];
  int32_t mode = kVsmiInputOrder, order = n, negative = 0;
  q7vsmi(&h.args.work[1], base, s.inverse_work(), h.logdet(), ints, ints + n, mode, order, negative);
  const int32_t negative_pivots = negative >= 0 ? negative : -negative - 1;
  return mode == 0 && negative_pivots == 0;
}

// Debug listings of the rows, the inverse and the traces: AR(3) lists
// its rows under " AR3" and the inverse under " AR3inv"; ARMA and MA(2)
// their correlation row under " ARMA", the derivative rows under "DERIV1"
// and "DERIV2" and the inverse under " ARMAinv".
bool listed(const FormationHost& h, const ToeplitzModel& m) {
  return h.args.debug && ((m.kind == ToeplitzKind::kAr && m.k == 3) || m.kind != ToeplitzKind::kAr);
}

void list_rows(const FormationHost& h, const ToeplitzModel& m, int64_t p) {
  if (!listed(h, m)) return;
  const auto n = static_cast<std::size_t>(h.order);
  const std::span<const double> rows(&h.args.work[at(p)], n * static_cast<std::size_t>(m.k + 1));
  if (m.kind == ToeplitzKind::kAr) {
    q7vplt(" AR3", rows, h.args.unit);
    return;
  }
  q7vplt(" ARMA", rows.first(n), h.args.unit);
  for (int32_t j = 1; j <= m.k; ++j)
    q7vplt("DERIV" + std::to_string(j), rows.subspan(static_cast<std::size_t>(j) * n, n), h.args.unit);
}

void list_inverse(const FormationHost& h, const ToeplitzModel& m, int64_t base) {
  if (!listed(h, m) || (m.kind == ToeplitzKind::kMa && m.k == 1)) return;
  const std::size_t packed = static_cast<std::size_t>(h.order) * static_cast<std::size_t>(h.order + 1) / 2;
  q7vplt(m.kind == ToeplitzKind::kAr ? " AR3inv" : " ARMAinv",
         std::span<const double>(&h.args.work[at(base + 1)], packed), h.args.unit);
}

// AR(2) and AR(3) of fewer than 16 points: the traces and log det R.
void list_traces(const FormationHost& h, const ToeplitzModel& m, int32_t first) {
  if (!h.args.debug || m.kind != ToeplitzKind::kAr || m.k < 2 || h.order >= 16) return;
  std::vector<double> v;
  for (int32_t j = 0; j < m.k; ++j) v.push_back(h.trace(first + j));
  v.push_back(h.logdet());
  fio::write_line(h.args.unit, m.k == 2 ? "AR2 tr1 tr2 logdet" : "AR3 tr1 tr2 logdet");
  q7vpdpv("", v, h.args.unit);
}

}  // namespace

void fill_toeplitz_rows(FormationHost& h, const ToeplitzModel& m, int64_t p) {
  switch (m.kind) {
    case ToeplitzKind::kAr: fill_ar_rows(h, m, p); break;
    case ToeplitzKind::kMa: fill_ma_rows(h, m, p); break;
    case ToeplitzKind::kArma: fill_arma_rows(h, m, p); break;
  }
  for (int64_t l = 0; l < int64_t{h.order} * (m.k + 1); ++l) h.x(p + l) = flushed(h.x(p + l));
}

ClassOutcome form_toeplitz(FormationHost& h, StructureRecord r, int32_t form_class, const ToeplitzModel& m) {
  const int64_t n = h.order;
  const int32_t f = r.first_parameter();
  const ToeplitzScratch s(h.order);
  const int64_t length = object_length(m, n);
  if (!h.scratch_fits(s.words())) return ClassOutcome::kStop;
  if (2 * s.words() > static_cast<int64_t>(h.args.iwork.size())) {
    h.args.error = formation_error::kWorkspace;
    return ClassOutcome::kStop;
  }
  // Rows at p (R) and p + jn (dR/dpar(j)); objects from o, one of
  // `length` values each: R^-1, then the sandwich of each parameter.
  const int64_t p = h.take((m.k + 1) * (n + length));
  if (p == 0) return ClassOutcome::kStop;
  const int64_t o = p + (m.k + 1) * n;
  fill_toeplitz_rows(h, m, p);
  list_rows(h, m, p);
  if (!invert_rows(h, m, s, p)) return h.cannot_form(form_class);
  list_inverse(h, m, s.inverse_base());
  store_object(h, m, s.inverse_base(), o);
  h.sandwich_offset = s.sandwich_offset();
  for (int32_t j = 1; j <= m.k; ++j) {
    const int32_t k = f + j - 1;
    if (!q7vvsa(h, p + j * n, s.inverse_base() + 1, k)) return ClassOutcome::kStop;
    store_object(h, m, s.sandwich_offset(), o + j * length);
    h.type(k) = type_code::kCorrelation;
    stlbri(h, k, {storage_code::kToeplitz, h.first_scale, p + j * n, 0},
           {inverse_code(m), h.second_scale, o + j * length, 0});
  }
  list_traces(h, m, f);
  h.entry() = ResultEntry{{storage_code::kToeplitz, h.first_scale, p, 0}, {inverse_code(m), h.second_scale, o, 0}};
  return ClassOutcome::kFinish;
}

}  // namespace ostrel
