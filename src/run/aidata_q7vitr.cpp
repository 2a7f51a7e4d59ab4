#include "run/aidata_q7vitr.h"

#include <algorithm>
#include <string>

#include "run/aidata_constraints.h"
#include "run/aidata_outliers.h"
#include "run/aidata_own.h"
#include "run/aidata_predict.h"
#include "run/aidata_rstructures.h"
#include "report/wald_tests.h"
#include "shared/blocks/q7kcrn.h"

namespace ostrel {

namespace {

namespace io = iteration_option;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The model counts and tables.
IterationModel model_of(RunState& run, Workspace& ws, DesignRows& design, StructureAreas& areas, RunIteration& r) {
  IterationModel m;
  m.neq = static_cast<int32_t>(run.workin.equation_count);
  // The dense limit word is 1 + the dense equations of the fixed terms,
  // which is the order of the dense block with the response row.
  m.ndense = std::clamp<int32_t>(run.workin.dense_limit, 1, std::max(m.neq, 1));
  m.nval = design.row_count;
  // The traits the residual spans: records of several traits taken as
  // one univariate set ("!ASUV", and every generalized model of several
  // traits) have one.
  const int32_t traits = std::max(run.facode.trait_count, 1);
  m.traits = run.workin.residual_trait_count >= 1 ? std::min(run.workin.residual_trait_count, traits) : traits;
  m.residual_traits = std::max(run.workin.residual_trait_count, 1);
  // The structures whose direct product forms each section's R: one per
  // dimension (ar1(row).ar1(col); the records by traits of a multivariate
  // residual).
  m.components = std::max(run.workin.residual_dimension_count, 1);
  r.sections.assign(at(run.workin.section_count) + 1, IterationSection{});
  for (int32_t s = 1; s <= run.workin.section_count; ++s)
    r.sections[at(s)] =
        IterationSection{areas.sections[at(3 * s - 2)], areas.sections[at(3 * s - 1)], areas.sections[at(3 * s)]};
  m.sections = r.sections;
  m.term_count = run.workin.model_term_count;
  r.term_sizes.assign(run.smllcm.rlevel.begin(), run.smllcm.rlevel.begin() + m.term_count + 1);
  m.term_sizes = r.term_sizes;
  // The terms' submodel numbers (their smoothing values): the terms that
  // completing the model line appended carry 1 and are left out of the
  // equations of submodel 0, the model the user wrote.
  r.term_submodels.assign(at(m.term_count) + 1, 0);
  if (run.workin.smoothing_copy.placed())
    for (int32_t t = 1; t <= m.term_count; ++t) r.term_submodels[at(t)] = run.workin.smoothing_copy.at(ws, t);
  m.term_submodels = r.term_submodels;
  m.submodel = r.submodel;
  m.term_codes = areas.term_codes;
  const int64_t words = static_cast<int64_t>(areas.table.capacity()) * StructureRecord::kLength;
  m.structure_words =
      words > 0 ? std::span<int32_t>(&run.workin.structure_table.at(ws, 1), at(words)) : std::span<int32_t>();
  m.structure_count = run.workin.structure_record_count;
  m.ngam = std::clamp(run.workin.parameter_total, 0, run.workin.parameter_limit);
  // Plain weights on a normal response with the identity link leave the
  // residual known up to its scale; any other family or link has working
  // weights that change with the fit.
  m.reweighted = run.workin.generalized_locator != 0 && run.modelline.distribution * run.modelline.link >= 2;
  return m;
}

// The data values (the responses of the design rows) and their index.
void data_of(DesignRows& design, RunIteration& r) {
  r.values.assign(at(design.row_count) + 1, 0.0);
  r.index.assign(at(design.row_count) + 1, 0);
  for (int64_t v = 1; v <= design.row_count; ++v) {
    r.values[at(v)] = design.row(v).response();
    r.index[at(v)] = v;
  }
}

// The special-structure blocks at the head of the integer workspace, five
// words each ([0] unused): blocks 1 .. special_structure_count, entry e of
// the table being block e (a structure on G-inverse record g names entry
// g + 1).
void specials_of(RunState& run, Workspace& ws, RunIteration& r) {
  const int32_t count = std::max(run.workin.special_structure_count, 0);
  r.special_words.assign(at(5 * count) + 1, 0);
  for (int64_t i = 1; i <= 5 * count; ++i) r.special_words[at(i)] = ws.ix(i);
  if (r.special_logdets.size() != at(count) + 1) r.special_logdets.assign(at(count) + 1, 0.0);
}

// A normal response with weights and the identity link has no working-
// weight pass: the stored diagonal of its weighted identity residual (the
// values that special block 1 names, R^-1 = diag(w) / sigma^2) is the
// weight list of the analysis records (special block 1, word 4).  Every
// record's weight is placed: word 1 counts only the first section's
// records when later sections have weighting blocks of their own, which
// read the values that follow.
void place_known_weights(RunState& run, Workspace& ws) {
  if (run.workin.generalized_locator == 0 || !weighted_records(run)) return;
  if (run.modelline.distribution * run.modelline.link >= 2) return;
  const int64_t n = std::max<int64_t>(ws.ix(1), run.workin.design_record_count), values = ws.ix(3), weights = ws.ix(4);
  if (n < 1 || values < 1 || weights < 1) return;
  for (int64_t k = 1; k <= n; ++k) ws.x(values - 1 + k) = ws.x(weights - 1 + k);
}

// Weights on a normal response with the identity link whose residual has
// no weighted identity (a structured residual, R = s2 W^-1/2 R0 W^-1/2):
// the iteration takes the weight list as its known values by data value
// (their square roots scale R0^-1 on both sides), or the weights would be
// left out of the fit.  0 when the weighted identity carries the weights,
// or there are none.
int32_t structured_residual_weights(RunState& run, Workspace& ws, const StructureAreas& areas) {
  if (run.workin.generalized_locator == 0 || !weighted_records(run)) return 0;
  if (run.modelline.distribution * run.modelline.link >= 2 || std::max(run.facode.trait_count, 1) > 1) return 0;
  const int32_t residual_records = run.workin.section_count * std::max(run.workin.residual_dimension_count, 1);
  if (residual_records < 1 || residual_records > areas.table.count()) return 0;
  for (int32_t k = 1; k <= residual_records; ++k)
    if (areas.table.record(k).form_class() < 0) return 0;
  return ws.ix(4);
}

// Step 7 of the loop and the final-iteration switches.
void options_for_call(RunIteration& r, const AiworkState& s) {
  r.options[io::kDebug] = s.settings.debug ? 2 : (s.settings.trace && s.iteration == 1 ? 1 : 0);
  if (s.final_iteration) r.options[io::kOutlierSwitch] = 1;
  // The algebraic denominator df are formed in the final call only.
  r.options[io::kAlgebraicDdf] = s.final_iteration && s.settings.ddf == 6 ? 1 : 0;
  // A pending request for the inverse augmented by the AI matrix is
  // honoured in the final call.
  r.options[io::kAiStep] = s.final_iteration && s.pci_request != 0 ? 1 : 0;
}

// The results the driver reads.
void hand_back(const IterationArgs& a, const RunIteration& r, AiworkState& s) {
  IterationOutcome& o = s.last;
  o.error = a.error;
  o.logl = a.results.logl;
  o.sigma2 = a.results.sigma2;
  o.nedf = static_cast<int32_t>(a.results.nedf);
  o.data_values = a.model.nval;
  o.ai_dimension = a.results.ai_dimension;
  o.logdet = a.results.logdet_sum;
  o.step_backs = r.scalars.step_back_count;
  // The update's status words for the convergence test.
  o.change_percent = r.options[io::kUpdateStatusA];
  o.adjusted = r.options[io::kUpdateStatusB];
  o.ai_singular = r.kept.update_words.singular_count;
  o.step_code = r.kept.update_words.step_permille;
  o.user_abort = a.results.user_abort;
  // The XFA words that the forming and the update move on.
  s.xfa_release = a.formation.xfa_options[0];
  s.xfa_extension = a.formation.xfa_options[1];
  s.xfa_rise_count = a.formation.rise_count;
}

// The table's area at the first call of the run, its first word marking
// it as not yet recorded; room for the block of the largest term that
// lies in the dense block (only those are recorded).
void start_numdf(const IterationModel& m, NumDfRecorder& n) {
  if (!n.table.empty()) return;
  const int64_t terms = std::max<int64_t>(m.term_count, 2);
  n.table.assign(at(terms * terms) + 1, 0);
  n.table[1] = -113;
  int32_t largest = 1;
  int64_t last = 1;  // equation 1 is the data column
  for (std::size_t t = 1; t < m.term_sizes.size(); ++t) {
    last += m.term_sizes[t];
    if (last > m.ndense) break;
    largest = std::max(largest, m.term_sizes[t]);
  }
  n.scratch.assign(at(packed_index(largest, largest)) + 1, 0.0);
}

}  // namespace

int64_t iteration_free_top(int64_t half, int64_t design_base, const workin_t::IterationAreas& areas) {
  const int64_t below_design = half + design_base / 2 - 1;
  if (!areas.equation_options.placed()) return below_design;
  return std::min(below_design, areas.equation_options.first() - 1);
}

void record_numdf(void* context, RowStore& store, std::span<int32_t> work, int32_t& mark, int32_t& term_index,
                  std::span<const int32_t> term_sizes, std::span<const double> pivots) {
  NumDfRecorder& n = *static_cast<NumDfRecorder*>(context);
  const NumDfRecording rec{store.val, work, n.scratch, term_sizes, pivots};
  q7vkam2(rec, mark, term_index);
}

void start_iteration_options(RunState& run, RunIteration& r) {
  r.options.fill(0);
  std::copy(run.workin.aiopt.begin() + 1, run.workin.aiopt.begin() + io::kCount + 1, r.options.begin() + 1);
  r.options[io::kOrderingCode] = run.dataline.ordering_code;
  r.options[io::kProgressLetters] = 1;
}

void run_q7vitr(RunState& run, Workspace& ws, DesignRows& design, StructureAreas& areas, RunIteration& r,
                AiworkState& s) {
  IterationArgs a;
  a.model = model_of(run, ws, design, areas, r);
  data_of(design, r);
  specials_of(run, ws, r);
  const int64_t start = std::max(ws.map().next_free(), design.count + 1);
  const int64_t top = iteration_free_top(ws.half(), design.base, run.workin.iteration_areas);
  a.space = IterationSpace{&ws, start, top};
  a.data = IterationData{&design, r.values, r.index, kMissing};
  // s.held keeps the values the last iteration used (the update sets it),
  // which the forming of a US structure steps back towards.
  a.parameters =
      IterationParameters{s.parameters.value, s.parameters.constraint, areas.parameters.type, s.held, s.step_factor};
  a.formation.specials = SpecialMatrixTable(r.special_words, std::max(run.workin.special_structure_count, 0));
  a.formation.special_logdets = r.special_logdets;
  // Special blocks name their values and index lists by workspace
  // position (real and 4-byte integer words); they lie below the
  // iteration's free space, which never reaches them.
  place_known_weights(run, ws);
  a.formation.special_reals = std::span<double>(ws.xdata() - 1, at(ws.lenx()) + 1);
  a.formation.special_ints = std::span<int32_t>(ws.idata() - 1, at(2 * ws.lenx()) + 1);
  a.formation.vc_codes = areas.vc_codes;
  a.formation.residual_structure_count = run.workin.section_count;
  a.formation.asuv_mode = run.dataline.residual_trait;
  a.formation.xfa_options = {s.xfa_release, s.xfa_extension};
  a.formation.rise_count = s.xfa_rise_count;
  a.formation.ties = ParameterTies{areas.vc_codes, run_link_ratios(run, ws)};
  a.formation.vcm_area = run_vcm_area(run, ws, areas.vc_codes);
  r.solutions.assign(at(a.model.neq) + 1, 0.0);
  r.inverse_diagonal.assign(at(a.model.neq) + 1, 0.0);
  r.residuals.assign(at(a.model.nval) + 1, 0.0);
  a.results.solutions = r.solutions;
  a.results.inverse_diagonal = r.inverse_diagonal;
  a.results.residuals = r.residuals;
  // An imputation stage draws companion values for its equations; the
  // others stay 0 for the absorption's recursion.
  r.companion.clear();
  if (r.options[io::kImputation] > 0) {
    r.companion.assign(at(a.model.neq) + 1, 0.0);
    a.results.companion = r.companion;
    a.draw_stream = q7kcrn.normal_stream;
  }
  r.term_ss.assign(at(a.model.term_count) + 1, 0.0);
  r.term_rank.assign(at(a.model.term_count) + 1, 0);
  a.results.term_ss = r.term_ss;
  a.results.term_rank = r.term_rank;
  r.dense_order = a.model.ndense;
  r.dense_inverse.assign(at(packed_index(a.model.ndense, a.model.ndense)) + 1, 0.0);
  a.results.dense_inverse = r.dense_inverse;
  r.held_inverse = HeldInverse{};
  a.results.held_inverse = &r.held_inverse;
  r.folded_links.clear();
  a.results.folded_links = &r.folded_links;
  start_numdf(a.model, r.numdf);
  a.numdf_hook = DdfHook{record_numdf, &r.numdf, r.numdf.table};
  a.results.ai = s.ai;
  a.results.scores = s.scores;
  a.iteration = s.iteration;
  a.outside_sequence = s.outside_sequence;
  options_for_call(r, s);
  r.options[io::kKnownVariances] = structured_residual_weights(run, ws, areas);
  r.augmented_inverse.clear();
  if (r.options[io::kAiStep] > 0) r.augmented_inverse.assign(r.dense_inverse.size(), 0.0);
  a.results.augmented_inverse = r.augmented_inverse;
  r.derivatives = DdfDerivatives{};
  r.derivatives.status = 2;
  a.results.derivatives = r.options[io::kAlgebraicDdf] > 0 ? &r.derivatives : nullptr;
  a.options = std::span<int32_t>(r.options.data(), io::kCount + 1);
  // The EM option of the run ("!EM"/"!PX", 5 when not given) selects the
  // EM updates of US matrices that leave the parameter space.
  a.update.em_option = r.options[io::kEmOption];
  a.scalars = &r.scalars;
  a.hooks.after_absorption = prediction_work(run, s.final_iteration, s.settings.debug);
  OutlierHooks outliers = outlier_work(run, ws, design, r, s);
  a.hooks.after_factor = std::move(outliers.after_factor);
  a.hooks.after_inverse = std::move(outliers.after_inverse);
  q7vitr(a, r.kept);
  s.step_factor = a.parameters.step_factor;
  if (a.error == 0 && r.derivatives.status == 0) ddf_rescale(r.derivatives, a.results.sigma2);
  hand_back(a, r, s);
}

void move_tied_members(std::span<double> values, std::span<const int32_t> vc_codes, std::span<const double> link_ratios,
                       int32_t leader) {
  if (leader < 1 || at(leader) >= values.size()) return;
  for (std::size_t p = 1; p < values.size() && p < vc_codes.size(); ++p) {
    if (vc_codes[p] != leader || p == at(leader)) continue;
    const double ratio = p < link_ratios.size() ? link_ratios[p] : 1.0;
    values[p] = values[at(leader)] * ratio;
  }
}

DdfEvaluation evaluate_dense_variance(RunState& run, Workspace& ws, DesignRows& design, StructureAreas& areas,
                                      const RunIteration& r, const AiworkState& s, int32_t k, double value) {
  RunIteration copy = r;
  AiworkState state = s;
  state.final_iteration = false;
  state.outside_sequence = true;
  state.settings.ddf = 0;
  const std::vector<double> values(s.parameters.value.begin(), s.parameters.value.end());
  const std::vector<int32_t> codes(s.parameters.constraint.begin(), s.parameters.constraint.end());
  const int32_t job_status = run.workin.job_status;
  const std::string error_text(run.workch.error_text.view());
  if (k >= 1 && at(k) < s.parameters.value.size()) {
    s.parameters.value[at(k)] = value;
    // The members of a tie follow their leader, as the update keeps them.
    move_tied_members(s.parameters.value, areas.vc_codes, run_link_ratios(run, ws), k);
  }
  // The user's program forms the OWN structures from the values: they are
  // formed again at these values (and by the unperturbed evaluation, which
  // comes last, at the fitted ones).
  const bool own_failed = run_own_exchanges(run, ws, areas) != 0;
  // Absorption, working variates and the AI step, which keeps the dense
  // block of the inverse; no scores and no update.
  copy.options[io::kSolver] = 3;
  if (!own_failed) run_q7vitr(run, ws, design, areas, copy, state);
  std::copy(values.begin(), values.end(), s.parameters.value.begin());
  std::copy(codes.begin(), codes.end(), s.parameters.constraint.begin());
  run.workin.job_status = job_status;
  run.workch.error_text = error_text;
  DdfEvaluation out;
  if (own_failed || state.last.error != 0 || copy.dense_order != r.dense_order) return out;
  const int32_t e = copy.dense_order - 1;
  out.variance.assign(at(packed_length(std::max(e, 0))) + 1, 0.0);
  for (int32_t i = 1; i <= e; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const int64_t from = packed_index(i + 1, j + 1);
      if (at(from) < copy.dense_inverse.size()) out.variance[at(packed_index(i, j))] = copy.dense_inverse[at(from)];
    }
  out.ai_dimension = state.last.ai_dimension;
  out.sigma2 = state.last.sigma2;
  const int64_t packed = packed_length(std::max(out.ai_dimension, 0));
  out.ai.assign(state.ai.begin(), state.ai.begin() + std::min<int64_t>(packed + 1, state.ai.size()));
  return out;
}

}  // namespace ostrel
