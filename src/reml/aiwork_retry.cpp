// The retry of an iteration that failed or lowered the LogL: the checks
// that end the run instead, and the step-back that pulls the parameters
// towards the last accepted iteration and runs the iteration again.
#include <cmath>
#include <string>

#include "reml/aiwork.h"
#include "reml/aiwork_steps.h"
#include "shared/errtxt.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel::aiwork_detail {

namespace {

// A step-back whose mean relative change is below this makes the next
// iteration the last.
constexpr float kSmallestPullBack = 1e-5f;

// The lines of a retry: the report line with the held values, the XML
// element and the short line on the screen (and log).  An iteration that
// failed (a positive error word) formed no LogL, S2 or degrees of freedom:
// its line says so, with the fault, instead of showing the zeros that
// stand in their words, and it has no XML element (whose LogL would be
// read as a result).
void retry_lines(const AiworkState& s) {
  if (s.last.error <= 0) {
    write_iteration_line(s, s.held);
    write_iteration_xml(s);
    return;
  }
  const AiworkSettings& g = s.settings;
  const std::string line =
      fio::format("(I4,' LogL not formed: the iteration failed with fault',I6)", s.iteration, s.last.error);
  fio::write_line(6, line);
  if (g.screen_to_log) fio::write_line(g.log_channel, line);
  fio::write_line(g.report_channel, line);
}

// Check 1: AI singularities of an iteration without imputation.  True
// when the flow goes to the fault junction.
bool retry_ai_singularities(AiworkState& s) {
  const AiworkSettings& g = s.settings;
  if (s.last.ai_singular <= 0 || g.imputations > 0) return false;
  s.failure_text.set("Iteration aborted because of singularities in AI matrix");
  write_ai_singularity_notice(s, s.last.ai_singular);
  if (static_cast<float>(s.last.sigma2) < 0.001f && s.iteration_limit > 1 && g.pedigree_word > 1) {
    fio::write_line(g.report_channel,
                    " This error occurs in an animal model when the RESIDUAL variance is trying to go negative:");
    fio::write_line(g.report_channel, "          i.e. heritability based on sire or dam variance would exceed 1.");
  }
  if (!s.final_iteration && g.predict_statements > 0) {
    fio::write_line(g.report_channel, "        Predictions have not been formed because the last iteration performed");
    fio::write_line(g.report_channel, "        was not flagged as the FINAL iteration.");
  }
  if (!g.aising_given) return true;
  s.failure_text.set("Singularity in Average Information Matrix");
  s.last.ai_singular = 0;
  return false;
}

// The report lines of a step-back.
void step_back_lines(const AiworkState& s, double m) {
  const int report = s.settings.report_channel;
  if (s.last.error == 0) {
    fio::write(report, "(' Logliklihood decreased to',F11.2,': Trying again with reduced updates',F8.3)", s.logl,
               200.0 * m);
    return;
  }
  FixedText<60> text;
  seterrtxt(s.last.error, text);
  fio::write(report, "(' Notice: Likelihood evaluation failed with fault',I7)", s.last.error);
  fio::write_line(report, "          ** " + std::string(text.trimmed()) + " **");
  fio::write(report, "(10X,'Trying again with reduced updates',F8.3)", 200.0 * m);
}

// Check 8: the step-back.
Flow step_back(AiworkState& s) {
  if (s.iteration == 1) {
    FixedText<60> text;
    seterrtxt(s.last.error, text);
    s.failure_text.set(text.trimmed());
    return Flow::stop(LoopEnd::kReturn);
  }
  const StopRequest request = poll_stop_requests(s.settings.folder);
  if (request == StopRequest::kAbort) {
    honour_stop_request(s, request);
    return Flow::stop(LoopEnd::kAbort);
  }
  if (request == StopRequest::kFinal) {
    honour_stop_request(s, request);
    s.step_factor = 1.0;
    if (s.last.error == 0) return Flow::stop(LoopEnd::kAbort);
  }
  if (s.last.singularities > s.reported_singularities) return Flow::singularities();
  keep_history(s, keepgm_mode::kRecord);
  double m = keep_history(s, keepgm_mode::kPullBack);
  if (s.step_factor < 1.0) m /= s.step_factor;
  s.step_factor = sp(0.1f);
  step_back_lines(s, m);
  if (static_cast<float>(m) < kSmallestPullBack) {
    s.iteration_limit = s.iteration + 1;
    return Flow::next();
  }
  return Flow::same();
}

}  // namespace

Flow retry_iteration(AiworkState& s) {
  retry_lines(s);
  const AiworkSettings& g = s.settings;
  if (retry_ai_singularities(s)) return Flow::stop(LoopEnd::kFault);
  if (std::isnan(s.logl)) s.retry_count = 3;
  if (static_cast<int64_t>(s.last.error) * g.rep > 2000) {
    s.failure_text.set("Iteration failed");
    return Flow::stop(LoopEnd::kFault);
  }
  if (g.rep * s.retry_count == 3 || s.last.us_modified > 4) {
    s.failure_text.set("Convergence failed");
    write_convergence_failure(s);
    return Flow::stop(LoopEnd::kLate);
  }
  if (s.retry_count > 3) {
    if (s.shown_last >= s.shown_first) keep_history(s, keepgm_mode::kPrint);
    return Flow::stop(LoopEnd::kFault);
  }
  if (s.last.error < 0) {
    s.failure_text.set("Singularity appeared in AI matrix");
    if (!g.aising_given) return Flow::stop(LoopEnd::kFault);
  } else if (s.last.error >= 1 && s.last.error <= aiwork_status::kLastRunEnding) {
    return Flow::stop(LoopEnd::kFault);
  }
  return step_back(s);
}

}  // namespace ostrel::aiwork_detail
