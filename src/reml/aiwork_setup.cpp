// The set-up of aiwork before the iterations: the driver's words, the
// parameters shown on the iteration lines, the dense-term count, the
// denominator-df method, the margin of the GLMM working variables and the
// areas of the history and the scores.
#include <algorithm>
#include <cmath>
#include <string>

#include "reml/aiwork.h"
#include "reml/aiwork_steps.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/span1.h"
#include "shared/workspace.h"

namespace ostrel {

namespace {

// The automatic algebraic denominator df is chosen only for models within
// these bounds.
constexpr int64_t kAutoDdfEquations = 10000;
constexpr int32_t kAutoDdfDenseLimit = 500;
constexpr int64_t kAutoDdfWorkspace = 12500099;
constexpr int32_t kAutoDdfNonzero = 10;
constexpr int32_t kAlgebraic = 6;
constexpr int32_t kNumerical = 1;
// Held XFA loadings are released by this fraction of the iteration limit
// at the latest; the extension word defaults to 1 from this version on.
constexpr float kReleaseFraction = 0.75f;
constexpr int32_t kExtensionVersion = 300;

constexpr const char* kTestmodeLines[] = {
    " Notice: !TESTMODE has been selected",
    "         Results from the following qualifiers have not been thoroughly validated",
    "         !KADJ uses adjusted PHI in Wald calculations",
    "         !IMPUTE invokes imputation options",
    "         !SINGG invokes Singular G method",
    "         !FAMILY defines a fam(X,k)",
    "         !EM/!PXEM k  (PX)EM forces for ITERNO <= k/10",
    "         !DOMINANCE  pedigree option",
    "         ",
    ""};

// PREDICT statements and the analysis-of-deviance refits exclude each
// other: with statements the refits are not made.  The design of the
// statements is formed by the job driver before the iterations, which
// counts the statements it formed.
void predict_design(AiworkState& s) {
  AiworkSettings& g = s.settings;
  if (g.aod > 0 && g.predict_statements > 0) {
    fio::write_line(g.report_channel, " Notice:  Analysis of Deviance is omitted because PREDICT is active");
    g.aod = 0;
  }
}

// A model that would get the algebraic denominator df by default in a
// smaller workspace gets none in this one: the report says so and names
// the qualifier that asks for them, so that the same job does not give
// other tables unexplained when only its workspace differs.
void write_workspace_ddf_notice(int32_t report_channel, int64_t workspace_words) {
  fio::write_line(report_channel, " Notice: DenDF are not calculated: they are calculated by default only in a");
  fio::write_line(report_channel,
                  "         workspace of at most " + std::to_string(kAutoDdfWorkspace / kWordsPerMegabyte) +
                      " Mbytes and this run has " +
                      std::to_string((workspace_words + kWordsPerMegabyte - 1) / kWordsPerMegabyte) + " Mbytes.");
  fio::write_line(report_channel, "         Use !DDF to calculate them in any workspace (!DDF -1: none).");
}

}  // namespace

void aiwork_start_words(AiworkState& s, int32_t entry_iteration, int32_t first_shown) {
  const int32_t ngam = s.parameters.count;
  s.iteration = entry_iteration + 1;
  s.logl = -1e62;
  s.previous_logl = -1e62;
  s.best_interim_logl = -1e62;
  s.logl_base = 0.0;
  s.second_route_value = 0.0;
  s.last = IterationOutcome{};
  s.last.sigma2 = 1.0;
  s.us_total = 0;
  s.retry_count = 0;
  s.reported_singularities = 0;
  s.singularity_nedf = -1;
  s.aborted = false;
  s.blup_done = false;
  s.accepted_slot = 0;
  s.pass_countdown = 0;
  s.shown_first = first_shown;
  s.shown_last = ngam;
  s.held.assign(static_cast<std::size_t>(ngam) + 1, 0.0);
  std::copy(s.parameters.value.begin(), s.parameters.value.begin() + ngam + 1, s.held.begin());

  s.history_values.assign(static_cast<std::size_t>(IterationHistory::value_words(ngam)), 0.0);
  s.history_logl.assign(IterationHistory::kLoglWords, 0.0);
  s.history_integers.assign(IterationHistory::kIntegerWords, 0);
  s.history = IterationHistory{};
  s.history.parameter_count = ngam;
  s.history.values = s.history_values;
  s.history.logl_area = s.history_logl;
  s.history.integers = s.history_integers;
  s.history.clear();

  // The score area holds the scores and the values they belong to; the AI
  // matrix is a packed lower triangle of order NGAM.
  s.scores.assign(static_cast<std::size_t>(ngam) + 1, 0.0);
  s.score_values.assign(static_cast<std::size_t>(ngam) + 1, 0.0);
  s.ai.assign(static_cast<std::size_t>(ngam) * (ngam + 1) / 2 + 1, 0.0);
}

ShownRange shown_parameter_range(int32_t first_shown, int32_t ngam, int32_t model_terms, bool single_residual,
                                 Span1<const double> gamma) {
  ShownRange r{first_shown, ngam};
  if (first_shown > ngam || !single_residual) return r;
  if (ngam == model_terms + 1) {
    r.last = ngam >= 2 && gamma[ngam - 1] != 0.0 ? ngam - 1 : ngam - 2;
  } else if (first_shown == model_terms + 1) {
    r.first = first_shown + 1;
  }
  return r;
}

int32_t dense_term_count(int32_t first_shown, Span1<const int64_t> term_sizes, int64_t dense_limit) {
  int32_t t = first_shown % 1000 - 1;
  const int32_t terms = static_cast<int32_t>(term_sizes.size()) - 1;
  t = std::min(t, terms);
  while (t > 0) {
    int64_t equations = 0;
    for (int32_t k = 1; k <= t; ++k) equations += term_sizes[k];
    if (equations < dense_limit) break;
    --t;
  }
  return std::max(t, 0);
}

int32_t choose_ddf_method(const DdfFacts& f, int32_t report_channel) {
  int32_t ddf = f.ddf;
  const bool small_model = f.equations < kAutoDdfEquations && f.dense_limit < kAutoDdfDenseLimit &&
                           f.iteration_limit >= 2 && f.nonzero_shown < kAutoDdfNonzero;
  if (ddf == 0 && small_model) {
    if (f.workspace_words <= kAutoDdfWorkspace) ddf = kAlgebraic;
    else write_workspace_ddf_notice(report_channel, f.workspace_words);
  }
  if (ddf > 0 && f.xfa_zero_psi) {
    fio::write_line(report_channel, "");
    fio::write_line(report_channel, " Notice: DenDF calculations are not performed for XFA models with ZERO PSIs");
    return 0;
  }
  if (ddf >= 2) {
    ddf = kAlgebraic;
    // Several traits take the algebraic route too: its pass reads the
    // values' rows of the saved data matrix, and a model it does not
    // cover falls to the numerical route after the fit.
    const bool numerical = f.iteration_limit == 1 ||
                           (f.sections > 1 && f.workspace_words / 4000 < f.equations + f.values) ||
                           f.negative_form_word;
    if (numerical) {
      fio::write_line(report_channel, " Notice: Algebraic Denominator DF calculation is not available");
      fio::write_line(report_channel, "         Numerical derivatives will be used.");
      ddf = kNumerical;
    } else if (f.equations > kAutoDdfEquations) {
      ddf = kNumerical;
    }
  }
  return ddf;
}

void write_testmode_notice(int32_t report_channel) {
  for (const char* line : kTestmodeLines) fio::write_line(report_channel, line);
}

XfaWords xfa_words(int32_t ail, int32_t aip, int32_t iteration_limit, bool final_iteration, int32_t version) {
  XfaWords w;
  w.release = ail;
  if (iteration_limit <= w.release)
    w.release = static_cast<int32_t>(kReleaseFraction * static_cast<float>(iteration_limit));
  if (final_iteration) w.extension = 0;
  else w.extension = aip == 0 && version > kExtensionVersion ? 1 : aip;
  return w;
}

GlmmMargin glmm_margin(const GlmmMarginFacts& f, int32_t report_channel) {
  GlmmMargin m;
  m.count = f.equations;
  if (f.mar == 0) return m;
  if (f.mar < 0) {
    fio::write_line(report_channel, " Notice: GLMM Working variable based on FIXED(DENSE) model");
    fio::write_line(report_channel, std::string(10, ' ') + "assuming all SPARSE effects are RANDOM.");
    m.count = f.dense_limit;
    return m;
  }
  // The terms' equations follow equation 1 (the data column) in term order.
  int64_t before = 1;
  for (const GlmmMarginTerm& t : f.terms) {
    if (t.column == f.mar) {
      if (!t.random) break;
      fio::write_line(report_channel, " Notice: GLMM Working variable calculated ignoring " + f.name);
      m.count = before;
      m.first = before + 1;
      m.last = before + t.equations;
      return m;
    }
    before += t.equations;
  }
  fio::write_line(report_channel, " Notice: GLMM !MARGIN qualifier factor MUST be RANDOM but");
  fio::write_line(report_channel, std::string(10, ' ') + f.name + " is not fitted as random. Qualifier is ignored.");
  return m;
}

bool aiwork_setup(AiworkState& s) {
  AiworkSettings& g = s.settings;
  s.last.sigma2 = 1.0;
  q7verror("", -g.report_channel);
  if (g.testmode) write_testmode_notice(g.report_channel);
  predict_design(s);
  // "!KAD" is honoured only in the test mode.
  if (!g.testmode) g.kad = 0;
  const XfaWords xfa = xfa_words(g.ail, g.aip, s.iteration_limit, s.final_iteration, g.version);
  s.xfa_release = xfa.release;
  s.xfa_extension = xfa.extension;
  if (g.glm < 2) g.glm = 1;
  s.margin = glmm_margin(g.margin, g.report_channel);
  if (!(g.aod > 0 && g.generalized)) g.aod = 0;
  // The imputation groups ("!IMPUTE") are laid out by the job driver's
  // imputation set-up, which hands the iterations their stages.
  // The inverse augmented by the AI matrix is asked for (pending until
  // the final iteration) for the "!KADJ" block of the numerical route, and
  // without a denominator-df route for "!KAD 2".
  const bool augmented = (g.ddf == 1 && g.kad > 0) || (g.ddf < 1 && g.kad == 2);
  s.pci_request = augmented ? -1 : 0;
  return true;
}

void aiwork_finish(AiworkState& s, const AiworkServices& services, LoopEnd end) {
  switch (end) {
    case LoopEnd::kReturn: return;
    case LoopEnd::kNormal:
    case LoopEnd::kAbort: aiwork_end(s, services, true); return;
    case LoopEnd::kFault:
      aiwork_detail::fault_junction(s);
      aiwork_end(s, services, false);
      return;
    case LoopEnd::kLate: aiwork_end(s, services, false); return;
  }
}

bool analysis_failed(const AiworkState& s, LoopEnd end) {
  switch (end) {
    case LoopEnd::kNormal: return s.last.error > 0;
    case LoopEnd::kAbort:  // the user's own stop request: the results of the last iteration are reported
      return false;
    case LoopEnd::kFault: return !s.blup_done || s.last.error > 0;
    case LoopEnd::kLate:
    case LoopEnd::kReturn: return true;
  }
  return true;
}

void aiwork(AiworkState& s, const AiworkServices& services) {
  if (!aiwork_setup(s)) return;
  const LoopEnd end = aiwork_loop(s, services);
  aiwork_finish(s, services, aod_refits(s, services, end));
}

}  // namespace ostrel
