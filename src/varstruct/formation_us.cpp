// US structures: the first iteration's preparation, the matrix passed on
// with level divisor 2, the inversion with its repair and step-back
// passes, and the entries, traces and "!ADJUST" factor of the accepted
// matrix.
#include "varstruct/formation_us.h"

#include <cmath>

#include "shared/debugprint.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/formation_us_layout.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

// A matrix that is not positive definite is moved back at most this often
// in one formation.
constexpr int32_t kMaxStepBacks = 9;
// Once more passes than this were accepted, the parameters are marked B.
constexpr int32_t kStepBacksBeforeBoundary = 2;
// Iteration numbers above this are the caller's extra evaluations.
constexpr int32_t kExtraEvaluations = 2000;
// A zero covariance starts at this share of its row's variance.
const double kZeroCovarianceShare = sp(1e-5f);
// The first iteration's repair: variances at or below the small one are
// raised, then every variance is inflated.
const double kSmallVariance = sp(0.001f);
constexpr double kRaisedVariance = 0.5;
const double kInflation = sp(1.1f);

enum class Verdict { kAccepted, kAgain, kFailed };

struct Pivots {
  int32_t singular = 0;
  int32_t negative = 0;
};

// Type codes (C off the diagonal, the call's variance type on it); a
// constraint code of 0 or less becomes P.
void set_codes(FormationHost& h, const UsLayout& u) {
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const int32_t k = u.parameter(i, j);
      h.type(k) = i == j ? h.variance_type : type_code::kCovariance;
      if (h.constraint(k) <= 0) h.constraint(k) = constraint_code::kPositive;
    }
  }
}

void fix_at_zero(FormationHost& h, int32_t k) {
  h.constraint(k) = constraint_code::kFixed;
  h.gamma(k) = 0.0;
}

// First iteration: codes; with level divisor 2 a row whose variance is
// constrained to zero is fixed at zero; covariances constrained to zero
// are fixed there, and free ones that are exactly 0 are moved off 0 so
// that they can be estimated.
void prepare_first_iteration(FormationHost& h, const UsLayout& u, bool passed_on) {
  set_codes(h, u);
  for (int32_t i = 1; i <= u.n; ++i) {
    if (passed_on && h.constraint(u.parameter(i, i)) == constraint_code::kZero) {
      for (int32_t j = 1; j <= i; ++j) fix_at_zero(h, u.parameter(i, j));
    }
    for (int32_t j = 1; j < i; ++j) {
      const int32_t k = u.parameter(i, j);
      if (h.constraint(k) == constraint_code::kZero) {
        fix_at_zero(h, k);
      } else if (h.constraint(k) <= constraint_code::kUnbounded && h.gamma(k) == 0.0) {
        h.gamma(k) = kZeroCovarianceShare * h.gamma(u.parameter(i, i));
      }
    }
  }
}

// Level divisor 2: the matrix itself (rows whose variance sits on the
// boundary fixed at zero) takes the place of the inverse.
ClassOutcome pass_on(FormationHost& h, const UsLayout& u) {
  for (int32_t i = 1; i <= u.n; ++i) {
    if (h.constraint(u.parameter(i, i)) != constraint_code::kBoundary) continue;
    for (int32_t j = 1; j <= i; ++j) fix_at_zero(h, u.parameter(i, j));
  }
  const int64_t p = h.take(u.count);
  if (p == 0) return ClassOutcome::kStop;
  for (int64_t k = 1; k <= u.count; ++k) h.x(p + k - 1) = h.gamma(u.parameter(k));
  h.entry() =
      ResultEntry{{storage_code::kIdentityMultiple, h.first_scale, 0, 0}, {storage_code::kPacked, h.first_scale, p, 0}};
  if (h.args.debug) q7vplt(" USsingG", u.values(h), h.args.unit);
  return ClassOutcome::kSkipFinish;
}

// Copies V into scratch 1 .. T and inverts the copy in place (rows found
// singular become zero rows); log det V goes to the structure.  False,
// with the error word 6, when the scratch does not fit.
bool invert_copy(FormationHost& h, const UsLayout& u, Pivots& p) {
  int32_t* list = us_integer_scratch(h, u);
  if (list == nullptr) return false;
  for (int64_t k = 1; k <= u.count; ++k) h.x(k) = h.gamma(u.parameter(k));
  q7vsmige(&h.args.work[1], 0, u.work_offset(), h.logdet(), list, p.singular, u.n, p.negative);
  return true;
}

// Step back: every value halfway to the previous iteration's.
Verdict step_back(FormationHost& h, StructureRecord r, const UsLayout& u, const Pivots& p, int32_t& passes) {
  const FormationArgs& a = h.args;
  if (a.debug) fio::write_free(a.unit, "SMIGE", u.first, u.n, p.singular, p.negative);
  for (int64_t k = 1; k <= u.count; ++k) {
    const int32_t q = u.parameter(k);
    h.gamma(q) = (h.gamma(q) + a.previous[static_cast<std::size_t>(q)]) / 2.0;
  }
  q7verror("NonPosDef US matrix modified", 1);
  if (a.debug) q7vplt(" USpst", u.values(h), a.unit);
  if (++passes > kMaxStepBacks) return Verdict::kFailed;
  if (r.us_step_backs() > kStepBacksBeforeBoundary) {
    for (int64_t k = 1; k <= u.count; ++k) h.constraint(u.parameter(k)) = constraint_code::kBoundary;
  }
  return Verdict::kAgain;
}

// A matrix accepted although it is not positive definite.
Verdict accept_as_it_is(StructureRecord r, int32_t passes) {
  r.us_step_backs() += passes;
  return Verdict::kAccepted;
}

