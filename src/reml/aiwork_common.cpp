// Steps of aiwork used by its loop, retry and end of run: messages,
// iteration lines, stop requests and the history calls.
#include <algorithm>
#include <string>
#include <system_error>

#include "reml/aiwork.h"
#include "reml/aiwork_steps.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace aiwork_detail {

void report_and_screen(const AiworkState& s, std::string_view line) {
  fio::write_line(s.settings.report_channel, line);
  fio::write_line(s.settings.screen_channel, line);
}

void print_deferred_messages(const AiworkState& s) {
  q7verror("", s.settings.report_channel);
  if (s.settings.screen_to_log) q7verror("", 6);
  q7verror("", -s.settings.screen_channel);
}

// Parameters are numbered from 1, so slot 0 is not part of a valid range. The end is clipped to
// the size of values: with shown_first 2, shown_last 9 and 6 values, last becomes 5 and elements 2
// to 5 are returned. A start below 1 or a range clipped to nothing gives an empty span. The result
// is a view, so it must not outlive the caller's values.
std::span<const double> shown_values(const AiworkState& s, std::span<const double> values) {
  const int32_t last = std::min<int32_t>(s.shown_last, static_cast<int32_t>(values.size()) - 1);
  if (s.shown_first < 1 || last < s.shown_first) return {};
  return values.subspan(static_cast<std::size_t>(s.shown_first), static_cast<std::size_t>(last - s.shown_first + 1));
}

void write_convergence_failure(const AiworkState& s) {
  const int r = s.settings.report_channel;
  fio::write_line(r, " Convergence has failed.  This may be because you have specified an");
  fio::write_line(r, " inappropriate model for your data structure. It could be because");
  fio::write_line(r, " the data does not fit the model well and Ostrel has lost its way.");
  fio::write_line(r, " It could be a problem with Ostrel itself. If you cannot resolve the");
  fio::write_line(r, " problem, please send it to the Ostrel maintainers for investigation.");
}

// ai_singularities calls this only when the count differs from settings.aising, where it keeps the
// count it last continued with, so a continued run does not repeat the notice while the count
// stays the same.
void write_ai_singularity_notice(const AiworkState& s, int32_t count) {
  const int r = s.settings.report_channel;
  fio::write(r, "(' Notice:',I3,' singularities appeared in Average Information matrix')", count);
  fio::write_line(r, "          This could be a problem of scale or a problem with the model.");
  fio::write_line(r, "          It is preferable to revise the model to remove the singularity.");
  fio::write_line(r, "          Specify !AISING qualifier to force the job to continue.");
}

namespace {

void write_fault_warning(int r) {
  fio::write_line(r, " Warning: - The estimation was ABORTED because a fault occured.");
  fio::write_line(r, "          The following results are probably partly wrong");
  fio::write_line(r, "               but are printed to help you locate possible causes");
  fio::write_line(r, "          The Standard Errors of variance components and solutions");
  fio::write_line(r, "               and derived quantities are probably wrong.");
  fio::write_line(r, "          Use the DL command line options to get details in the .osl file.");
  fio::write_line(r, "           Rerun using !MAXIT to stop the job earlier");
  fio::write_line(r, "               to get correct standard errors.");
}

void write_blup_notice(int r) {
  fio::write_line(r, " Notice:  Variance parameters were not estimated because the !BLUP qualifier was specified.");
  fio::write_line(r, "           The Standard Errors of variance components (and solutions?)");
  fio::write_line(r, "                     and derived quantities are wrong.");
  fio::write_line(r, "           Use !MAXIT 1 instead of !BLUP to get correct standard errors.");
}

}  // namespace

// Only the first matching cause is reported: an error outranks !BLUP, which outranks repeated
// retries. The error branch leaves failure_text alone because aiwork_end later replaces it with
// the text of the error code.
void fault_junction(AiworkState& s) {
  const int r = s.settings.report_channel;
  if (s.last.error > 0) {
    write_fault_warning(r);
    s.aborted = true;
  } else if (s.settings.blup > 0) {
    write_blup_notice(r);
    // Setting aborted makes aiwork_end skip the data copy and clear ddf and kad; other positive
    // blup values do not set it here.
    if (s.settings.blup == 1) s.aborted = true;
  } else if (s.retry_count > 2 && !s.settings.calc_program) {
    fio::write_line(r, " Notice: Iteration was aborted because model is not converging.");
    fio::write_line(r, "           Consider changing the starting values, the model,");
    fio::write_line(r, "                or use !CONTINUE to push on regardless.");
    s.failure_text.set("Convergence failed");
  }
}

