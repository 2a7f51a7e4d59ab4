// The iteration loop of aiwork: one call of the iteration per pass, the
// checks of a finished pass, the iteration line, the restart file and the
// history, the convergence rule and the stop requests.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "reml/aiwork.h"
#include "reml/aiwork_steps.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/interrupt.h"
#include "shared/q7vtme.h"

namespace ostrel {

using aiwork_detail::Flow;

namespace {

// Iteration 1 asks for a larger workspace when it is below this.
constexpr int64_t kWorkspaceRequestLimit = 128000000;
constexpr int64_t kWordsPerRequestUnit = 32000;
// The LogL is held relative to a base once it moves this far from it.
constexpr double kBaseDistance = 12000.0;
constexpr float kBaseUnit = 10000.0f;
// The constraint code that asks for at least one extra iteration.
constexpr int32_t kExtraIterationConstraint = 11;
constexpr int32_t kFullStep = 1000;
// The closing text of a run whose LogL has not converged.
constexpr std::string_view kNotConverged = " Warning: LogL not converged";

// Steps 1 to 3: the final-iteration flag of this iteration.  An interrupt
// signal that arrived during the last iteration ends the run here, between
// two iterations, when the long passes inside an iteration did not already
// act on it.
void loop_head(AiworkState& s) {
  check_interrupt();
  if (s.settings.aod > 0) s.final_iteration = false;
  if (s.iteration >= s.iteration_limit) s.final_iteration = true;
  s.last.negative_pivots = 0;
}

// Step 6 for generalized models: the pass countdown.  c counts down from
// 2 GLM + 2 in iteration 1 and from 2 GLM later.
void next_pass(AiworkState& s, int32_t& c) {
  if (!s.settings.generalized) {
    s.pass_countdown = 0;
    return;
  }
  const int32_t glm = std::max(s.settings.glm, 1);
  c -= 1;
  s.pass_countdown = c / glm;
}

// Steps 12 and 13: the workspace request of iteration 1 and the times.
bool workspace_request(AiworkState& s) {
  if (s.last.error != aiwork_status::kWorkspace || s.iteration != 1) return false;
  if (s.settings.workspace_words >= kWorkspaceRequestLimit) return false;
  s.workspace_request = static_cast<int32_t>(s.settings.workspace_words / kWordsPerRequestUnit);
  return true;
}

// Steps 15 to 17: notices of the pass.
void pass_notices(AiworkState& s) {
  const AiworkSettings& g = s.settings;
  if (s.last.negative_pivots > 0)
    aiwork_detail::report_and_screen(
        s, fio::format("(' Notice: ',I0,' negative pivot(s) in MME treated as singulr.')", s.last.negative_pivots));
  if (s.last.error == aiwork_status::kResidualSumOfSquares) {
    aiwork_detail::report_and_screen(s, "");
    aiwork_detail::report_and_screen(s, fio::format("(' Error: Residual Sum of squares is',G13.6)", s.last.rss));
  } else if (s.last.error == aiwork_status::kSpatialInverse) {
    fio::write_line(g.report_channel, " Error: Ostrel failed to invert a spatially indexed correlation structure");
    fio::write_line(g.report_channel, "          It could be that the data has duplicate points or that correlations");
    fio::write_line(g.report_channel, "          are too high.");
  }
  // A count of ten or more has no single digit: the flag then shows "*".
  s.us_flag =
      s.last.us_modified <= 0 ? ' ' : (s.last.us_modified <= 9 ? static_cast<char>('0' + s.last.us_modified) : '*');
  aiwork_detail::print_deferred_messages(s);
  if (s.last.us_modified > 0) {
    s.us_total += s.last.us_modified;
    if (s.us_total < 10)
      aiwork_detail::report_and_screen(
          s, fio::format("(' Notice: US matrix updates modified',I3,' time(s) to keep them positive definite.')",
                         s.last.us_modified));
  }
}

// Step 22: a large LogL drop asks for a retry.
bool large_logl_drop(const AiworkState& s) {
  if (s.last.us_modified > 0 || s.settings.generalized) return false;
  if (s.settings.calc_operations != 1 || s.iteration <= 2) return false;
  const float allowance = 0.2f * static_cast<float>(s.last.ai_dimension);
  return s.logl < s.previous_logl - 10.0 - static_cast<double>(allowance);
}

// The OWN exchanges before a pass; true when one failed (error word 4).
bool own_exchange_failed(AiworkState& s, const AiworkServices& sv) {
  if (!sv.own_structures || sv.own_structures(s) != 1) return false;
  s.last.error = aiwork_status::kOwnExchange;
  return true;
}

// The working-variable pass of a generalized model before a pass of the
// iteration.  False with `stop` set when it ends the iterations: the
// bounds failure, or a pass that set its own failure text.
bool working_variables_pass(AiworkState& s, const AiworkServices& sv, Flow& stop) {
  if (!s.settings.generalized || !sv.working_variables) return true;
  const int32_t status = sv.working_variables(s);
  if (status == 0) return true;
  if (status == 1) s.failure_text.set("GLM Bounds failure");
  stop = Flow::stop(LoopEnd::kReturn);
  return false;
}

// The call of the iteration and what ends the loop right after it: the
// workspace request of iteration 1, and the abort request met inside the
// iteration (the iterative solver polls it), which ends the run as the
// request between iterations does.  False with `stop` set in those cases.
bool call_iteration(AiworkState& s, const AiworkServices& sv, Flow& stop) {
  if (sv.iteration) sv.iteration(s);
  if (workspace_request(s)) {
    stop = Flow::stop(LoopEnd::kReturn);
    return false;
  }
  if (s.last.user_abort) {
    honour_stop_request(s, StopRequest::kAbort);
    stop = Flow::stop(LoopEnd::kAbort);
    return false;
  }
  return true;
}

// A pass whose fixed effects take up every data value leaves no residual
// degrees of freedom: the residual variance would be divided by zero or
// less and every later figure be NaN.  The run ends with that cause, before
// any update.  A generalized model's scale is not estimated from them.
// False with `stop` set in that case.
bool residual_df_left(AiworkState& s, Flow& stop) {
  // A "!BLUP" run solves at the given variances and forms no residual df.
  if (s.last.error > 0 || s.last.nedf > 0 || s.settings.generalized || s.settings.blup > 0) return true;
  aiwork_detail::report_and_screen(s, " Error: No residual degrees of freedom: the fixed effects take up all " +
                                          std::to_string(s.last.data_values) + " data values (residual df " +
                                          std::to_string(s.last.nedf) + ").");
  aiwork_detail::report_and_screen(s, "        Fit fewer fixed effects or more records.");
  s.failure_text.set("No residual degrees of freedom");
  stop = Flow::stop(LoopEnd::kReturn);
  return false;
}

// How the error text names a value that is not a finite number.
const char* nonfinite_name(double v) { return std::isnan(v) ? "NaN" : v > 0.0 ? "Infinity" : "-Infinity"; }

// A pass that formed a LogL, a residual variance or a variance parameter
// that is not a finite number ends the run: nothing can be estimated or
// reported from it.  The report and the screen get what was not finite,
// the parameters go back to the values the pass used (the failure report
// lists them), and no result section is formed.  Checked once per pass,
// before the LogL is taken relative to its base, which an infinite LogL
// would make NaN.  False with `stop` set in that case.
bool outcome_finite(AiworkState& s, Flow& stop) {
  if (s.last.error > 0) return true;  // the failed pass formed nothing; the retry handles it
  std::vector<std::string> found;
  const auto check = [&](std::string_view what, double v) {
    if (!std::isfinite(v)) found.push_back(std::string(what) + " is " + nonfinite_name(v));
  };
  check("the LogL", s.last.logl);
  check("the residual variance S2", s.last.sigma2);
  const AiworkParameters& p = s.parameters;
  for (int32_t k = 1; k <= p.count && static_cast<std::size_t>(k) < p.value.size(); ++k)
    check("variance parameter " + std::to_string(k), p.value[static_cast<std::size_t>(k)]);
  if (found.empty()) return true;
  for (std::size_t i = 0; i < found.size() && i < 3; ++i)
    aiwork_detail::report_and_screen(
        s, fio::format("(' Error: Iteration',I4,' formed a value that is not a finite number: ',A)", s.iteration,
                       found[i]));
  if (found.size() > 3)
    aiwork_detail::report_and_screen(
        s, fio::format("(10X,'and',I5,' more values that are not finite.')", static_cast<int32_t>(found.size() - 3)));
  for (int32_t k = 1; k <= p.count && static_cast<std::size_t>(k) < s.held.size(); ++k)
    p.value[static_cast<std::size_t>(k)] = s.held[static_cast<std::size_t>(k)];
  aiwork_detail::write_convergence_failure(s);
  s.failure_text.set("Job aborted");
  stop = Flow::stop(LoopEnd::kReturn);
  return false;
}

// The lines of a finished imputation stage: the report's stage line and
// the residual-statistics file's line with the shown parameters.
void write_stage_lines(const AiworkState& s) {
  const AiworkSettings& g = s.settings;
  fio::write_line(g.report_channel,
                  fio::format("(I3,I2,' LogL=',G12.6,' S2=',G12.5,I7,' df',A1)", s.iteration, s.submodel, s.logl,
                              s.last.sigma2, s.last.nedf, std::string(1, s.us_flag)));
  const std::span<const double> shown = aiwork_detail::shown_values(s, s.parameters.value);
  std::vector<double> values{s.logl, s.last.sigma2};
  values.insert(values.end(), shown.begin(), shown.end());
  fio::write(g.table_channel, "(I4,I3,6G12.5:/(7X,6G12.5))", s.iteration, s.submodel, values);
}

// One iteration under imputation: for every stage with equations the
// partial residuals, the iteration, the stage's effects taken up; then the
// round of the iteration.  A generalized model makes one working-variable
// pass per stage, after the stage is taken up: the stage's response is
// then formed from the working variates of that pass.  The iterations run
// to the limit: the LogL of a stage is not a convergence test of the
// whole model.  Returns kNext until the last iteration, which goes on at
// step 24.
Flow imputation_passes(AiworkState& s, const AiworkServices& sv) {
  s.pass_countdown = 0;
  for (int32_t stage = 1; stage <= sv.impute_stages; ++stage) {
    check_interrupt();
    if (sv.impute_stage && !sv.impute_stage(s, stage)) continue;
    s.submodel = stage;
    s.last.error = 0;
    if (Flow stop; !working_variables_pass(s, sv, stop)) return stop;
    if (own_exchange_failed(s, sv)) return Flow::stop(LoopEnd::kReturn);
    if (Flow stop; !call_iteration(s, sv, stop) || !residual_df_left(s, stop) || !outcome_finite(s, stop)) return stop;
    apply_logl_base(s, s.last.logl);
    pass_notices(s);
    if (s.last.error != 0) return Flow::stop(LoopEnd::kFault);
    if (sv.impute_stage_done) sv.impute_stage_done(s, stage);
    write_stage_lines(s);
  }
  s.submodel = 0;
  const std::string line = fio::format("(I3,I2,' LogL=',G12.6,' S2=',G12.5,I7,' df',A1)", s.iteration, 0, s.logl,
                                       s.last.sigma2, s.last.nedf, std::string(1, s.us_flag));
  fio::write_line(6, line);
  if (s.settings.screen_to_log) fio::write_line(s.settings.log_channel, line);
  if (sv.impute_round && !sv.impute_round(s)) return Flow::stop(LoopEnd::kReturn);
  aiwork_detail::write_iteration_xml(s);
  // Only the abort request is looked for here, and the file is left in place.
  std::error_code ec;
  if (std::filesystem::exists(s.settings.folder / kAbortRequestFile, ec)) s.iteration_limit = s.iteration;
  if (s.iteration < s.iteration_limit) return Flow::next();
  return Flow::singularities();
}

// One pass of the body (steps 6 to 23).  Returns kSingularities to go on
// at step 24, or how the loop goes on.
Flow run_passes(AiworkState& s, const AiworkServices& sv) {
  if (s.settings.imputations > 0 && sv.impute_stages >= 2) return imputation_passes(s, sv);
  int32_t c = 2 * std::max(s.settings.glm, 1) + (s.iteration == 1 ? 2 : 0);
  if (!s.settings.generalized && s.settings.calc_program && sv.calc_program)
    s.settings.negative_weights = std::max(s.settings.negative_weights, sv.calc_program(s));
  for (;;) {
    check_interrupt();  // a generalized model makes several passes in one iteration
    next_pass(s, c);
    s.last.error = 0;
    if (own_exchange_failed(s, sv)) return Flow::stop(LoopEnd::kReturn);
    if (s.iteration >= 2 && sv.marker_matrix && sv.marker_matrix(s) == 1) return Flow::stop(LoopEnd::kReturn);
    if (Flow stop; !working_variables_pass(s, sv, stop) || !call_iteration(s, sv, stop) || !residual_df_left(s, stop) ||
                   !outcome_finite(s, stop))
      return stop;
    if (s.iteration <= 2) q7vtme(s.settings.screen_channel, " Iteration complete");
    apply_logl_base(s, s.last.logl);
    pass_notices(s);
    if (s.settings.markers && s.iteration == 1 && s.settings.ext == 0) s.settings.ext = 6;
    if (s.settings.markers && sv.marker_effects) sv.marker_effects(s);
    if (s.final_iteration && s.pass_countdown == 0) return Flow::singularities();
    if (s.last.error > 0) {
      s.retry_count += 1;
      fio::write_line(s.settings.screen_channel, fio::free_format("FAULT ", s.last.error));
      return aiwork_detail::retry_iteration(s);
    }
    if (large_logl_drop(s)) {
      s.retry_count += 1;
      return aiwork_detail::retry_iteration(s);
    }
    if (!s.settings.generalized || s.pass_countdown == 0) return Flow::singularities();
  }
}

// Step 24: singular equations found since the last report.
void new_singularities(AiworkState& s) {
  const int32_t found = s.last.singularities - s.reported_singularities;
  if (found <= 0) return;
  const AiworkSettings& g = s.settings;
  if (s.iteration == 1) {
    if (g.tolerance_given)
      fio::write(g.report_channel, "(' Notice: ',I0,' singularities detected (!TOLERANCE',2I3,').')", found,
                 g.tol_first, g.tol_second);
    else fio::write(g.report_channel, "(' Notice: ',I0,' singularities detected in design matrix.')", found);
  } else if (s.last.nedf != s.singularity_nedf) {
    aiwork_detail::report_and_screen(s,
                                     fio::format("(' Warning:',I6,' more singularities detected in design.')", found));
    aiwork_detail::report_and_screen(
        s, fio::format("(10X,'Reset !TOLERANCE',2I3,' if the new DF are correct.')", g.tol_first, g.tol_second));
  }
  s.singularity_nedf = s.last.nedf;
  s.reported_singularities = s.last.singularities;
}

// Step 28: a singular AI matrix.  True when the flow goes to the fault
// junction.
bool ai_singularities(AiworkState& s) {
  if (s.last.ai_singular <= 0) return false;
  // Under imputation a stage's AI matrix holds no information on the
  // parameters of the other stages' terms, which its fit leaves out.
  if (s.settings.imputations > 0) return false;
  s.failure_text.set("Iteration aborted because of singularities in AI matrix");
  if (s.last.ai_singular != s.settings.aising) aiwork_detail::write_ai_singularity_notice(s, s.last.ai_singular);
  if (!s.settings.aising_given) return true;
  s.failure_text.set("Singularity in Average Information Matrix");
  s.settings.aising = s.last.ai_singular;
  return false;
}

// Step 29: restart file, parameter tables and history of an accepted
// iteration.  False when the restart file could not be written: the
// iterations stop at the first one, so that no later iteration's values
// are lost with it.
bool record_accepted(AiworkState& s, const AiworkServices& sv) {
  if (sv.write_restart && sv.write_restart(s) == 1) {
    s.failure_text.set("Restart file could not be written");
    return false;
  }
  aiwork_detail::keep_history(s, keepgm_mode::kRecord);
  s.accepted_slot = s.history.current_slot;
  const auto& p = s.parameters;
  for (int32_t k = 1; k <= p.count; ++k)
    if (p.constraint[k] == kExtraIterationConstraint && s.settings.ext < 2) s.settings.ext = 1;
  return true;
}

// A further iteration is run as the final one after convergence.
bool final_iteration_wanted(const AiworkState& s) {
  const AiworkSettings& g = s.settings;
  if (g.out > 1) return true;
  if (s.final_iteration) return false;
  return g.imputations > 0 || g.predict_statements > 0 || g.ddf == 6 || s.pci_request < 0;
}

// The convergence block.
Flow convergence_block(AiworkState& s) {
  if (s.final_iteration || s.iteration >= s.iteration_limit) return Flow::stop(LoopEnd::kNormal);
  if (s.last.step_backs > static_cast<double>(std::min(s.iteration + 2, 10))) {
    fio::write_line(s.settings.report_channel, "          AI updates repeatedly lowered the LogL.");
    s.failure_text.set("Convergence failure");
    return Flow::stop(LoopEnd::kLate);
  }
  if (s.last.change_percent / 10 + s.last.adjusted < 2) s.step_factor = 1.0;
  if (!logl_converged(s)) {
    // An extra iteration after convergence that moves again takes the
    // converged text back, so a run that ends here is not called converged.
    const std::string_view text = s.failure_text.view();
    if (text.substr(0, len_trim(text)) == "LogL Converged") s.failure_text.set(kNotConverged);
    s.previous_logl = s.logl;
    if (honour_stop_request(s, poll_stop_requests(s.settings.folder))) return Flow::stop(LoopEnd::kAbort);
    return Flow::next();
  }
  s.previous_logl = s.logl;
  s.failure_text.set("LogL Converged");
  if (s.settings.ext > 0) {
    s.settings.ext = (s.settings.ext - 1) % 10;
    s.final_iteration = s.settings.ext == 0;
    return Flow::next();
  }
  if (final_iteration_wanted(s)) {
    s.iteration_limit = s.iteration + 1;
    return Flow::next();
  }
  return Flow::stop(LoopEnd::kNormal);
}

// Steps 24 to 29 and the convergence block.
Flow finish_iteration(AiworkState& s, const AiworkServices& sv) {
  new_singularities(s);
  if (s.last.error > 0) return Flow::stop(LoopEnd::kFault);
  if (s.settings.blup > 0) {
    s.failure_text.set("BLUP run done");
    write_iteration_line(s, s.parameters.value);
    if (s.settings.blup == 1) s.aborted = true;
    s.blup_done = true;
    return Flow::stop(LoopEnd::kFault);
  }
  aiwork_detail::write_iteration_xml(s);
  write_iteration_line(s, s.parameters.value);
  if (ai_singularities(s)) return Flow::stop(LoopEnd::kFault);
  if (s.last.error <= 0) {
    if (!record_accepted(s, sv)) return Flow::stop(LoopEnd::kReturn);
  }
  return convergence_block(s);
}

}  // namespace

void apply_logl_base(AiworkState& s, double absolute_logl) {
  if (std::fabs(absolute_logl - s.logl_base) >= kBaseDistance && s.pass_countdown == 0) {
    const double old_base = s.logl_base;
    const float units = static_cast<float>(std::trunc(absolute_logl / 10000.0));
    s.logl_base = static_cast<double>(units * kBaseUnit);
    s.previous_logl = s.previous_logl + old_base - s.logl_base;
    aiwork_detail::report_and_screen(
        s, fio::format("(' Notice: LogL values are reported relative to a base of',G15.8)", s.logl_base));
  }
  if (s.last.error <= 0) s.best_interim_logl = std::max(s.best_interim_logl, absolute_logl);
  s.logl = absolute_logl - s.logl_base;
}

bool logl_converged(AiworkState& s) {
  const IterationOutcome& o = s.last;
  if (o.ai_dimension == 1 && s.settings.normal_identity) return true;
  const double tolerance = static_cast<double>(0.002f * static_cast<float>(s.iteration));
  if (std::fabs(s.previous_logl - s.logl) < tolerance && o.step_code == kFullStep && o.change_percent < 2 &&
      o.adjusted == 0)
    return true;
  const double v = o.adjusted + s.logl;
  const bool converged =
      std::fabs(v - s.second_route_value) < 0.001 && o.change_percent < 2 && o.step_code == kFullStep;
  s.second_route_value = v;
  return converged;
}

LoopEnd aiwork_loop(AiworkState& s, const AiworkServices& sv) {
  int32_t number = s.iteration;
  for (;;) {
    s.iteration = number;
    loop_head(s);
    Flow flow = run_passes(s, sv);
    if (flow.kind == Flow::kSingularities) flow = finish_iteration(s, sv);
    switch (flow.kind) {
      case Flow::kStop: return flow.end;
      case Flow::kNext: number = s.iteration + 1; break;
      case Flow::kSame:
      case Flow::kSingularities: break;
    }
  }
}

}  // namespace ostrel
