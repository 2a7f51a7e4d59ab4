#include "run/aidata_iterations.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "run/aidata_aod.h"
#include "run/aidata_tables.h"
#include "run/version.h"

namespace ostrel {

namespace {

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// The parameter vectors of the run as the driver reads and updates them.
AiworkParameters run_aiwork_parameters(RunState& run, const StructureAreas& areas) {
  AiworkParameters p;
  p.count = std::clamp(run.workin.parameter_total, 0, run.workin.parameter_limit);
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
RunEnd run_end(RunState& run, const AiworkState& s, LoopEnd end, int64_t lenx) {
  if (s.workspace_request) run.facode.workspace_status = *s.workspace_request;
  if (end == LoopEnd::kReturn && workspace_rerun_needed(run, lenx)) return RunEnd::kRerun;
  if (s.last.error > 0 || analysis_failed(s, end)) {
    run.workin.job_status = std::max(s.last.error, 0);
    return RunEnd::kFailure;
  }
  return RunEnd::kNormal;
}

// The facts the denominator-df method is chosen by.
DdfFacts ddf_facts(RunState& run, const AiworkState& s, const StructureAreas& areas, int64_t lenx) {
  DdfFacts f;
  f.ddf = s.settings.ddf;
  f.equations = run.workin.equation_count;
  f.dense_limit = run.workin.dense_limit;
  f.iteration_limit = s.iteration_limit;
  f.workspace_words = lenx;
  for (int32_t k = s.shown_first; k <= s.shown_last; ++k)
    if (s.parameters.value[static_cast<std::size_t>(k)] != 0.0) ++f.nonzero_shown;
  f.traits = std::max(run.facode.trait_count, 1);
  f.sections = run.workin.section_count;
  f.values = run.workin.design_record_count;
  // A known residual matrix (weights, known variances) of a single
  // section does not stop the algebraic route: its pass takes any residual
  // known up to its scale, and known G matrices (the pedigree's, a
  // G-inverse file's) through their inverses.  Other negative forms do.
  const int32_t residual = f.sections == 1 && areas.sections.size() > 3 ? areas.sections[3] : 0;
  const int32_t last_residual = residual + std::max(run.workin.residual_dimension_count, 1) - 1;
  for (int32_t r = 1; r <= areas.table.count(); ++r) {
    const int32_t form = areas.table.record(r).form_class();
    const bool residual_record = residual >= 1 && r >= residual && r <= last_residual;
    if (form < 0 && form > form_class::kAinv && !residual_record) f.negative_form_word = true;
  }
  return f;
}

// The model terms "!MAR" is checked against: a term is random when it was
// given a variance (its initial value is not 0).
GlmmMarginFacts glmm_margin_facts(RunState& run) {
  GlmmMarginFacts f;
  f.mar = run.modelline.mar;
  if (run.facode.columns.valid(f.mar)) f.name = trimmed(run.facode.columns.name(f.mar).view());
  f.equations = run.workin.equation_count;
  f.dense_limit = run.workin.dense_limit;
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    const auto k = static_cast<std::size_t>(t);
    f.terms.push_back({run.workin.model_term_list[k], run.smllcm.rlevel[k], run.facode.parameters.value(t) != 0.0});
  }
  return f;
}

}  // namespace

AiworkSettings run_aiwork_settings(RunState& run, int64_t lenx, const StructureAreas& areas) {
  AiworkSettings g;
  // "!AOD" asks for the analysis of deviance; the dense block sets the
  // number of refits.
  g.aod = run.dataline.aod > 0 ? aod_refit_count(run) : 0;
  g.ddf = run.workin.denominator_df;
  g.kad = run.dataline.kad;
  g.rep = run.dataline.rep;
  // "!OUT" (any positive value) switches on the outlier statistics: the
  // effect word 3, the residual word 4; 1 and 1 without it.
  g.out = run.dataline.out > 0 ? 3 : 1;
  g.out_residuals = run.dataline.out > 0 ? 4 : 1;
  g.ext = run.dataline.ext;
  g.glm = run.dataline.glm;
  g.imputations = run.dataline.imputation_count;
  g.blup = run.dataline.blu;  // as the hand-off left it (it also chose the solver from it)
  g.aising = run.dataline.ais;
  g.aising_given = run.dataline.ais != 0;
  g.tol_first = run.dataline.tol_first;
  g.tol_second = run.dataline.tol_second;
  g.tolerance_given = run.dataline.tol_first != 0 || run.dataline.tol_second != 0;
  g.osc = run.dataline.osc;
  g.sco = run.dataline.sco;
  g.cd = run.dataline.cd;
  g.aka = run.dataline.aka;
  g.version = getversion();
  g.generalized = run.modelline.distribution * run.modelline.link >= 2;
  g.normal_identity = run.modelline.distribution == 1 && run.modelline.link == 1;
  g.debug = run.worklg.debug;
  g.calc_program = run.calcarray.count > 0;
  g.markers = run.markercommon.relationship_number > 0 && run.markercommon.method > 0;
  g.calc_operations = run.calcarray.count;
  g.screen_channel = run.workin.screen_channel;
  g.screen_to_log = run.workin.screen_channel == channel::kLog;
  g.workspace_words = lenx;
  std::error_code ec;
  g.folder = std::filesystem::current_path(ec);
  g.title = trimmed(run.alpha.jobtitle.view().substr(0, 60));  // the report headings hold 60
  g.base_name = trimmed(run.alpha.outname.view());
  g.append = trimmed(run.alpha.posmode.view()) == "APPEND";
  g.vc_codes = areas.vc_codes;
  g.em_code = run.dataline.em;
  g.testmode = run.worklg.test;
  if (run.workin.section_count == 1 && areas.sections.size() > 2) g.residual_parameter = areas.sections[2];
  g.ail = run.dataline.ail;
  g.aip = run.dataline.aip;
  // Statements the design formed predictions for: they ask for a final
  // iteration, in which the predicted values are formed.
  g.predict_statements = run.prediction_design.current_prediction > 0 ? run.predict_store.statement_count : 0;
  g.margin = glmm_margin_facts(run);
  return g;
}

RestartContent run_restart_content(RunState& run, const StructureAreas& areas, std::span<const double> gamma,
                                   std::span<const double> link_ratios, RestartStore& store) {
  const int32_t ngam = std::clamp(run.workin.parameter_total, 0, run.workin.parameter_limit);
  const auto size = static_cast<std::size_t>(ngam) + 1;
  store.link_ratios.assign(size, 0.0);
  for (std::size_t k = 1; k < size && k < link_ratios.size(); ++k) store.link_ratios[k] = link_ratios[k];
  store.vc_codes.assign(size, 0);
  for (std::size_t k = 1; k < size && k < areas.vc_codes.size(); ++k) store.vc_codes[k] = areas.vc_codes[k];
  const int32_t columns = run.facode.columns.count();
  store.column_sizes = run.facode.columns.copy_sizes(columns);
  const int32_t terms = run.workin.model_term_count;
  store.term_columns.assign(run.workin.model_term_list.begin(), run.workin.model_term_list.begin() + terms + 1);
  const auto names = run.facode.columns.names();
  store.field_names.assign(names.begin(), names.end());

  return RestartContent{.equation_count = run.workin.equation_count,
                        .parameter_count = ngam,
                        .gamma = gamma.subspan(0, size),
                        .constraint_codes = areas.parameters.constraint.subspan(0, size),
                        .type_codes = areas.parameters.type.subspan(0, size),
                        .ties = ParameterTies{store.vc_codes, store.link_ratios},
                        .section_count = run.workin.section_count,
                        .structures_per_section = std::max(run.workin.residual_dimension_count, 1),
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

RunEnd aidata_iterations(RunState& run, int64_t& lenx, StructureAreas& areas,
                         const std::function<void(AiworkState&)>& iteration, const RunOutputs& outputs) {
  AiworkState s;
  s.failure_text.attach(run.workch.error_text);
  s.settings = run_aiwork_settings(run, lenx, areas);
  s.parameters = run_aiwork_parameters(run, areas);
  aiwork_start_words(s, 0, std::max(run.workin.first_valued_parameter, 1));
  const ShownRange shown =
      shown_parameter_range(s.shown_first, s.parameters.count, run.workin.model_term_count,
                            std::max(run.facode.trait_count, 1) == 1 && run.workin.section_count <= 1 &&
                                run.workin.residual_dimension_count <= 1,
                            s.parameters.value);
  s.shown_first = shown.first;
  s.shown_last = shown.last;
  s.iteration_limit = run.dataline.max_iterations;
  s.final_iteration = run.worklg.final_iteration;
  s.step_factor = run.dataline.step_factor > 0.0 ? run.dataline.step_factor : 1.0;
  s.settings.ddf = choose_ddf_method(ddf_facts(run, s, areas, lenx), s.settings.report_channel);

  RestartStore store;
  AiworkServices services;
  services.iteration = iteration;
  services.report = outputs.report;
  services.own_structures = outputs.own_structures;
  services.write_restart = [&](const AiworkState& st) {
    const int32_t written =
        aidcon_write(run_restart_content(run, areas, st.parameters.value, outputs.link_ratios, store));
    aidata_latest_table(run, areas);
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
  if (!aiwork_setup(s)) return run_end(run, s, LoopEnd::kReturn, lenx);
  const LoopEnd end = aod_refits(s, services, aiwork_loop(s, services));
  if ((end == LoopEnd::kNormal || end == LoopEnd::kAbort) && s.settings.imputations > 0 && outputs.imputation_summary)
    outputs.imputation_summary(s);
  if (end != LoopEnd::kReturn) aiwork_finish(s, services, end);
  return run_end(run, s, end, lenx);
}

}  // namespace ostrel