double keep_history(AiworkState& s, int32_t mode) {
  const AiworkParameters& p = s.parameters;
  KeepgmArgs a;
  a.held = s.held;
  a.updated = p.value;
  a.type_codes = p.type;
  a.constraint_codes = p.constraint;
  a.iteration = s.iteration;
  a.logl = s.logl;
  a.change_percent = s.last.change_percent;
  a.step_code = s.last.step_code;
  a.adjusted = s.last.adjusted;
  a.print = true;
  a.osc = s.settings.osc;
  a.mode = mode;
  // This is still the slot of the previously accepted iteration: record_accepted moves
  // accepted_slot on only after this call returns.
  a.pull_back_slot = s.accepted_slot;
  a.table_channel = s.settings.table_channel;
  a.screen_channel = s.settings.screen_channel;
  // Passed by address, so keepgm works on the state's own step factor, which convergence_block may
  // reset to 1 afterwards.
  a.step_factor = &s.step_factor;
  keepgm(s.history, a);
  return a.mean_change;
}

// The first line takes 3 values after its lead text and each later line takes 7, so 12 values give
// lines of 3, 7 and 2. With no values the lead text is returned alone.
std::vector<std::string> value_lines(const std::string& first, std::span<const double> values) {
  std::vector<std::string> lines{first};
  std::size_t on_line = 0;
  for (const double v : values) {
    const std::size_t room = lines.size() == 1 ? 3 : 7;
    // The line is broken before a value is added, not after, so exactly 10 values give two lines
    // and no blank third one.
    if (on_line == room) {
      lines.push_back("  ");
      on_line = 0;
    }
    lines.back() += fio::format("(G11.4)", v);
    ++on_line;
  }
  return lines;
}

// The LogL written is relative to logl_base, so apply_logl_base must have run for this pass.
void write_iteration_xml(const AiworkState& s) {
  xmla("Iteration", "open");
  xmli("ItrtnNumber", s.iteration);
  xmlr("REML_LogL", s.logl);
  xmli("NEDF", s.last.nedf);
  xmla("Iteration", "close");
}

}  // namespace aiwork_detail

// The screen and log get the head alone, while the report may add parameter values. Restrained
// components take precedence over both the value list and the deviance ratio.
void write_iteration_line(const AiworkState& s, std::span<const double> values) {
  const AiworkSettings& g = s.settings;
  std::string head =
      fio::format("(I4,' LogL=',G12.6,' S2=',G12.5,I7,' df')", s.iteration, s.logl, s.last.sigma2, s.last.nedf);
  std::vector<std::string> report{head};
  if (s.last.adjusted > 0) {
    head += fio::format("(4X,':',I4,' components restrained')", s.last.adjusted);
    report = {head};
  } else if (!g.generalized) {
    // The head itself stays unchanged here, which keeps the US flag and the values off the screen
    // and log.
    report = aiwork_detail::value_lines(head + s.us_flag + " ", aiwork_detail::shown_values(s, values));
  } else {
    // The deviance is held negated: -250 with 100 df shows as 2.5. Zero df shows 0 instead of
    // dividing.
    const double ratio = s.last.nedf != 0 ? -s.last.deviance / s.last.nedf : 0.0;
    head += fio::format("(4X,'Dev/DF=',G12.4)", ratio);
    report = {head};
  }
  fio::write_line(6, head);
  if (g.screen_to_log) fio::write_line(g.log_channel, head);
  for (const std::string& line : report) fio::write_line(g.report_channel, line);
}

// One request is returned per call, and abort is looked for first, so it wins when both files
// exist.
StopRequest poll_stop_requests(const fs::path& folder) {
  std::error_code ec;
  for (const auto& [name, request] :
       {std::pair{kAbortRequestFile, StopRequest::kAbort}, std::pair{kFinalRequestFile, StopRequest::kFinal}}) {
    const fs::path file = folder / name;
    // With the error code overload, a folder that cannot be examined counts as holding no request
    // instead of throwing.
    if (fs::exists(file, ec)) {
      fs::remove(file, ec);  // an honoured request must not stop the next job in the folder
      return request;
    }
  }
  return StopRequest::kNone;
}

// True tells the caller to stop at once, which only an abort does.
bool honour_stop_request(AiworkState& s, StopRequest request) {
  if (request == StopRequest::kAbort) {
    s.failure_text.set("JOB ABORTED by USER");
    s.aborted = true;
    return true;
  }
  if (request == StopRequest::kFinal) {
    s.failure_text.set("JOB INTERUPTED by USER");
    // One more iteration is allowed so that loop_head can mark it final: a request at iteration 7
    // with limit 20 lowers the limit to 8. The minimum keeps a request from extending a run.
    s.iteration_limit = std::min(s.iteration_limit, s.iteration + 1);
  }
  return false;
}

}  // namespace ostrel
