// SAR and SAR2: the Toeplitz rows of R and their derivatives by the
// autoregressive recursions, R^-1 of SAR as the closed-form AR(2)
// precision band, R^-1 of SAR2 through the packed inverse.
#include "varstruct/formation_sar.h"

#include <array>
#include <cmath>

#include "shared/debugprint.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "varstruct/formation_identity.h"
#include "varstruct/q7vvsf.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

const double kRhoLimit = sp(0.995f);  // SAR: |rho| above this is pulled back
const double kRhoPull = sp(0.01f);
const double kSplit = sp(0.98f);  // SAR2: equal roots are split by this factor

// A value with its derivatives in the structure's (at most two) parameters.
struct Dual {
  double v = 0.0;
  std::array<double, 2> d{};
};
Dual constant(double v) { return Dual{v, {0.0, 0.0}}; }
Dual operator+(Dual a, Dual b) { return {a.v + b.v, {a.d[0] + b.d[0], a.d[1] + b.d[1]}}; }
Dual operator-(Dual a, Dual b) { return {a.v - b.v, {a.d[0] - b.d[0], a.d[1] - b.d[1]}}; }
Dual operator*(Dual a, Dual b) { return {a.v * b.v, {a.d[0] * b.v + a.v * b.d[0], a.d[1] * b.v + a.v * b.d[1]}}; }
Dual operator/(Dual a, Dual b) {
  const double q = a.v / b.v;
  return {q, {(a.d[0] - q * b.d[0]) / b.v, (a.d[1] - q * b.d[1]) / b.v}};
}
Dual operator-(Dual a) { return constant(0.0) - a; }

// The autoregressive coefficients phi1..phi3 (phi3 = 0 for SAR).
using Coefficients = std::array<Dual, 3>;

// Correlations rho_0 .. rho_3 of the process: AR(2) by rho_1 = phi1 /
// (1 - phi2), AR(3) by the Yule-Walker start; then the recursion.
std::array<Dual, 4> first_correlations(const Coefficients& phi, int32_t order) {
  std::array<Dual, 4> r;
  r[0] = constant(1.0);
  if (order == 2) {
    r[1] = phi[0] / (constant(1.0) - phi[1]);
    r[2] = phi[0] * r[1] + phi[1];
  } else {
    const Dual d = constant(1.0) - phi[1] - phi[2] * (phi[0] + phi[2]);
    r[1] = (phi[2] * phi[1] + phi[0]) / d;
    r[2] = (phi[1] * (constant(1.0) - phi[1]) + phi[0] * (phi[2] + phi[0])) / d;
  }
  r[3] = phi[0] * r[2] + phi[1] * r[1] + phi[2] * r[0];
  return r;
}

// Writes the first row of R at `row` and of dR/drho_j at drow[j]
// (j < params): the correlations, times the process variance
// 1 / (1 - sum phi_k rho_k) in the covariance form.
void toeplitz_rows(FormationHost& h, const Coefficients& phi, int32_t order, int32_t params, int64_t row,
                   const std::array<int64_t, 2>& drow, bool correlation) {
  const std::array<Dual, 4> start = first_correlations(phi, order);
  Dual scale = constant(1.0);
  if (!correlation) scale = constant(1.0) / (constant(1.0) - phi[0] * start[1] - phi[1] * start[2] - phi[2] * start[3]);
  std::array<Dual, 3> last{};  // rho_{k-1}, rho_{k-2}, rho_{k-3}
  for (int32_t k = 0; k < h.order; ++k) {
    const Dual r = k < 3 ? start[static_cast<std::size_t>(k)] : phi[0] * last[0] + phi[1] * last[1] + phi[2] * last[2];
    last = {r, last[0], last[1]};
    const Dual value = r * scale;
    h.x(row + k) = value.v;
    for (int32_t j = 0; j < params; ++j)
      h.x(drow[static_cast<std::size_t>(j)] + k) = value.d[static_cast<std::size_t>(j)];
  }
}

// Band of two sub-diagonals (code 4) at q: element (i + k, i) of
// sub-diagonal k at q + kn - k(k - 1)/2 + i - 1.
int64_t band2_at(int64_t q, int64_t n, int64_t k, int64_t i) { return q + k * n - k * (k - 1) / 2 + i - 1; }

// The precision matrix P of the AR(2) process with unit innovation
// variance: element (i + k, i) of its band.
Dual precision(const Coefficients& phi, int32_t n, int32_t k, int32_t i) {
  const Dual one = constant(1.0);
  if (k == 2) return -phi[1];
  if (k == 1) return (i == 1 || i == n - 1) ? -phi[0] : -(phi[0] * (one - phi[1]));
  if (i == 1 || i == n) return one;
  if (n == 3) return one - phi[1] * phi[1] + phi[0] * phi[0];
  if (i == 2 || i == n - 1) return one + phi[0] * phi[0];
  return one + phi[0] * phi[0] + phi[1] * phi[1];
}

