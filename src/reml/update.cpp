// q7vupd: the average-information update of the variance parameters; the
// step factor, the equality folding, the singular rows, the Newton solve
// with its generalised inverse, the passes and the new step factor.
#include "reml/update.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "reml/update_steps.h"
#include "shared/linalg/span_check.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"
#include "shared/span1.h"

namespace ostrel {

using namespace update_detail;

namespace update_detail {
double& UpdateRun::kept_at(int64_t i, int64_t j) { return kept[static_cast<std::size_t>(packed_index(i, j))]; }
}  // namespace update_detail

namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

// Rows whose code is above this take no part in the solve.
constexpr int32_t kLastFreeCode = 3;
// The largest step the correlation rule lets a correlation take.
constexpr double kCorrelationStepLimit = 0.3;
// A diagonal below this marks a free row singular before the solve.
constexpr double kZeroDiagonal = 1e-18;
// Two rows whose correlation exceeds this are taken as the same row.
constexpr double kCollinear = 0.999999999;

void check_lengths(const UpdateArgs& a) {
  const int64_t tri = packed_length(a.na);
  require_span_cells("q7vupd", "scores", a.scores.size(), a.na);
  require_span_cells("q7vupd", "parameter_at", a.parameter_at.size(), a.na);
  require_span_cells("q7vupd", "AI", a.ai.size(), tri);
  require_span_cells("q7vupd", "ginverse", a.ginverse.size(), tri);
  require_span_cells("q7vupd", "position_of", a.position_of.size(), a.ngam);
  require_span_cells("q7vupd", "reference", a.reference.size(), a.ngam);
  require_span_cells("q7vupd", "lower_bounds", a.lower_bounds.size(), a.ngam);
  require_span_cells("q7vupd", "constraint", a.parameters.constraint.size(), a.ngam);
  require_span_cells("q7vupd", "type", a.parameters.type.size(), a.ngam);
  require_span_cells("q7vupd", "value", a.parameters.value.size(), a.ngam);
}

// Step 1: the step factor and the loading inflation percentage follow the
// change of the log-likelihood.  True when IF% changed.
bool step_from_logl(UpdateRun& r) {
  UpdateArgs& a = r.a;
  int32_t& inf = a.words.inflation_percent;
  if (a.iteration == 1) {
    r.memory.previous_step = a.step_factor;
    return false;
  }
  const int32_t before = inf;
  const double d = a.delta_logl;
  if (d < -0.5) {
    inf = d < -5.0 ? std::min(inf + 5, 50) : (inf < 8 ? inf + 3 : inf + 2);
    a.step_factor = std::min(kStepCut * a.step_factor, 0.5);
  } else if (d <= 0.0) {
    inf += 7;
  } else if (d <= 5.0) {
    inf = (inf + 1) / 2;
  } else {
    inf = (3 * inf + 1) / 4;
  }
  return inf != before;
}

// Step 2: the inflation factor of the pivots of loadings.
double inflation_factor(const UpdateRun& r, bool percent_changed) {
  const int32_t inf = r.a.words.inflation_percent;
  const double prev = r.memory.previous_inflation;
  if (inf < 1) return 1.0;
  if (inf == 1 && !percent_changed) return prev <= sp(1.002f) ? (prev + sp(1.0001f)) / 2.0 : (prev + sp(1.001f)) / 2.0;
  return static_cast<double>(1.0f + 0.01f * static_cast<float>(inf));
}

// Step 3: the work copies; a P parameter that reached zero is bound from
// iteration 2 on; a zero reference value is replaced by 0.975 x gamma.
void enter(UpdateRun& r) {
  UpdateArgs& a = r.a;
  const int64_t tri = packed_length(a.na);
  r.kept.assign(a.ai.begin(), a.ai.begin() + tri + 1);
  r.work = r.kept;
  std::copy(a.ai.begin() + 1, a.ai.begin() + tri + 1, a.ginverse.begin() + 1);
  r.restore.assign(cell(a.ngam) + 1, 0.0);
  r.entry.assign(cell(a.ngam) + 1, 0.0);
  r.entry_code.assign(cell(a.ngam) + 1, 0);
  for (int32_t p = 1; p <= a.ngam; ++p) {
    if (r.code(p) == constraint_code::kPositive && std::fabs(r.gamma(p)) < 1e-9 && a.iteration >= 2)
      r.code(p) = constraint_code::kBoundary;
    r.restore[cell(p)] = r.gamma(p);
    r.entry[cell(p)] = r.gamma(p);
    r.entry_code[cell(p)] = r.code(p);
    if (r.ref(p) == 0.0 && r.gamma(p) != 0.0) r.ref(p) = sp(0.975f) * r.gamma(p);
  }
  r.delta.assign(cell(a.na) + 1, 0.0);
  r.tol.assign(cell(a.na) + 1, 0.0);
  r.diagonal.assign(cell(a.na) + 1, 0.0);
  r.pivot.assign(cell(a.na) + 1, 0);
  r.inverse.assign(cell(tri) + 1, 0.0);
  trace_entry(r);
}

// Step 4 and the restore of a further pass.
void start_pass(UpdateRun& r) {
  UpdateArgs& a = r.a;
  for (int32_t k = 1; k <= a.na; ++k) r.delta[cell(k)] = a.scores[k];
  if (a.iteration >= 6 && a.words.loading_hold_iteration == a.iteration && a.delta_logl > 1.0)
    ++a.words.loading_hold_iteration;
  a.words.singular_count = 0;
  a.words.step_permille = 1000;
  for (int32_t p = 1; p <= a.ngam; ++p) r.gamma(p) = r.restore[cell(p)];
  r.work = r.kept;
  r.pass_step = a.step_factor;
  r.inflation_limit = r.inflation;
  r.maxrel = 0.0;
  r.changed = 0;
  a.held_count = r.pass_counter;
}

// Folds row and column k into row and column t of the packed matrix with
// weight w, then clears row and column k.
void fold_row(std::vector<double>& m, int32_t na, int32_t k, int32_t t, double w) {
  const auto at = [&](int64_t i, int64_t j) -> double& { return m[cell(packed_index(i, j))]; };
  at(t, t) += w * (w * at(k, k) + 2.0 * at(t, k));
  for (int32_t j = 1; j <= na; ++j)
    if (j != t && j != k) at(t, j) += w * at(k, j);
  for (int32_t j = 1; j <= na; ++j) at(k, j) = 0.0;
}

// Step 5 (first pass only): fixed parameters get score 0; a tied member's
// score, row and column are added into its leader's with its link ratio.
void fold_equalities(UpdateRun& r) {
  UpdateArgs& a = r.a;
  bool folded = false;
  for (int32_t k = 1; k <= a.na; ++k) {
    const int32_t p = r.parameter(k);
    if (r.code(p) == constraint_code::kFixed) r.delta[cell(k)] = 0.0;
    const int32_t q = r.vc(p);
    if (q < 0 && vcm_to_vcm_parameters(r, k)) folded = true;
    if (q <= 0 || q == p) continue;
    if (a.iteration == 1 && r.type(p) != r.type(q))
      q7verror("Parameter constraints link parameters of different types!", 2);
    if (r.code(p) < constraint_code::kFixed) r.code(p) = constraint_code::kConstrained;
    const int32_t t = r.position(q);
    if (t < 1) continue;
    const double w = r.link(p);
    r.delta[cell(t)] += w * r.delta[cell(k)];
    r.delta[cell(k)] = 0.0;
    fold_row(r.kept, a.na, k, t, w);
    folded = true;
  }
  if (folded) {
    for (int32_t k = 1; k <= a.na; ++k) a.scores[k] = r.delta[cell(k)];
    r.work = r.kept;
    trace_folded(r);
  }
  if (a.score_file_request >= 1) {
    require_span_cells("q7vupd", "score_save", a.score_save.size(), int64_t{a.ngam} + a.ngam);
    require_span_cells("q7vupd", "ai_save", a.ai_save.size(), packed_length(a.na));
    for (int32_t k = 1; k <= a.na; ++k) a.score_save[k] = r.delta[cell(k)];
    for (int32_t p = 1; p <= a.ngam; ++p) a.score_save[a.ngam + p] = r.gamma(p);
    std::copy(r.kept.begin() + 1, r.kept.end(), a.ai_save.begin() + 1);
  }
  r.folded = true;
}

// Step 6: scores scaled by s = min(StepSz, 1/StepSz).
void scale_scores(UpdateRun& r) {
  UpdateArgs& a = r.a;
  const double s = std::min(a.step_factor, 1.0 / a.step_factor);
  r.memory.previous_inflation = r.inflation;
  trace_step_scale(r, s);
  if (s < 1.0) {
    for (int32_t k = 1; k <= a.na; ++k) r.delta[cell(k)] *= s;
    a.words.step_permille = static_cast<int32_t>(1000.0 * s);
  }
}

bool free_row(UpdateRun& r, int32_t k) { return r.code(r.parameter(k)) <= kLastFreeCode; }

// Step 7: tolerances, and free rows that vanish or repeat an earlier row
// are marked singular (S).
void mark_singular_rows(UpdateRun& r) {
  UpdateArgs& a = r.a;
  for (int32_t k = 1; k <= a.na; ++k) {
    const double d = r.kept_at(k, k);
    r.tol[cell(k)] = (std::fabs(d) + 1e-9) * 1e-9;
    r.diagonal[cell(k)] = d;
    if (free_row(r, k) && std::fabs(d) < kZeroDiagonal) {
      r.code(r.parameter(k)) = constraint_code::kSingular;
      if (k >= 2) trace_singular(r, k, 0);
    }
  }
  for (int32_t k = 2; k <= a.na; ++k) {
    if (!free_row(r, k)) continue;
    const double dk = r.kept_at(k, k);
    for (int32_t j = 1; j < k; ++j) {
      if (!free_row(r, j)) continue;
      const double c = r.kept_at(k, j);
      if (std::fabs(c * c / (dk * r.kept_at(j, j))) > kCollinear) {
        --a.error_word;
        r.code(r.parameter(k)) = constraint_code::kSingular;
        trace_singular(r, k, j);
        break;
      }
    }
  }
}

// Step 8, elimination from the last position up.  Rows with a code above
// 3 or a pivot below their tolerance are not eliminated; a loading's pivot
// is inflated first.
void eliminate(UpdateRun& r) {
  const int32_t na = r.a.na;
  const auto w = [&](int64_t i, int64_t j) -> double& { return r.work[cell(packed_index(i, j))]; };
  for (int32_t k = na; k >= 1; --k) {
    r.pivot[cell(k)] = 0;
    const int32_t p = r.parameter(k);
    if (r.code(p) > kLastFreeCode || std::fabs(w(k, k)) < r.tol[cell(k)]) continue;
    if (r.type(p) == type_code::kLoading) w(k, k) *= r.inflation;
    r.pivot[cell(k)] = 1;
    const double h = w(k, k);
    for (int32_t j = 1; j < k; ++j)
      if (!free_row(r, j)) w(k, j) = 0.0;
    for (int32_t j = 1; j < k; ++j) {
      if (!free_row(r, j)) continue;
      const double f = w(k, j) / h;
      if (f == 0.0) continue;
      for (int32_t i = 1; i <= j; ++i) w(j, i) -= f * w(k, i);
      r.delta[cell(j)] -= f * r.delta[cell(k)];
      if (r.a.trace && std::fabs(w(j, j)) < 1e-9) trace_small_diagonal(r, k, j, h, w(j, j));
    }
  }
}

// Step 8, the inverse of the eliminated system by substitution from the
// first row down; rows that were no pivot are zero rows.  A free row that
// was no pivot is singular.  The first pass keeps it as the generalised
// inverse.
void invert_eliminated(UpdateRun& r) {
  UpdateArgs& a = r.a;
  const int32_t na = a.na;
  const auto w = [&](int64_t i, int64_t j) { return r.work[cell(packed_index(i, j))]; };
  const auto z = [&](int64_t i, int64_t j) -> double& { return r.inverse[cell(packed_index(i, j))]; };
  std::vector<double> l(cell(na) + 1, 0.0);
  for (int32_t k = 1; k <= na; ++k) {
    if (!r.pivot[cell(k)]) {
      for (int32_t j = 1; j <= k; ++j) z(k, j) = 0.0;
      if (free_row(r, k)) {
        r.code(r.parameter(k)) = constraint_code::kSingular;
        --a.error_word;
      }
      continue;
    }
    const double d = w(k, k);
    for (int32_t j = 1; j < k; ++j) l[cell(j)] = r.pivot[cell(j)] ? w(k, j) / d : 0.0;
    for (int32_t j = 1; j < k; ++j) {
      double s = 0.0;
      for (int32_t i = 1; i < k; ++i) s -= l[cell(i)] * z(i, j);
      z(k, j) = s;
    }
    double s = 1.0 / d;
    for (int32_t j = 1; j < k; ++j) s -= l[cell(j)] * z(k, j);
    z(k, k) = s;
  }
  if (r.first_pass) std::copy(r.inverse.begin() + 1, r.inverse.end(), a.ginverse.begin() + 1);
}

// The parameter count: every parameter with a value that is neither
// constrained nor a fixed loading nor fixed at 1.
void count_parameter(UpdateRun& r, int32_t p) {
  const int32_t c = r.code(p);
  const bool fixed_out = c == constraint_code::kFixed && (r.type(p) == type_code::kLoading || r.gamma(p) == 1.0);
  if (c != constraint_code::kConstrained && !fixed_out && r.gamma(p) != 0.0) r.a.parameter_count += 1.0;
}

// The correlation rule limits each step to 0.3 on its own.  The two
// parameters of an ARMA(1,1) structure are strongly tied (the model
// degenerates to no correlation where phi = theta), so limiting them one
// by one turns their step towards that ridge, where the iterations then
// swing between mirror points.  Their steps are shortened together
// instead, by the factor that brings the longer to 0.3: the direction of
// the AI step is kept.
void limit_arma_steps(UpdateRun& r) {
  const StructureTable* table = r.a.structures;
  if (table == nullptr) return;
  for (int32_t s = 1; s <= table->count(); ++s) {
    const StructureRecord rec = table->record(s);
    if (rec.form_class() != form_class::kArma || rec.parameter_count() < 2) continue;
    double longest = 0.0;
    std::vector<int32_t> positions;
    for (int32_t q = rec.first_parameter(); q < rec.first_parameter() + rec.parameter_count(); ++q) {
      const int32_t k = q >= 1 && q <= r.a.ngam ? r.position(q) : 0;
      if (k < 1 || k > r.a.na || r.code(q) > kLastFreeCode || q == r.a.hold_parameter || !r.pivot[cell(k)]) continue;
      positions.push_back(k);
      longest = std::max(longest, std::fabs(r.delta[cell(k)]));
    }
    if (positions.size() < 2 || !(longest > kCorrelationStepLimit)) continue;
    for (const int32_t k : positions) r.delta[cell(k)] *= kCorrelationStepLimit / longest;
  }
}

// Step 8, the increments by substitution from the first position down,
// then the rules of each free parameter.  True when the condition restart
// asks for the pass to start again.
bool solve_and_update(UpdateRun& r) {
  UpdateArgs& a = r.a;
  const auto w = [&](int64_t i, int64_t j) { return r.work[cell(packed_index(i, j))]; };
  a.parameter_count = -a.parameter_count_offset;
  for (int32_t k = 1; k <= a.na; ++k) {
    const int32_t p = r.parameter(k);
    count_parameter(r, p);
    if (r.code(p) % 100 > kLastFreeCode || !r.pivot[cell(k)]) {
      r.delta[cell(k)] = 0.0;
      continue;
    }
    double s = r.delta[cell(k)];
    for (int32_t j = 1; j < k; ++j) s -= w(k, j) * r.delta[cell(j)];
    r.delta[cell(k)] = s / w(k, k);
  }
  limit_arma_steps(r);
  bool heading = false;
  for (int32_t k = 1; k <= a.na; ++k) {
    const int32_t p = r.parameter(k);
    if (r.code(p) % 100 > kLastFreeCode || !r.pivot[cell(k)]) continue;
    const double se = std::sqrt(std::fabs(r.inverse[cell(packed_index(k, k))]));
    if (r.code(p) > kLastFreeCode || p == a.hold_parameter) continue;
    trace_update_line(r, k, r.delta[cell(k)], se, heading);
    if (apply_step_rules(r, k, r.delta[cell(k)], se)) return true;
  }
  return false;
}

// One pass, steps 4 to 8.  True when the condition restart asks for the
// pass to start again.
bool run_pass(UpdateRun& r) {
  start_pass(r);
  if (!r.folded) fold_equalities(r);
  scale_scores(r);
  mark_singular_rows(r);
  eliminate(r);
  invert_eliminated(r);
  return solve_and_update(r);
}

// End of a first pass in which rules changed steps (step 9).
Next end_first_pass_with_changes(UpdateRun& r) {
  UpdateArgs& a = r.a;
  const Next held = check_held_unstructured(r);
  if (held == Next::kNewPass) return Next::kNewPass;
  correct_scores_for_held(r);
  r.pass_counter += r.changed;
  if (r.maxrel > 3.0) limit_loading_step(r);
  if (r.changed > 2 && a.delta_logl > 1.0) a.step_factor = std::min(a.step_factor, 0.74);
  return Next::kNewPass;
}

// Step 12: the step factor of the next iteration.
void new_step_factor(UpdateRun& r) {
  UpdateArgs& a = r.a;
  double s = std::min(a.step_factor, 1.0 / a.step_factor);
  if (a.slow >= 1) {
    s = std::min(s + static_cast<double>(0.1f / static_cast<float>(a.slow)), 1.0);
  } else if (s > sp(0.7f) || (s >= sp(0.51f) && a.held_count < 2 && a.change_status <= 100)) {
    s = 1.0;
  } else {
    s = std::sqrt(s);
  }
  a.step_factor = a.step_factor > 1.0 ? 1.0 / s : s;
}

// Step 11: status words, codes, changes and the generalised inverse rows
// of tied members.
// False when the oscillation damping asks for the update to be repeated
// (with half the step, from the restore copy).
bool finalise(UpdateRun& r, bool changed_in_last_pass) {
  UpdateArgs& a = r.a;
  a.change_status = 0;
  if (a.iteration == 1) r.memory.previous_step = sp(0.1f);
  if (damp_oscillation(r)) return false;
  r.memory.previous_step = a.step_factor;
  if (changed_in_last_pass) a.change_status = 150;
  settle_parameters(r);
  const auto g = [&](int64_t i, int64_t j) -> double& { return a.ginverse[packed_index(i, j)]; };
  for (int32_t k = 1; k <= a.na; ++k) {
    const int32_t p = r.parameter(k);
    if (r.vc(p) < 0) vcm_restraint(r, k);
    if (k < static_cast<int32_t>(a.changes.size())) a.changes[cell(k)] = r.gamma(p) - r.ref(p);
    if (k < static_cast<int32_t>(a.inverse_diagonal.size()))
      a.inverse_diagonal[k] = r.inverse[cell(packed_index(k, k))];
    if (r.code(p) == constraint_code::kSingular) ++a.words.singular_count;
    const int32_t q = r.vc(p);
    const int32_t t = q > 0 && q != p ? r.position(q) : 0;
    if (t >= 1)
      for (int32_t j = 1; j <= a.na; ++j) g(k, j) = r.link(p) * g(t, j);
  }
  release_held_loadings(r);
  new_step_factor(r);
  return true;
}

}  // namespace

