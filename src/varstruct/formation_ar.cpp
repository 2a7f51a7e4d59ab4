// AR, MA and ARMA: the choice of the model within the classes, the
// corrections of the parameters and the closed form of AR(1).
#include "varstruct/formation_ar.h"

#include <cmath>

#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/formation_ar_steps.h"
#include "varstruct/formation_identity.h"
#include "varstruct/special_matrix.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

// The AR bound used when the caller gives none in (0, 1): |phi| = 1 would
// make the AR(1) matrix singular.
const double kDefaultArBound = sp(0.999f);

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

bool covariance_form(StructureRecord r) { return r.sub_kind() != 1; }

// The record becomes AR(1) with one parameter and is formed as such.  The
// parameters it drops are fixed (they have no derivative any more).  A
// structure with appended variances cannot drop parameters in front of
// them, so it cannot be formed.
ClassOutcome as_ar1(FormationHost& h, StructureRecord r, int32_t form_class) {
  if (r.model_parameter_count() != r.parameter_count()) return h.cannot_form(form_class);
  for (int32_t k = r.first_parameter() + 1; k <= r.last_parameter(); ++k) h.constraint(k) = constraint_code::kFixed;
  r.parameter_count() = 1;
  r.model_parameter_count() = 1;
  r.form_class() = form_class::kAr;
  return form_ar(h, r);
}

// AR(1) on one point: the correlation is dropped (and fixed) and the record
// keeps its variances only, formed as IDEN under the scales already taken.
ClassOutcome single_point(FormationHost& h, StructureRecord r) {
  const int32_t f = r.first_parameter();
  h.constraint(f) = constraint_code::kFixed;
  r.parameter_count() -= 1;
  r.form_class() = form_class::kIdentity;
  r.model_parameter_count() = 0;
  if (r.parameter_count() == 0) {
    r.first_parameter() = 0;
    r.sub_kind() = 0;
  } else {
    r.first_parameter() = f + 1;
  }
  return form_identity(h, r);
}

// phi within the AR bound; at the bound it is fixed.
double bounded_phi(FormationHost& h, StructureRecord r) {
  const int32_t f = r.first_parameter();
  const double bound = h.args.ar_bound > 0.0 && h.args.ar_bound < 1.0 ? h.args.ar_bound : kDefaultArBound;
  if (std::fabs(h.gamma(f)) >= bound) {
    h.gamma(f) = std::copysign(bound, h.gamma(f));
    h.constraint(f) = constraint_code::kFixed;
  }
  if (r.parameter_count() == 2 && h.constraint(f + 1) == constraint_code::kBoundary)
    h.constraint(f) = constraint_code::kFixed;
  return h.gamma(f);
}

// Where the sections of a sub-sectioned AR(1) start: true at point i when
// point i opens a segment.  Without sections only point 1 does.
struct Segments {
  std::span<const int32_t> ints;
  int64_t position = 0;  // 0: no sections
  bool opens(int32_t i) const {
    if (i == 1) return true;
    if (position == 0) return false;
    return ints[at(position + 2 * (i - 1))] != ints[at(position + 2 * (i - 2))];
  }
  bool closes(int32_t i, int32_t n) const { return i == n || opens(i + 1); }
};

Segments segments_of(const FormationHost& h, StructureRecord r) {
  const int32_t link = r.sub_structure_count();
  const SpecialMatrixTable& t = h.args.specials;
  if (link >= 0 || -link > t.count() || t.entry(-link).kind() != special_kind::kSubSection) return {};
  return {h.args.special_ints, t.entry(-link).integer_position()};
}

// The AR(1) values at the storage taken: R row at p, R^-1 band at p + n,
// dR row at p + 3n - 1, the band of R^-1 dR R^-1 at p + 4n - 1.  Returns
// the number of segments.
int32_t fill_ar1(FormationHost& h, const Segments& seg, double phi, bool correlation, int64_t p) {
  const int32_t n = h.order;
  const double c = 1.0 - phi * phi;
  const double rho0 = correlation ? 1.0 : 1.0 / c;
  const double drho0 = correlation ? 0.0 : 2.0 * phi / (c * c);
  const int64_t row = p, band = p + n, drow = p + 3 * n - 1, dband = p + 4 * n - 1;
  // R^-1 = s Q, Q tridiagonal (ends 1, interior 1 + phi^2, off -phi); the
  // derivative band is -d(s Q)/dphi.
  const double s = correlation ? 1.0 / c : 1.0;
  const double ds = correlation ? 2.0 * phi / (c * c) : 0.0;
  int32_t b = 0;
  double rho = rho0, drho = drho0;
  for (int32_t i = 1; i <= n; ++i) {
    if (seg.opens(i)) {
      ++b;
      rho = rho0;
      drho = drho0;
    } else {
      drho = rho + phi * drho;
      rho = phi * rho;
    }
    h.x(row + i - 1) = flushed(rho);
    h.x(drow + i - 1) = flushed(drho);
    const bool first = seg.opens(i), last = seg.closes(i, n);
    if (first && last) {  // a segment of one point: R = rho0
      h.x(band + i - 1) = 1.0 / rho0;
      h.x(dband + i - 1) = drho0 / (rho0 * rho0);
    } else if (first || last) {
      h.x(band + i - 1) = s;
      h.x(dband + i - 1) = -ds;
    } else {
      h.x(band + i - 1) = s * (1.0 + phi * phi);
      h.x(dband + i - 1) = -(ds * (1.0 + phi * phi) + s * 2.0 * phi);
    }
    if (i < n) {
      const bool cut = seg.opens(i + 1);
      h.x(band + n + i - 1) = cut ? 0.0 : -s * phi;
      h.x(dband + n + i - 1) = cut ? 0.0 : ds * phi + s;
    }
  }
  return b;
}

