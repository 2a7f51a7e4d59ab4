// The end-of-run sequence of aiwork: the final parameter line, the local
// maximum check, the closing notices, the information criteria, the score
// files, the result sections and the closing failure text.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "reml/aiwork.h"
#include "reml/aiwork_steps.h"
#include "shared/errtxt.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/xmlwriter.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr float kLocalMaximumMargin = 0.1f;
constexpr int32_t kCriteriaVersion = 300;
constexpr std::size_t kTitleLength = 60;
// A bounded power held above this has been stopped at its upper bound
// (the update approaches 1 as 0.1 x previous + 0.89991).
constexpr double kRunawayPower = 0.99;

// Texts of the EM fall-back codes, by code modulo 10.
constexpr std::array<std::string_view, 10> kEmTexts = {
    "Single standard EM update when AI update unacceptable",  "Iterated EM update when AI update unacceptable",
    "Iterated PXEM update when AI update unacceptable",       "Iterated EM update when AI update unacceptable",
    "Iterated PXEM update when AI update unacceptable",       "Single standard EM update when AI update unacceptable",
    "Single step PXEM update when AI update unacceptable",    "Two step EM update when AI update unacceptable",
    "One EM and one PXEM update when AI update unacceptable", "Iterated EM update when AI update unacceptable",
};

std::string trim(std::string_view t) {
  const std::size_t a = t.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(t.substr(a, t.find_last_not_of(' ') - a + 1));
}

// Step 1.
void final_parameter_line(const AiworkState& s) {
  const auto values = aiwork_detail::shown_values(s, s.parameters.value);
  if (values.empty()) return;
  for (const std::string& line : aiwork_detail::value_lines(" Final parameter values" + std::string(23, ' '), values))
    fio::write_line(s.settings.report_channel, line);
}

// Step 2: an interim LogL better than the final one.
void local_maximum_check(AiworkState& s) {
  const AiworkSettings& g = s.settings;
  const double absolute = s.logl + s.logl_base;
  if (!(absolute < s.best_interim_logl - static_cast<double>(kLocalMaximumMargin))) return;
  if (g.imputations > 0 || g.markers || g.generalized) return;
  const int r = g.report_channel;
  fio::write_line(r, " Warning: It appears we may have finished at a local maximum LogL");
  fio::write_line(r, "          rather than at the true maximum since an interim LogL was ");
  fio::write(r, "(F18.2,' better.  Adjust !STEPSIZE or use !SLOW.')", s.best_interim_logl - absolute);
  if (g.genetic_groups) {
    fio::write_line(r, "          The reported LogL may be incorrectly calculated if");
    fio::write_line(r, "          Genetic groups are not properly defined so that singularities");
    fio::write_line(r, "          appear among the genetic effects.");
  }
  s.failure_text.set(trim(s.failure_text.view()) + " Local??");
}

// Step 6: the heading of the results, the title split at a blank from
// column 30 on when it runs past column 40.
void results_heading(const AiworkState& s) {
  std::string title = s.settings.title;
  title.resize(kTitleLength, ' ');
  const int r = s.settings.report_channel;
  fio::write_line(r, "");
  const std::string lead = "          - - - Results from analysis of ";
  const std::size_t cut = title.find(' ', 29);
  if (trim(title.substr(40, 4)).empty() || cut == std::string::npos) {
    fio::write_line(r, lead + trim(title) + " - - -");
    return;
  }
  fio::write_line(r, lead + title.substr(0, cut + 1));
  fio::write_line(r, "          " + trim(title.substr(cut + 1)) + " - - -");
}

// Step 12.
void us_notice(const AiworkState& s) {
  if (s.us_total <= 0) return;
  const int code = ((s.settings.em_code % 10) + 10) % 10;
  const std::string lines[] = {
      fio::format("(' Notice:  US structures were modified',I4,' times to make them positive definite.')", s.us_total),
      "          If Ostrel has fixed the structure [flagged by B], it may not have",
      "             converged to a maximum likelihood solution.",
      fio::format("(10X,'Used !EMFLAG',I2,1X,A)", s.settings.em_code, kEmTexts[static_cast<std::size_t>(code)]),
      "          You could try !GU (negative definite US) or use XFA instead.",
      ""};
  for (const std::string& line : lines) aiwork_detail::report_and_screen(s, line);
}

// Step 16.
void write_information_criteria(const AiworkState& s) {
  const double p = static_cast<double>(s.last.ai_dimension);
  if (s.settings.version + s.settings.aka <= kCriteriaVersion || p <= 0.0) return;
  // Without residual degrees of freedom, or in a "!BLUP" run (which stops
  // before the likelihood is formed), there is no likelihood to judge the
  // model by.
  if (s.last.nedf <= 0 || s.settings.blup > 0) return;
  const InformationCriteria c = information_criteria(p, s.logl + s.logl_base, s.last.nedf);
  const int r = s.settings.report_channel;
  const auto count = static_cast<int32_t>(std::lround(p));
  fio::write(r, "(' Akaike Information Criterion  ',F10.2,' (assuming ',I0,' parameters).')", c.aic, count);
  fio::write(r, "(' Bayesian Information Criterion',F10.2)", c.bic);
  xmla("InformationCriteria", "open");
  xmlr("Akaike", c.aic);
  xmlr("Bayesian", c.bic);
  xmli("ParameterCount", count);
  xmla("InformationCriteria", "close");
}

