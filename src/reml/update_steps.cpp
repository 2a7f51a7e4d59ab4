// The rules of the parameter update by parameter type: limits on the
// relative change of variances, correlations kept inside (-1, 1), bounds,
// the hold of parameters at zero or at a boundary, the condition restart,
// the score corrections for held parameters and the bookkeeping of codes
// and reference values at the end of the update.
#include <algorithm>
#include <cmath>

#include "reml/update_steps.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel::update_detail {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

// Types of this update that structure_tables.h does not name.
constexpr int32_t kBoundedCorrelation = type_code::kPositive;  // correlation in [0, 1)
constexpr int32_t kRange = 8;
// Held for one iteration at zero (2, Z, after the update).
// Correlations tied through an entry above this take the simpler rule.
constexpr int32_t kLooseCorrelationTie = 99990;
// A condition value above this inflates the AI diagonal and restarts.
constexpr double kConditionLimit = 1000.0;

// The parameter's previous and reference values for the rules.
struct RuleInput {
  int32_t k = 0;
  int32_t p = 0;
  double gamma = 0.0;  // value at the start of the pass
  double delta = 0.0;
  double se = 0.0;
  double prev = 0.0;
  double ref = 0.0;
};

double sign_of(double x) { return x < 0.0 ? -1.0 : 1.0; }

// Flip back after a sign change of more than half: the step factor returns
// to that of the previous update.
void restore_previous_step(UpdateRun& r) {
  r.a.step_factor = r.memory.previous_step;
  r.pass_step = r.memory.previous_step;
}

// x / prev < -0.5 for a correlation; a previous value of 0 has no sign to
// lose, so any x may follow it.
bool sign_flips(double x, double prev) { return prev != 0.0 && x / prev < -0.5; }

double correlation(UpdateRun& r, const RuleInput& in) {
  const double prev = in.prev;
  const double d = sign_of(in.delta) * std::min(std::fabs(in.delta), 0.3);
  double x = in.gamma + d;
  if (r.vc(in.p) > kLooseCorrelationTie) {
    if (prev == 0.0) return x;
    if (sign_flips(x, prev)) {
      restore_previous_step(r);
      return -prev;
    }
    if (std::fabs(x) > (std::fabs(prev) + 2.0) / 3.0) return (sign_of(x) * 2.0 + prev) / 3.0;
    return x;
  }
  if (std::fabs(x) < sp(1e-5f)) x = sp(0.1f) * prev;
  if (sign_flips(x, prev)) {
    restore_previous_step(r);
    x = -prev;
  } else if (std::fabs(x) > std::fabs(prev) && std::fabs(prev) >= std::fabs(in.ref) &&
             std::fabs(in.ref) >= sp(0.994f)) {
    r.code(in.p) = constraint_code::kBoundary;
    x = prev;
  } else if (std::fabs(x) > (std::fabs(prev) + 2.0) / 3.0) {
    x = x > 0.0 ? (2.0 + prev) / 3.0 : (-2.0 + prev) / 3.0;
  }
  const double g = x == in.ref && std::fabs(x - prev) > sp(0.29f) ? (x + prev) / 2.0 : x;
  if (std::fabs(g) >= std::fabs(prev) && std::fabs(g) == 0.995) r.code(in.p) = constraint_code::kBoundary;
  return g;
}

double bounded_correlation(UpdateRun& r, const RuleInput& in) {
  const double new0 = in.gamma + in.delta;
  if (new0 > 0.999) {
    if (in.prev > 0.999) r.code(in.p) = constraint_code::kBoundary;
    return sp(0.1f) * in.prev + 0.8999099761605263;
  }
  if (new0 < 0.0) {
    if (in.prev < 2e-7) r.code(in.p) = constraint_code::kBoundary;
    return sp(0.1f) * in.prev;
  }
  return new0;
}

