// The structure formation driver q7vvsf: the start of a call, the loop
// over the structure table with shared structures, the scale and
// heterogeneous variances that several classes share, the dispatch on the
// form class and the common finish.
#include "varstruct/q7vvsf.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/fio/write.h"
#include "shared/linalg/packed_products.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/q7vtme.h"
#include "varstruct/formation_ar.h"
#include "varstruct/formation_correlation.h"
#include "varstruct/formation_distance.h"
#include "varstruct/formation_chol.h"
#include "varstruct/formation_fa.h"
#include "varstruct/formation_identity.h"
#include "varstruct/formation_own.h"
#include "varstruct/formation_sar.h"
#include "varstruct/formation_xfa.h"
#include "varstruct/formation_us.h"
#include "varstruct/special_logdet.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr double kVarianceFloor = 1e-18;  // smallest variance the formation divides by
constexpr int32_t kTimedOrder = 800;      // debug timing lines for larger special matrices

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Start of a call: clears the outputs, picks the type code of variances,
// refreshes the special log-determinants and folds the constraint codes.
// False when the refresh ran out of work space.
bool start_call(FormationArgs& a, FormationHost& h) {
  for (int32_t k = 1; k <= a.parameter_count; ++k) {
    a.parameter_entries[at(k)] = ResultEntry{};
    a.traces[at(k)] = 0.0;
  }
  for (int32_t s = 1; s <= a.table.count(); ++s) a.logdets[at(s)] = 0.0;
  a.factor_constraint_count = 0;
  a.xfa_counter = 0;
  a.repair_count = 0;
  // A univariate analysis without "!ASUV" holds its variances as ratios to
  // the residual variance.
  h.variance_type = (a.residual.trait_count == 1 && a.asuv_mode < 2) ? type_code::kRatio : type_code::kVariance;
  int32_t last_order = 0;
  if (!refresh_special_logdets(a, last_order)) return false;
  if (a.debug && last_order > kTimedOrder) q7vtme(a.unit, " pre loop");
  for (int32_t k = 1; k <= a.parameter_count; ++k) {
    int32_t& code = a.constraint[at(k)];
    if (code > 11) code %= 10;
  }
  return true;
}

// A structure that uses an earlier one (name link -1) takes the earlier
// record's words 5-10, structure entry and log-determinant.  False when no
// earlier record has the same first parameter, dimension and class.
bool copy_shared(FormationArgs& a, int32_t s, StructureRecord r) {
  for (int32_t e = s - 1; e >= 1; --e) {
    const StructureRecord earlier = a.table.record(e);
    if (earlier.first_parameter() != r.first_parameter() || earlier.dimension() != r.dimension() ||
        earlier.form_class() != r.form_class())
      continue;
    const auto from = earlier.words(StructureWord::kModelParameterCount, StructureWord::kNameNumber);
    const auto to = r.words(StructureWord::kModelParameterCount, StructureWord::kNameNumber);
    for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i];
    a.structure_entries[at(s)] = a.structure_entries[at(e)];
    a.logdets[at(s)] = a.logdets[at(e)];
    return true;
  }
  return false;
}

// Raises a variance below the floor to the floor and constrains it positive.
double floored_variance(FormationHost& h, int32_t k) {
  if (h.gamma(k) < kVarianceFloor) {
    h.gamma(k) = kVarianceFloor;
    h.constraint(k) = constraint_code::kPositive;
  }
  return h.gamma(k);
}

// The common variance sigma^2 (record word 13): sigma^2 and 1/sigma^2 below
// the mark, the structure's objects scaled by them.
bool take_common_variance(FormationHost& h, StructureRecord r) {
  const double v = floored_variance(h, r.scale_parameter());
  r.model_parameter_count() = r.parameter_count() - 1;
  const int64_t p = h.take(2);
  if (p == 0) return false;
  h.x(p + 1) = v;
  h.x(p) = 1.0 / v;
  h.first_scale = ScaleRef::single(p + 1);
  h.second_scale = ScaleRef::single(p);
  return true;
}