ClassOutcome form_ar1(FormationHost& h, StructureRecord r) {
  const int32_t n = h.order;
  const int32_t f = r.first_parameter();
  const double phi = bounded_phi(h, r);
  const bool correlation = !covariance_form(r);
  const int64_t p = h.take(6 * static_cast<int64_t>(n) - 2);
  if (p == 0) return ClassOutcome::kStop;
  const Segments seg = segments_of(h, r);
  const int32_t b = fill_ar1(h, seg, phi, correlation, p);
  if (b > n / 2) q7verror("Possible !SUBSECTION error: Check order of data", 2);
  const double c = 1.0 - phi * phi;
  const double log_c = std::log(std::fabs(c));
  // Each segment of L points has log det (L - 1) log c as a correlation
  // matrix and -log c as a covariance matrix.
  h.logdet() = correlation ? (n - b) * log_c : -b * log_c;
  const double d0 = correlation ? -2.0 * phi : 0.0;
  const double c0 = correlation ? c : 1.0;
  h.trace(f) = n * d0 / c0 + 2.0 * b * phi / c;
  h.type(f) = type_code::kCorrelation;
  h.entry() =
      ResultEntry{{storage_code::kToeplitz, h.first_scale, p, 0}, {storage_code::kBand1, h.second_scale, p + n, 0}};
  stlbri(h, f, {storage_code::kToeplitz, h.first_scale, p + 3 * n - 1, 0},
         {storage_code::kBand1, h.second_scale, p + 4 * n - 1, 0});
  return ClassOutcome::kFinish;
}

double sign_of(double v) { return v < 0.0 ? -1.0 : 1.0; }

// A zero parameter of MA(2) and ARMA starts off zero.
void off_zero(FormationHost& h, int32_t k) {
  if (h.gamma(k) == 0.0) h.gamma(k) = sp(0.01f);
}

// Both parameters divided by d.
void divide_both(FormationHost& h, int32_t f, double d) {
  h.gamma(f) /= d;
  h.gamma(f + 1) /= d;
}

}  // namespace

ClassOutcome form_ar(FormationHost& h, StructureRecord r) {
  const int32_t k = r.model_parameter_count();
  const int32_t n = h.order;
  if (k == 1 && n == 1) return single_point(h, r);
  if (k > 3 || (k == 3 && n < 4)) return as_ar1(h, r, form_class::kAr);
  if (k < 1) return h.cannot_form(form_class::kAr);
  if (k == 1) return form_ar1(h, r);
  ToeplitzModel m;
  m.kind = ToeplitzKind::kAr;
  m.k = k;
  m.correlation = !covariance_form(r);
  m.band = k;
  for (int32_t j = 0; j < k; ++j) m.par[at(j)] = h.gamma(r.first_parameter() + j);
  return form_toeplitz(h, r, form_class::kAr, m);
}

ClassOutcome form_ma(FormationHost& h, StructureRecord r) {
  const int32_t k = r.model_parameter_count();
  const int32_t f = r.first_parameter();
  if (!(k == 1 || (k == 2 && h.order >= 3))) return as_ar1(h, r, form_class::kMa);
  if (k == 1) {
    if (std::fabs(h.gamma(f)) > sp(0.99f)) h.gamma(f) = sp(0.995f) * sign_of(h.gamma(f));
  } else {
    off_zero(h, f);
    off_zero(h, f + 1);
    const double sum = std::fabs(h.gamma(f) + h.gamma(f + 1));
    if (sum > sp(0.99f)) divide_both(h, f, sum + sp(0.01f));
    const double difference = std::fabs(h.gamma(f + 1) - h.gamma(f));
    if (difference > sp(0.99f)) divide_both(h, f, difference + sp(0.01f));
  }
  ToeplitzModel m;
  m.kind = ToeplitzKind::kMa;
  m.k = k;
  m.correlation = !covariance_form(r);
  for (int32_t j = 0; j < k; ++j) m.par[at(j)] = h.gamma(f + j);
  return form_toeplitz(h, r, form_class::kMa, m);
}

ClassOutcome form_arma(FormationHost& h, StructureRecord r) {
  const int32_t f = r.first_parameter();
  if (r.model_parameter_count() != 2 || h.order < 3) return as_ar1(h, r, form_class::kArma);
  off_zero(h, f);
  off_zero(h, f + 1);
  double& phi = h.gamma(f);
  double& theta = h.gamma(f + 1);
  if (std::fabs(phi) > sp(0.999f)) phi = sp(0.999f) * sign_of(phi);
  if (std::fabs(theta) > sp(0.995f)) theta = sp(0.995f) * sign_of(theta);
  if (std::fabs((1.0 - phi * theta) * (phi - theta)) > 1.0 - 2.0 * phi * theta + theta * theta)
    divide_both(h, f, std::fabs(sp(1.01f) * phi * theta));
  ToeplitzModel m;
  m.kind = ToeplitzKind::kArma;
  m.k = 2;
  m.correlation = !covariance_form(r);
  m.par = {phi, theta, 0.0};
  return form_toeplitz(h, r, form_class::kArma, m);
}

}  // namespace ostrel