// A variance or variance ratio whose step would reach zero: held at zero
// for this iteration (77) or bound (B) when it is already negligible.
double zero_boundary(UpdateRun& r, const RuleInput& in) {
  const double g = in.prev > 1e-9 ? in.gamma / kGrowth : in.gamma;
  const double x = (in.ref / kGrowth - in.prev) / in.se * 10000.0;
  const bool rounds_to_zero = std::fabs(x) < 0.5;  // nint(x) == 0
  int32_t& code = r.code(in.p);
  if ((rounds_to_zero && in.prev < sp(1e-4f) * in.se) || in.prev < 1e-6 ||
      (code == constraint_code::kZero && in.prev < sp(1e-5f))) {
    code = constraint_code::kBoundary;
    r.restore[cell(in.p)] = g;
  } else {
    code = kHeldAtZero;
  }
  trace_temp_fix(r, in.p, in.ref, in.prev, g);
  return g;
}

// A positive value whose Newton step would take it to zero or below.
double positive_to_zero(UpdateRun& r, const RuleInput& in, int32_t t) {
  const double g = in.gamma;
  const double new0 = g + in.delta;
  if (t == type_code::kCovariance) return std::max(new0, -sp(0.3f) * g);
  if (g > sp(0.1f) * in.se) return g / kGrowth;
  if (g > sp(1e-4f) && r.pass_step < sp(0.99f)) return g / kGrowth;
  const int32_t code = r.code(in.p);
  if (in.se > g && (t == type_code::kMatern || code == constraint_code::kUnbounded)) return -(g * r.pass_step);
  if (code <= constraint_code::kZero && t <= type_code::kRatio) return zero_boundary(r, in);
  return g + sp(0.2f) * std::max(in.delta, -0.5);
}

// Variances, ratios, covariances and the other types, by the sign of the
// value.
double general(UpdateRun& r, const RuleInput& in, int32_t t) {
  const double g = in.gamma;
  const double d = in.delta;
  const double new0 = g + d;
  if (g == 0.0) return d / 3.0;
  if (g > 0.0) {
    if (d > 0.0) return std::min(new0, kGrowth * g);
    if (g > -d) return std::max(new0, g / kGrowth);
    return positive_to_zero(r, in, t);
  }
  if (t > type_code::kCorrelation) return d >= 0.0 ? g + std::min(d, -100.0 * g) : g + std::max(d, 100.0 * g);
  if (g <= -0.99) return d >= 0.0 ? new0 : std::max(g + sp(0.7f) * d, 10.0 * g);
  if (d > g) return new0;
  return new0 < -0.99 ? std::max(g + 0.5 * d, -0.99) : std::max(g + 0.5 * d, 10.0 * g);
}

double rule_by_type(UpdateRun& r, const RuleInput& in) {
  const int32_t t = r.type(in.p);
  const double new0 = in.gamma + in.delta;
  switch (t) {
    case type_code::kCorrelation: return correlation(r, in);
    case kBoundedCorrelation: return bounded_correlation(r, in);
    case type_code::kLoading:
      r.maxrel = std::max(r.maxrel, std::fabs(in.delta) / std::max(sp(0.3f) * in.se, std::fabs(in.gamma)));
      return new0;
    case kRange: {
      const double lower = r.a.lower_bounds[cell(in.p)];
      return lower > new0 ? (2.0 * lower + in.gamma) / 3.0 : new0;
    }
    default: return general(r, in, t);
  }
}

// The condition restart: every diagonal of the kept AI copy is inflated,
// held marks are cleared and the pass starts again with a smaller step.
// A hold at zero made in the abandoned pass is cleared as well: the pass
// starts again from the unreduced value, which must not stay frozen.
void condition_restart(UpdateRun& r, double condition) {
  const double f = 1.0 + 1.0 / condition;
  trace_condition_restart(r, f);
  for (int32_t k = 1; k <= r.a.na; ++k) r.kept_at(k, k) *= f;
  for (int32_t p = 1; p <= r.a.ngam; ++p) {
    int32_t& c = r.code(p);
    if (r.position(p) < 1) continue;
    if (c >= kHeldMark && c <= kHeldMark + 9) c %= 10;
    if (c == kHeldAtZero) c = r.entry_code[cell(p)];
  }
  r.changed = 0;
  r.a.change_status = 0;
  r.a.step_factor = kStepCut * r.pass_step;
  r.restarted = true;
}

}  // namespace