ClassOutcome form_sar1(FormationHost& h, StructureRecord r) {
  const int32_t n = h.order;
  const int32_t f = r.first_parameter();
  h.type(f) = type_code::kCorrelation;
  double& value = h.gamma(f);
  if (std::fabs(value) > kRhoLimit) value = value / (std::fabs(value) + kRhoPull);
  const Dual rho{value, {1.0, 0.0}};
  const Coefficients phi{rho, -(rho * rho) / constant(4.0), constant(0.0)};
  const int64_t band = 3 * static_cast<int64_t>(n) - 3;
  const int64_t p = h.take(2 * static_cast<int64_t>(n) + 2 * band);
  if (p == 0) return ClassOutcome::kStop;
  const int64_t row = p, drow = p + n, inverse = p + 2 * n, sandwich = p + 2 * n + band;
  const bool correlation = r.sub_kind() == 1;
  toeplitz_rows(h, phi, 2, 1, row, {drow, 0}, correlation);
  // R^-1 = P / s; its derivative's sign reversed gives R^-1 dR R^-1.
  const Dual one = constant(1.0);
  const Dual det = ((one - phi[1]) * (one - phi[1]) - phi[0] * phi[0]) * (one + phi[1]);
  const Dual s = correlation ? det / (one - phi[1]) : one;
  for (int32_t k = 0; k <= 2; ++k) {
    for (int32_t i = 1; i + k <= n; ++i) {
      const Dual e = precision(phi, n, k, i) / s;
      h.x(band2_at(inverse, n, k, i)) = e.v;
      h.x(band2_at(sandwich, n, k, i)) = -e.d[0];
    }
  }
  // log det R = n log|s| - log|(1 + phi2) D|, and its derivative the trace.
  const Dual q = (one + phi[1]) * det;
  h.logdet() = n * std::log(std::fabs(s.v)) - std::log(std::fabs(q.v));
  h.trace(f) = n * s.d[0] / s.v - q.d[0] / q.v;
  h.entry() =
      ResultEntry{{storage_code::kToeplitz, h.first_scale, row, 0}, {storage_code::kBand2, h.second_scale, inverse, 0}};
  stlbri(h, f, {storage_code::kToeplitz, h.first_scale, drow, 0}, {storage_code::kBand2, h.second_scale, sandwich, 0});
  if (h.args.debug)
    q7vplt("SAR tr1",
           std::span<const double>(h.args.work).subspan(static_cast<std::size_t>(row), static_cast<std::size_t>(n)),
           h.args.unit);
  return ClassOutcome::kFinish;
}

// Scratch of SAR2 (m = n(n + 1)/2): the Toeplitz expansion at 1 .. m, the
// sandwich from m + 1, the square work matrix from 3m, the inverse at base
// 3m + n^2, the inverse kernel's cells behind it and its integer lists in
// the integer view of the real words after those.
struct Sar2Scratch {
  int64_t m, inverse_base, kernel_base, list_word, words;
  explicit Sar2Scratch(int64_t n)
      : m(packed_length(n)),
        inverse_base(3 * m + n * n),
        kernel_base(inverse_base + m),
        list_word(kernel_base + n * n + 1),
        words(list_word + n) {}
};

ClassOutcome form_sar2(FormationHost& h, StructureRecord r) {
  const int32_t n = h.order;
  const int32_t f = r.first_parameter();
  h.type(f) = h.type(f + 1) = type_code::kCorrelation;
  if (h.gamma(f) == h.gamma(f + 1)) h.gamma(f + 1) *= kSplit;
  const Dual r1{h.gamma(f), {1.0, 0.0}};
  const Dual r2{h.gamma(f + 1), {0.0, 1.0}};
  const Coefficients phi{r1 + constant(2.0) * r2, -((constant(2.0) * r1 + r2) * r2), r1 * r2 * r2};
  const int64_t band = 4 * static_cast<int64_t>(n) - 6;
  const int64_t p = h.take(3 * static_cast<int64_t>(n) + 3 * band);
  if (p == 0) return ClassOutcome::kStop;
  const int64_t row = p;
  const std::array<int64_t, 2> drow{p + n, p + 2 * n};
  const int64_t inverse = p + 3 * n;
  toeplitz_rows(h, phi, 3, 2, row, drow, r.sub_kind() == 1);
  const Sar2Scratch w(n);
  if (!h.scratch_fits(w.words) || 2 * w.list_word - 1 + 2 * n > static_cast<int64_t>(h.args.iwork.size())) {
    h.args.error = formation_error::kWorkspace;
    return ClassOutcome::kStop;
  }
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) h.x(w.inverse_base + packed_index(i, j)) = h.x(row + i - j);
  int32_t* lists = &h.args.iwork[static_cast<std::size_t>(2 * w.list_word - 1)];
  int32_t mode = kVsmiInputOrder, rank = n, negative = 0;
  q7vsmi(&h.args.work[1], w.inverse_base, w.kernel_base, h.logdet(), lists, lists + n, mode, rank, negative);
  if (mode > 0) return h.cannot_form(form_class::kSar);  // a singular correlation matrix
  q7vvp7(h, w.inverse_base, inverse);
  h.sandwich_offset = w.m;
  for (int32_t j = 0; j < 2; ++j) {
    const int64_t sandwich = inverse + (j + 1) * band;
    if (!q7vvsa(h, drow[static_cast<std::size_t>(j)], w.inverse_base + 1, f + j)) return ClassOutcome::kStop;
    q7vvp7(h, w.m, sandwich);
    stlbri(h, f + j, {storage_code::kToeplitz, h.first_scale, drow[static_cast<std::size_t>(j)], 0},
           {storage_code::kBand3, h.second_scale, sandwich, 0});
  }
  h.entry() =
      ResultEntry{{storage_code::kToeplitz, h.first_scale, row, 0}, {storage_code::kBand3, h.second_scale, inverse, 0}};
  return ClassOutcome::kFinish;
}

}  // namespace

bool sar_too_short(const FormationHost& h, StructureRecord r) {
  const int32_t k = r.model_parameter_count();
  return (k == 1 && h.order < 3) || (k == 2 && h.order < 4);
}

ClassOutcome form_sar(FormationHost& h, StructureRecord r) {
  const int32_t k = r.model_parameter_count();
  if (k == 1) return form_sar1(h, r);
  if (k == 2) return form_sar2(h, r);
  if (h.order == 1) {
    r.form_class() = form_class::kIdentity;
    return form_identity(h, r);
  }
  return h.cannot_form(form_class::kSar);
}

}  // namespace ostrel