void q7vupd(UpdateArgs& args, UpdateMemory& memory) {
  if (args.na < 0 || args.ngam < 0) return;
  check_lengths(args);
  UpdateRun r(args, memory);
  const bool percent_changed = step_from_logl(r);
  r.inflation = inflation_factor(r, percent_changed);
  enter(r);
  for (;;) {
    if (run_pass(r)) {
      // Condition restart: a first pass again from the restore copy.
      r.first_pass = true;
      continue;
    }
    const bool changed = r.changed > 0;
    Next next = Next::kFinalise;
    if (r.first_pass && changed) {
      next = end_first_pass_with_changes(r);
    } else {
      next = structure_loop(r);
      if (next == Next::kNewPass) r.pass_counter += r.reinflations;
    }
    if (next == Next::kNewPass) {
      limit_step_for_loadings(r);
      r.first_pass = false;
      continue;
    }
    if (!finalise(r, changed)) {
      limit_step_for_loadings(r);
      r.first_pass = false;
      continue;
    }
    return;
  }
}

void release_held_marks(Span1<int32_t> constraint, int32_t ngam) {
  for (int32_t p = 1; p <= ngam && static_cast<std::size_t>(p) < constraint.size(); ++p) {
    int32_t& c = constraint[p];
    if ((c >= 51 && c <= 53) || (c >= 61 && c <= 63)) c %= 10;
  }
}

}  // namespace ostrel