// The last n parameters are heterogeneous variances: their square roots and
// the reciprocals of those below the mark, the objects scaled on both sides.
bool take_heterogeneous_variances(FormationHost& h, StructureRecord r) {
  const int32_t n = h.order;
  const int32_t first_variance = r.last_parameter() - n + 1;
  r.model_parameter_count() = r.parameter_count() - n;
  for (int32_t j = 0; j < n; ++j) floored_variance(h, first_variance + j);
  const int64_t p = h.take(2 * static_cast<int64_t>(n));
  if (p == 0) return false;
  for (int32_t j = 0; j < n; ++j) {
    const double root = std::sqrt(h.gamma(first_variance + j));
    h.x(p + n + j) = root;
    h.x(p + j) = 1.0 / root;
  }
  h.first_scale = ScaleRef::vector(p + n);
  h.second_scale = ScaleRef::vector(p);
  return true;
}

// Whether a correlation structure's parameter count m, above n, carries
// n heterogeneous variances (false) or none (true); sets `valid`.
bool correlation_without_variances(int64_t n, int64_t m, bool& valid) {
  valid = true;
  if (m == 1 || m == n * (n - 1) / 2 || m == n - 1) return true;
  if (m == n + 1 || m == 2 * n - 1 || m == n * (n + 1) / 2) return false;
  valid = false;
  return false;
}

// Step "scale and variances": the scale references of the structure's
// objects and the model parameter count (record word 5).  False when the
// error word was set.
bool scale_and_variances(FormationHost& h, StructureRecord r, int32_t form_class) {
  const int32_t m = r.parameter_count();
  h.first_scale = ScaleRef::none();
  h.second_scale = ScaleRef::none();
  if (r.scale_parameter() > 0 && form_class != form_class::kOwn) return take_common_variance(h, r);
  r.model_parameter_count() = m;
  if (m <= h.order || form_class < form_class::kAr || form_class > form_class::kDistance) return true;
  if (form_class == form_class::kCorrelation) {
    bool valid = true;
    if (correlation_without_variances(h.order, m, valid)) return true;
    if (!valid) {
      h.cannot_form(form_class);
      return false;
    }
  }
  return take_heterogeneous_variances(h, r);
}

// Order-one structures of the factor and factor-covariance classes are
// scaled identities.
ClassOutcome as_identity(FormationHost& h, StructureRecord r, bool one_parameter) {
  if (one_parameter) r.parameter_count() = 1;
  r.model_parameter_count() = std::min(r.model_parameter_count(), r.parameter_count());
  r.form_class() = form_class::kIdentity;
  return form_identity(h, r);
}

ClassOutcome dispatch(FormationHost& h, StructureRecord r, int32_t form_class);

// A series too short for its model is formed as AR with one parameter.
ClassOutcome as_ar1(FormationHost& h, StructureRecord r) {
  r.parameter_count() = 1;
  r.form_class() = form_class::kAr;
  return dispatch(h, r, form_class::kAr);
}

// Dispatch on the form class (the effective class: 0 for a structure
// without parameters).
ClassOutcome dispatch(FormationHost& h, StructureRecord r, int32_t form_class) {
  using namespace form_class;
  if (form_class <= kIdentity) return form_identity(h, r);
  switch (form_class) {
    case kAr: return form_ar(h, r);
    case kMa: return form_ma(h, r);
    case kArma: return form_arma(h, r);
    case kDiag: return form_diag(h, r);
    case kUs: return form_us(h, r);
    case kCorrelation: return form_correlation(h, r);
    case kSar:
      if (sar_too_short(h, r)) return as_ar1(h, r);
      return form_sar(h, r);
    case kOwn: return form_own(h, r);
    case kFa:
    case kFacv:
      if (h.order == 1) return as_identity(h, r, true);
      return q7vvfa(h, r);
    case kChol:
      if (h.order == 1) return as_identity(h, r, false);
      return form_chol(h, r);
    case kAnte:
      if (h.order == 1) return as_identity(h, r, false);
      return form_ante(h, r);
    case kXfa:
      if (h.order == 1) return as_identity(h, r, false);
      return q7vvxf(h, r);
    case kDistance: return form_distance(h, r);
    default:  // class 4 and classes above 15
      return h.cannot_form(form_class);
  }
}