// Step 19: the score files.
void score_files(const AiworkState& s) {
  if (s.settings.sco <= 0 || s.scores.empty()) return;
  ScoreFileArgs a;
  a.scores = s.scores;
  a.values = s.parameters.value;
  a.ai = s.ai;
  a.type_codes = s.parameters.type;
  a.constraint_codes = s.parameters.constraint;
  a.vc_codes = s.settings.vc_codes;
  a.parameter_count = s.parameters.count;
  a.base_name = s.settings.base_name;
  a.append = s.settings.append;
  if (a.vc_codes.size() < static_cast<std::size_t>(a.parameter_count) + 1) return;
  prscore(a);
}

// A power of a distance (a correlation in [0, 1)) that the update fixed
// at its upper bound: the likelihood still rose towards a correlation of
// 1, an infinite range, so the value shown is a bound, not an estimate.
bool range_ran_away(const AiworkState& s) {
  const AiworkParameters& p = s.parameters;
  for (int32_t k = 1; k <= p.count; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (i >= p.type.size() || i >= p.constraint.size() || i >= p.value.size()) break;
    if (p.type[i] == type_code::kPositive && p.constraint[i] == constraint_code::kBoundary &&
        p.value[i] > kRunawayPower)
      return true;
  }
  return false;
}

// Step 26; a converged LogL whose range ran away to its bound is not
// called converged either.
void closing_failure_text(AiworkState& s) {
  const std::string text = trim(s.failure_text.view());
  if (text == "LogL Converged" && (s.last.error > 0 || range_ran_away(s))) {
    s.failure_text.set("Warning: LogL Converged; Parameters Not Converged");
    return;
  }
  const std::size_t at = s.failure_text.view().find("performed");
  if (s.iteration_limit == 1 && s.last.error == 0 && at != std::string_view::npos && at + 1 > 20)
    s.failure_text.set(" Parameters unchanged after one iteration.");
}

// Steps 1 to 3 (the start of the sequence).
void sequence_start(AiworkState& s) {
  final_parameter_line(s);
  local_maximum_check(s);
  if (s.settings.cd > 0) fio::write(s.settings.report_channel, "(' Determinant of C matrix: ',G14.6)", s.last.logdet);
}

// Steps 5 to 21 of the common tail.
void tail_reports(AiworkState& s, const AiworkServices& services) {
  const AiworkSettings& g = s.settings;
  const int r = g.report_channel;
  if (g.predict_statements > 0 && !s.final_iteration)
    fio::write_line(r, " Notice: Predicted values are not formed because iteration is aborted.");
  results_heading(s);
  if (s.parameters.count > 1) aiwork_detail::keep_history(s, keepgm_mode::kPrint);
  us_notice(s);
  if (g.negative_weights > 0)
    for (const int unit : {6, g.screen_to_log ? g.log_channel : -1, r})
      if (unit > 0)
        fio::write(unit, "(' Warning: ',I5,' negative weight(s) may have been treated as zero')", g.negative_weights);
  q7verror("", -r);
  if (g.generalized) {
    fio::write_line(r, " Notice: While convergence of the LogL value indicates that the model");
    fio::write_line(r, "         has stabilized, its value CANNOT be used to formally test differences");
    fio::write_line(r, "         between Generalized Linear (Mixed) Models.");
  }
  write_information_criteria(s);
  if (services.leverages) services.leverages(s);
  score_files(s);
  if (s.aborted || s.last.error != 0) {
    s.settings.ddf = 0;
    s.settings.kad = 0;
  }
  if (s.last.negative_pivots > 0) {
    fio::write_line(r, "");
    fio::write(r, "(' Warning: The singularity count includes',I4,' equation(s) with negative pivot(s).')",
               s.last.negative_pivots);
  }
  // The predicted values exist only when the final iteration ran.
  if (g.predict_statements > 0 && s.final_iteration && services.predictions) services.predictions(s);
}

}  // namespace

InformationCriteria information_criteria(double parameters, double logl, int32_t nedf) {
  InformationCriteria c;
  c.aic = 2.0 * (parameters - logl);
  c.bic = parameters * std::log(static_cast<double>(nedf)) - 2.0 * logl;
  return c;
}

void aiwork_end(AiworkState& s, const AiworkServices& services, bool from_start) {
  if (from_start) {
    sequence_start(s);
    write_deviance_table(s);
    testmode_dispersion(s);
  }
  const int32_t saved_error = s.last.error;
  tail_reports(s, services);
  if (!s.final_iteration) {
    s.settings.out = 1;
    s.settings.out_residuals = 1;
  }
  // The report leaves the count of still-changing parameters in the error
  // word (a singularity count there is cleared first), so that a converged
  // LogL with moving parameters is reported as such.
  if (services.report) s.last.error = std::max(s.last.error, 0) + services.report(s);
  q7verror("", -s.settings.report_channel);
  closing_failure_text(s);
  s.last.error = saved_error;
  if (!s.aborted && services.data_copy) services.data_copy(s);
  q7verror("", -s.settings.report_channel);
  if (saved_error < 1) return;
  FixedText<60> text;
  seterrtxt(saved_error, text);
  s.failure_text.set(text.trimmed());
}

}  // namespace ostrel