// First iteration: a matrix with singular rows, or one whose first
// parameter is constrained positive, has its diagonal inflated and is
// formed again.
Verdict repair_first_iteration(FormationHost& h, StructureRecord r, const UsLayout& u, const Pivots& p,
                               int32_t passes) {
  q7verror("US matrix is not positive definite! Modified", 2);
  if (h.args.debug) q7vplt(" USinv", h.args.work.subspan(1, static_cast<std::size_t>(u.count)), h.args.unit);
  if (p.singular == 0 && h.constraint(u.first) != constraint_code::kPositive) return accept_as_it_is(r, passes);
  for (int32_t i = 1; i <= u.n; ++i) {
    double& v = h.gamma(u.parameter(i, i));
    if (v <= kSmallVariance) v = kRaisedVariance;
    v *= kInflation;
  }
  return Verdict::kAgain;
}

// What becomes of a matrix with singular or negative pivots.
Verdict judge(FormationHost& h, StructureRecord r, const UsLayout& u, const Pivots& p, int32_t& passes) {
  const int32_t iteration = h.args.iteration;
  if (iteration > kExtraEvaluations && p.singular > 0) return Verdict::kFailed;
  if (iteration == 1) return repair_first_iteration(h, r, u, p, passes);
  if (h.constraint(u.first) <= constraint_code::kZero) return step_back(h, r, u, p, passes);
  if (passes >= 1) return accept_as_it_is(r, passes);
  if (iteration == 2 || iteration == 3) return step_back(h, r, u, p, passes);
  if (p.singular > 0) return Verdict::kFailed;
  return accept_as_it_is(r, passes);
}

// "!ADJUST" on a residual structure: log det V and the traces scaled by
// (first record weight / n + adjustment) / dimension of structure 1.
void adjust(FormationHost& h, const UsLayout& u) {
  const ResidualPatternArgs& res = h.args.residual;
  if (h.args.asuv_mode > 1) {
    q7verror(" You may not use !ADJUST with !ASUV", 3);
    return;
  }
  const double first_weight = res.record_weights.size() > 1 ? res.record_weights[1] : 0.0;
  const double g = (first_weight / u.n + res.adjustment) / h.args.table.record(1).dimension();
  h.logdet() *= g;
  for (int64_t k = 1; k <= u.count; ++k) h.trace(u.parameter(k)) *= g;
}

// The US record that follows a cumulative multinomial's residual record:
// the records' own tri-diagonal weight blocks (the band of special entry
// 1, kind 3, word 5 the order) stand for R^-1, and this matrix, fixed at
// 0, only holds the place of the thresholds.  It is neither repaired nor
// counted in log|R|.
bool threshold_placeholder(const FormationHost& h, StructureRecord r) {
  const FormationArgs& a = h.args;
  if (h.structure < 2 || a.table.record(h.structure - 1).form_class() != form_class::kMultinomialResidual) return false;
  if (a.specials.count() < 1) return false;
  const SpecialMatrixEntry e = a.specials.entry(1);
  return e.kind() == 3 && e.fifth_word() == r.dimension();
}

// The accepted matrix: codes, traces and parameter entries from the
// inverse in scratch, the inverse kept below the mark; then the pattern
// inverses of a multivariate residual, or the "!ADJUST" factor.
ClassOutcome accept(FormationHost& h, StructureRecord r, const UsLayout& u) {
  set_codes(h, u);
  const int64_t p = h.take(u.count);
  if (p == 0) return ClassOutcome::kStop;
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const int64_t k = packed_index(i, j);
      const int64_t code = storage_code::kPackedUnitBase + k;
      h.trace(u.parameter(k)) = (i == j ? 1.0 : 2.0) * h.x(k);
      stlbri(h, u.parameter(k), {code, h.first_scale, 0, 0}, {code, h.second_scale, p, 0});
      h.x(p + k - 1) = h.x(k);
    }
  }
  h.entry() = ResultEntry{{storage_code::kIdentityMultiple, h.first_scale, 0, 0},
                          {storage_code::kPacked, h.second_scale, p, 0}};
  const ResidualPatternArgs& res = h.args.residual;
  if (u.n == res.trait_count && res.count > 0) {
    if (threshold_placeholder(h, r)) return ClassOutcome::kSkipFinish;
    return us_has_patterns(h) ? us_pattern_inverses(h, r) : ClassOutcome::kSkipFinish;
  }
  if (h.structure <= h.args.residual_structure_count && res.adjustment != 0.0) adjust(h, u);
  return ClassOutcome::kFinish;
}

}  // namespace

ClassOutcome form_us(FormationHost& h, StructureRecord r) {
  const UsLayout u(h.order, r.first_parameter());
  if (r.model_parameter_count() != u.count) {
    if (h.args.debug) fio::write(h.args.unit, "(18I4)", form_class::kUs, h.structure, r.all());
    return h.cannot_form(form_class::kUs);
  }
  const bool passed_on = r.level_divisor() == 2;
  if (h.args.iteration == 1) prepare_first_iteration(h, u, passed_on);
  if (passed_on) return pass_on(h, u);
  int32_t passes = 0;
  const bool placeholder = threshold_placeholder(h, r);
  for (;;) {
    if (h.args.debug) q7vplt(" USpre", u.values(h), h.args.unit);
    Pivots p;
    if (!invert_copy(h, u, p)) return ClassOutcome::kStop;
    if (placeholder) {
      h.logdet() = 0.0;
      break;
    }
    if (p.singular + p.negative == 0) break;
    const Verdict v = judge(h, r, u, p, passes);
    if (v == Verdict::kFailed) return h.cannot_form(form_class::kUs);
    if (v == Verdict::kAccepted) break;
  }
  return accept(h, r, u);
}

}  // namespace ostrel