// The common finish: the appended variances (sigma^2, or the heterogeneous
// variances) share the structure's entry; their traces and their part of
// log det R.
void common_finish(FormationHost& h, StructureRecord r, int32_t form_class) {
  const int32_t n = h.order;
  if (r.scale_parameter() > 0 && form_class != form_class::kOwn) {
    const int32_t k = r.scale_parameter();
    const double v = h.gamma(k);
    h.parameter_entry(k) = h.entry();
    h.trace(k) = n / v;
    h.logdet() += n * std::log(std::fabs(v));
    return;
  }
  for (int32_t k = r.first_parameter() + r.model_parameter_count(); k <= r.last_parameter(); ++k) {
    const double v = h.gamma(k);
    h.parameter_entry(k) = h.entry();
    h.trace(k) = 1.0 / v;
    h.logdet() += std::log(std::fabs(v));
  }
}

// Forms structure s.  False when the call must end (error word set).
bool form_structure(FormationHost& h, int32_t s) {
  FormationArgs& a = h.args;
  const StructureRecord r = a.table.record(s);
  h.structure = s;
  if (r.name_link() == -1) {
    if (copy_shared(a, s, r)) return true;
    a.error = formation_error::kCannotForm + r.form_class();
    return false;
  }
  r.coordinate_field() = 0;
  if (r.level_divisor() == 2) {
    h.order = r.dimension() / 2;
  } else {
    h.order = r.dimension();
    r.level_divisor() = 1;
  }
  if (a.debug) fio::write(a.unit, "(A,I5,16I8)", " STRUC", s, r.all());
  // A structure without a parameter value is a plain identity.
  const int32_t form_class = r.first_parameter() <= 0 && r.form_class() > 0 ? 0 : r.form_class();
  if (!scale_and_variances(h, r, form_class)) return false;
  const ClassOutcome outcome = dispatch(h, r, form_class);
  if (outcome == ClassOutcome::kStop) return false;
  if (outcome == ClassOutcome::kFinish) common_finish(h, r, form_class);
  return true;
}

}  // namespace

void q7vvsf(FormationArgs& args) {
  FormationHost host(args);
  if (!start_call(args, host)) return;
  for (int32_t s = 1; s <= args.table.count(); ++s) {
    if (!form_structure(host, s)) return;
  }
}

void q7vvp7(FormationHost& host, int64_t p, int64_t q) {
  const int64_t n = host.order;
  // Element (i, j) of sub-diagonal k = i - j lies at q + kn - k(k - 1)/2 + j - 1.
  const auto store = [&](int64_t i, int64_t j) {
    const int64_t k = i - j;
    host.x(q + k * n - k * (k - 1) / 2 + j - 1) = host.x(p + packed_index(i, j));
  };
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = (i > 3 ? i - 3 : 1); j <= i; ++j) store(i, j);
  }
}

bool q7vvsa(FormationHost& host, int64_t a, int64_t b, int32_t k) {
  const int64_t n = host.order;
  const int64_t count = packed_length(n);
  const int64_t w = host.sandwich_offset;
  // The expansion, the sandwich and the square work matrix are scratch and
  // must lie below the mark.
  if (!host.scratch_fits(std::max({count, w + count, 3 * w + n * n - 1}))) return false;
  for (int64_t i = 1; i <= n; ++i)
    for (int64_t j = 1; j <= i; ++j) host.x(packed_index(i, j)) = host.x(a + i - j);
  host.expanded_count = count;
  const std::span<double> work = host.args.work;
  const auto from = [&](int64_t p) { return work.subspan(static_cast<std::size_t>(p - 1)); };
  host.trace(k) = q7vvtr(from(1), from(b), static_cast<int32_t>(n));
  q7vvaa(from(w + 1), from(b), from(1), from(3 * w), static_cast<int32_t>(n));
  return true;
}

}  // namespace ostrel
