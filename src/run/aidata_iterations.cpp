#include "run/aidata_iterations.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "run/aidata_aod.h"
#include "run/aidata_tables.h"
#include "run/version.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/calcarray.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/markercommon.h"
#include "shared/blocks/modelline.h"
#include "shared/blocks/predict_design.h"
#include "shared/blocks/predict_store.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"
#include "shared/blocks/columns.h"
#include "run/global_run_state.h"

namespace ostrel {

namespace {

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// The parameter vectors of the run as the driver reads and updates them.
AiworkParameters run_aiwork_parameters(const StructureAreas& areas) {
  AiworkParameters p;
  p.count = std::clamp(workin.parameter_total, 0, workin.parameter_limit);
  p.value = areas.parameters.value;
  p.constraint = areas.parameters.constraint;
  p.type = areas.parameters.type;
  return p;
}

// How the analysis ended, for the job driver: a workspace request of the
// loop becomes the job's request (a job short of workspace in iteration 1
// runs again larger); an analysis that did not finish ends the run at the
// failure closing, which reports the failure text the loop left and makes
// the process end with status 1.
RunEnd run_end(const AiworkState& s, LoopEnd end, int64_t lenx) {
  if (s.workspace_request) facode.workspace_status = *s.workspace_request;
  if (end == LoopEnd::kReturn && workspace_rerun_needed(global_run_state(), lenx)) return RunEnd::kRerun;
  if (s.last.error > 0 || analysis_failed(s, end)) {
    workin.job_status = std::max(s.last.error, 0);
    return RunEnd::kFailure;
  }
  return RunEnd::kNormal;
}

// The facts the denominator-df method is chosen by.
DdfFacts ddf_facts(const AiworkState& s, const StructureAreas& areas, int64_t lenx) {
  DdfFacts f;
  f.ddf = s.settings.ddf;
  f.equations = workin.equation_count;
  f.dense_limit = workin.dense_limit;
  f.iteration_limit = s.iteration_limit;
  f.workspace_words = lenx;
  for (int32_t k = s.shown_first; k <= s.shown_last; ++k)
    if (s.parameters.value[static_cast<std::size_t>(k)] != 0.0) ++f.nonzero_shown;
  f.traits = std::max(facode.trait_count, 1);
  f.sections = workin.section_count;
  f.values = workin.design_record_count;
  // A known residual matrix (weights, known variances) of a single
  // section does not stop the algebraic route: its pass takes any residual
  // known up to its scale, and known G matrices (the pedigree's, a
  // G-inverse file's) through their inverses.  Other negative forms do.
  const int32_t residual = f.sections == 1 && areas.sections.size() > 3 ? areas.sections[3] : 0;
  const int32_t last_residual = residual + std::max(workin.residual_dimension_count, 1) - 1;
  for (int32_t r = 1; r <= areas.table.count(); ++r) {
    const int32_t form = areas.table.record(r).form_class();
    const bool residual_record = residual >= 1 && r >= residual && r <= last_residual;
    if (form < 0 && form > form_class::kAinv && !residual_record) f.negative_form_word = true;
  }
  return f;
}

// The model terms "!MAR" is checked against: a term is random when it was
// given a variance (its initial value is not 0).
GlmmMarginFacts glmm_margin_facts() {
  GlmmMarginFacts f;
  f.mar = modelline.mar;
  if (valid_column(f.mar)) f.name = trimmed(alpha.fieldname[static_cast<std::size_t>(f.mar)].view());
  f.equations = workin.equation_count;
  f.dense_limit = workin.dense_limit;
  for (int32_t t = 1; t <= workin.model_term_count; ++t) {
    const auto k = static_cast<std::size_t>(t);
    f.terms.push_back({workin.model_term_list[k], smllcm.rlevel[k], facode.parameters.value(t) != 0.0});
  }
  return f;
}

}  // namespace

AiworkSettings run_aiwork_settings(int64_t lenx, const StructureAreas& areas) {
  AiworkSettings g;
  // "!AOD" asks for the analysis of deviance; the dense block sets the
  // number of refits.
  g.aod = dataline.aod > 0 ? aod_refit_count(global_run_state()) : 0;
  g.ddf = workin.denominator_df;
  g.kad = dataline.kad;
  g.rep = dataline.rep;
  // "!OUT" (any positive value) switches on the outlier statistics: the
  // effect word 3, the residual word 4; 1 and 1 without it.
  g.out = dataline.out > 0 ? 3 : 1;
  g.out_residuals = dataline.out > 0 ? 4 : 1;
  g.ext = dataline.ext;
  g.glm = dataline.glm;
  g.imputations = dataline.imputation_count;
  g.blup = dataline.blu;  // as the hand-off left it (it also chose the solver from it)
  g.aising = dataline.ais;
  g.aising_given = dataline.ais != 0;
  g.tol_first = dataline.tol_first;
  g.tol_second = dataline.tol_second;
  g.tolerance_given = dataline.tol_first != 0 || dataline.tol_second != 0;
  g.osc = dataline.osc;
  g.sco = dataline.sco;
  g.cd = dataline.cd;
  g.aka = dataline.aka;
  g.version = getversion();
  g.generalized = modelline.distribution * modelline.link >= 2;
  g.normal_identity = modelline.distribution == 1 && modelline.link == 1;
  g.debug = worklg.debug;
  g.calc_program = calcarray.count > 0;
  g.markers = markercommon.relationship_number > 0 && markercommon.method > 0;
  g.calc_operations = calcarray.count;
  g.screen_channel = workin.screen_channel;
  g.screen_to_log = workin.screen_channel == channel::kLog;
  g.workspace_words = lenx;
  std::error_code ec;
  g.folder = std::filesystem::current_path(ec);
  g.title = trimmed(alpha.jobtitle.view());
  g.base_name = trimmed(alpha.outname.view());
  g.append = trimmed(alpha.posmode.view()) == "APPEND";
  g.vc_codes = areas.vc_codes;
  g.em_code = dataline.em;
  g.testmode = worklg.test;
  if (workin.section_count == 1 && areas.sections.size() > 2) g.residual_parameter = areas.sections[2];
  g.ail = dataline.ail;
  g.aip = dataline.aip;
  // Statements the design formed predictions for: they ask for a final
  // iteration, in which the predicted values are formed.
  g.predict_statements = prediction_design.current_prediction > 0 ? predict_store.statement_count : 0;
  g.margin = glmm_margin_facts();
  return g;
}

RestartContent run_restart_content(const StructureAreas& areas, std::span<const double> gamma,
                                   std::span<const double> link_ratios, RestartStore& store) {
  const int32_t ngam = std::clamp(workin.parameter_total, 0, workin.parameter_limit);
  const auto size = static_cast<std::size_t>(ngam) + 1;
  store.link_ratios.assign(size, 0.0);
  for (std::size_t k = 1; k < size && k < link_ratios.size(); ++k) store.link_ratios[k] = link_ratios[k];
  store.vc_codes.assign(size, 0);
  for (std::size_t k = 1; k < size && k < areas.vc_codes.size(); ++k) store.vc_codes[k] = areas.vc_codes[k];
  const int32_t columns = facode.column_count;
  store.column_sizes.assign(facode.column_size.begin(), facode.column_size.begin() + columns + 1);
  const int32_t terms = workin.model_term_count;
  store.term_columns.assign(workin.model_term_list.begin(), workin.model_term_list.begin() + terms + 1);
  store.field_names.assign(alpha.fieldname.begin(), alpha.fieldname.end());

  return RestartContent{.equation_count = workin.equation_count,
                        .parameter_count = ngam,
                        .gamma = gamma.subspan(0, size),
                        .constraint_codes = areas.parameters.constraint.subspan(0, size),
                        .type_codes = areas.parameters.type.subspan(0, size),
                        .ties = ParameterTies{store.vc_codes, store.link_ratios},
                        .section_count = workin.section_count,
                        .structures_per_section = std::max(workin.residual_dimension_count, 1),
                        .section_records = areas.sections,
                        .structures = areas.table,
                        .model_term_count = terms,
                        .model_terms = store.term_columns,
                        .variance_codes = areas.term_codes,
                        .field_names = store.field_names,
                        .column_count = columns,
                        .column_sizes = store.column_sizes,
                        .top_area_length = 0,
                        .saved_length = 0,
                        .saved_block = {}};
}

RunEnd aidata_iterations(int64_t& lenx, StructureAreas& areas, const std::function<void(AiworkState&)>& iteration,
                         const RunOutputs& outputs) {
  AiworkState s;
  s.failure_text.attach(workch.error_text);
  s.settings = run_aiwork_settings(lenx, areas);
  s.parameters = run_aiwork_parameters(areas);
  aiwork_start_words(s, 0, std::max(workin.first_valued_parameter, 1));
  const ShownRange shown = shown_parameter_range(
      s.shown_first, s.parameters.count, workin.model_term_count,
      std::max(facode.trait_count, 1) == 1 && workin.section_count <= 1 && workin.residual_dimension_count <= 1,
      s.parameters.value);
  s.shown_first = shown.first;
  s.shown_last = shown.last;
  s.iteration_limit = dataline.max_iterations;
  s.final_iteration = worklg.final_iteration;
  s.step_factor = dataline.step_factor > 0.0 ? dataline.step_factor : 1.0;
  s.settings.ddf = choose_ddf_method(ddf_facts(s, areas, lenx), s.settings.report_channel);

  RestartStore store;
  AiworkServices services;
  services.iteration = iteration;
  services.report = outputs.report;
  services.own_structures = outputs.own_structures;
  services.write_restart = [&](const AiworkState& st) {
    const int32_t written = aidcon_write(run_restart_content(areas, st.parameters.value, outputs.link_ratios, store));
    aidata_latest_table(areas);
    return written;
  };
  services.data_copy = outputs.data_copy;
  services.calc_program = outputs.calc_program;
  services.leverages = outputs.leverages;
  services.working_variables = outputs.working_variables;
  services.predictions = outputs.predictions;
  services.marker_matrix = outputs.marker_matrix;
  services.marker_effects = outputs.marker_effects;
  services.aod_terms = outputs.aod_terms;
  if (outputs.imputation) outputs.imputation(services);
  // Rounds run only over two stages or more.
  if (services.impute_stages < 2) s.settings.imputations = 0;
  if (!aiwork_setup(s)) return run_end(s, LoopEnd::kReturn, lenx);
  const LoopEnd end = aod_refits(s, services, aiwork_loop(s, services));
  if ((end == LoopEnd::kNormal || end == LoopEnd::kAbort) && s.settings.imputations > 0 && outputs.imputation_summary)
    outputs.imputation_summary(s);
  if (end != LoopEnd::kReturn) aiwork_finish(s, services, end);
  return run_end(s, end, lenx);
}

}  // namespace ostrel