bool apply_step_rules(UpdateRun& r, int32_t k, double delta, double se) {
  RuleInput in;
  in.k = k;
  in.p = r.parameter(k);
  in.gamma = r.gamma(in.p);
  in.delta = delta;
  in.se = se;
  const int32_t q = r.vc(in.p);
  const double new0 = in.gamma + delta;
  if (q < 0) {
    r.gamma(in.p) = new0;
    return false;
  }
  in.prev = q == 0 ? r.restore[cell(in.p)] : in.gamma;
  in.ref = q == 0 ? r.ref(in.p) : sp(0.8f) * in.gamma;
  const double g = rule_by_type(r, in);
  r.gamma(in.p) = g;
  if (!(std::fabs(g - new0) > 1e-10)) return false;
  ++r.changed;
  r.a.change_status = r.changed;
  const double condition = r.diagonal[cell(k)] * r.inverse[cell(packed_index(k, k))];
  trace_changed_step(r, k, in.ref, in.prev, new0, delta, se, condition);
  if (!r.restarted) {
    if (condition != 0.0) r.inflation_limit = 1.0 + 1.0 / condition;
    if (condition > kConditionLimit) {
      condition_restart(r, condition);
      return true;
    }
  }
  if (r.code(in.p) <= constraint_code::kUnbounded) r.code(in.p) += kHeldMark;
  return false;
}

void correct_scores_for_held(UpdateRun& r) {
  UpdateArgs& a = r.a;
  for (int32_t k = 1; k <= a.na; ++k) {
    const int32_t p = r.parameter(k);
    if (r.code(p) <= kHeldMark) continue;
    const double h = r.gamma(p) - r.restore[cell(p)];
    trace_temp_fix(r, p, r.restore[cell(p)], r.gamma(p), h);
    r.restore[cell(p)] = r.gamma(p);
    for (int32_t j = 1; j <= a.na; ++j)
      if (j != k && r.code(r.parameter(j)) < 10) a.scores[j] -= r.kept_at(j, k) * h;
  }
}

namespace {

// Percent change of parameter p, measured against its standard error when
// the value is well determined, else against its previous value; -1 when
// it has no position or no previous value.
int32_t percent_change(UpdateRun& r, int32_t p) {
  const int32_t k = r.position(p);
  const double old = r.restore[cell(p)];
  if (k < 1 || old == 0.0 || old == kMissing) return -1;
  const double now = r.gamma(p);
  const double d = r.inverse[cell(packed_index(k, k))];
  const double se = d > 0.0 ? std::sqrt(d) : 0.0;
  const double pc = d > 0.0 && now / se > sp(0.9f) ? std::fabs(old - now) * 100.0 / se
                                                   : std::fabs(old - now) * 100.0 / std::fabs(old);
  if (!(pc >= 0.0)) return 10000;  // a value that is no longer a number
  return static_cast<int32_t>(std::min<int64_t>(nint(std::min(pc, 1e9)), 10000));
}

}  // namespace

void settle_parameters(UpdateRun& r) {
  UpdateArgs& a = r.a;
  for (int32_t p = 1; p <= a.ngam; ++p) {
    a.change_status = std::max(a.change_status, percent_change(r, p));
    r.ref(p) = r.entry[cell(p)];
    const int32_t q = r.vc(p);
    if (q > 0) r.gamma(p) = r.gamma(q) * r.link(p);
    int32_t& c = r.code(p);
    if (c == constraint_code::kZero) {
      c = constraint_code::kPositive;
    } else if (c == kHeldAtZero) {
      c = constraint_code::kZero;
      a.change_status = std::max(a.change_status, 100);
    }
  }
}

}  // namespace ostrel::update_detail
