/*
 * Feeds aiglmm, the pass that forms the working variables, from the run's state, and turns a
 * failing status into error text. run_working_variables drives it: it locates the weight list
 * through generalized_weight_list, and before the first pass it builds the record order, the field
 * positions and their means, which stay in RunGlm for later passes. generalized_model_unsupported
 * stands apart from the pass but shares multinomial_count_fields with it, so both judge a count
 * layout by the same rule.
 */
#include "run/aidata_glm.h"

#include <algorithm>
#include <vector>

#include "run/aidata_record_order.h"
#include "shared/column_view.h"
#include "shared/glm_codes.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

}  // namespace

double field_mean(RunState& run, int32_t position) {
  // Position 0 stands for a field the model does not have, such as no weight; the mean of 1.0 then
  // leaves a product unchanged.
  if (position < 1 || position > smllcm_t::kMaxFields) return 1.0;
  return run.smllcm.field_statistics[at(position)][smllcm_t::kSum];
}

std::vector<int32_t> multinomial_count_fields(RunState& run) {
  // The unused entry 0 makes index c the field of category c, which is why the size test at the
  // end asks for categories + 1.
  std::vector<int32_t> fields(1, 0);
  if (run.modelline.distribution != family_code::kMultinomial) return {};
  // Three thresholds cut the scale into four categories, so the finished list holds five entries.
  const int32_t categories = std::max(run.modelline.threshold_count, 1) + 1;
  const int32_t y = run.modelline.response_list[1];
  if (y < 1 || y > run.facode.columns.count()) return {};
  // A zero second response means one column holds the counts, in consecutive record fields; a
  // single field there holds the category itself and gives an empty list.
  if (run.modelline.response_list[2] == 0) {
    const ColumnView column = table_column(run.facode, y);
    if (column.field_count() <= 1) return {};
    for (int32_t c = 0; c < column.field_count(); ++c) fields.push_back(column.first_input_field() + c);
  } else {
    for (std::size_t k = 1; k < run.modelline.response_list.size() && run.modelline.response_list[k] != 0; ++k) {
      const int32_t c = run.modelline.response_list[k];
      if (c < 1 || c > run.facode.columns.count() || table_column(run.facode, c).field_count() != 1) return {};
      fields.push_back(table_column(run.facode, c).first_input_field());
    }
  }
  if (static_cast<int32_t>(fields.size()) != categories + 1) return {};
  return fields;
}

std::string generalized_model_unsupported(RunState& run) {
  // Normal with identity link has both codes 1, so the product 1 needs no generalized pass and
  // nothing is refused.
  if (run.modelline.distribution * run.modelline.link < 2) return {};
  if (run.modelline.distribution == family_code::kMultinomial) {
    // The category is read from one field that holds it, or the counts
    // of the K + 1 categories from as many fields.
    const int32_t y = run.modelline.response_list[1];
    if (y < 1 || y > run.facode.columns.count()) return "Cumulative multinomial model without its response";
    const bool category_field = run.modelline.response_list[2] == 0 && table_column(run.facode, y).field_count() == 1;
    if (category_field) return {};
    if (multinomial_count_fields(run).empty())
      return "Cumulative multinomial models of count fields need one count field per category";
    if (run.modelline.weight_field > 0) return "Multinomial count fields give the record totals: no weight field";
    return {};
  }
  return {};
}

std::span<double> generalized_weight_list(RunState& run, Workspace& ws, int64_t n) {
  const int64_t values = ws.ix(3);
  // The range is tested before ws.x(values) is touched, so a locator outside the workspace ends in
  // error text.
  if (run.workin.generalized_locator == 0 || values < 1 || values + n > ws.lenx()) {
    run.workch.error_text = "Generalized model without its weight list";
    return {};
  }
  // The span starts one word before the list so that index 1 is the first weight; entry 0 belongs
  // to something else and must not be written.
  return std::span<double>(&ws.x(values) - 1, at(n) + 1);
}

int32_t run_working_variables(RunState& run, Workspace& ws, DesignRows& design, std::span<double> solutions,
                              RunGlm& glm, AiworkState& s) {
  const int64_t n = design.row_count;
  if (glm.order.empty()) glm.order = run_record_order(run, ws, n);
  // Without the weight list nothing can be weighted.  A multinomial's
  // rows hold two weights each (the diagonal and the coupling).
  const bool multinomial = run.modelline.distribution == family_code::kMultinomial;
  const std::span<double> weights = generalized_weight_list(run, ws, multinomial ? 2 * n : n);
  if (weights.empty()) return aiglmm_status::kRecordRead;
  GlmPassInput in;
  in.ws = &ws;
  in.records = glm.records;
  in.rows = &design;
  in.weights = weights;
  // The margin ("!MAR"): the predictor is formed from the equations up to
  // the margin count, the margin factor's solutions cleared.
  for (int64_t e = std::max<int64_t>(s.margin.first, 1); e <= s.margin.last && at(e) < solutions.size(); ++e)
    solutions[at(e)] = 0.0;
  // The first pass gets no solutions, since no iteration has produced them yet.
  if (glm.state.passes > 0) in.solutions = solutions;
  in.margin = s.margin.count;
  in.row_order = glm.order;
  set_record_fields(run, in);
  // The lists are built once and kept in glm because the pass input holds views of them.
  if (glm.state.passes == 0) {
    // The fields of the traits (or of the categories) and their means.
    glm.trait_fields.assign(1, 0);
    for (std::size_t t = 1; t < run.workin.trait_field_list.size(); ++t)
      glm.trait_fields.push_back(run.workin.trait_field_list[t]);
    glm.category_fields = multinomial ? multinomial_count_fields(run) : std::vector<int32_t>{};
    const std::vector<int32_t>& fields = glm.category_fields.empty() ? glm.trait_fields : glm.category_fields;
    glm.trait_means.assign(fields.size(), 0.0);
    for (std::size_t t = 1; t < fields.size(); ++t) glm.trait_means[t] = field_mean(run, fields[t]);
  }
  if (multinomial) in.thresholds = run.modelline.threshold_count;
  in.traits = multinomial ? 1 : std::max(run.facode.trait_count, 1);
  in.sources = design.sources;
  in.trait_fields = glm.trait_fields;
  in.category_fields = glm.category_fields;
  in.trait_means = glm.trait_means;
  in.second_weight_field = run.modelline.second_weight_field;
  in.censor_field = run.modelline.censoring_column;
  in.parameter = run.modelline.phi;
  in.iteration = s.iteration;
  in.channels = FamilyChannels{run.workin.screen_channel, channel::kReport};
  double deviance = 0.0;
  const int32_t status = aiglmm(in, glm.state, deviance);
  s.last.deviance = deviance;
  if (status == aiglmm_status::kInvalidData) run.workch.error_text = "INVALID data values for GLMM";
  // The reason recorded by the pass wins; the general text below is a fallback for a blank error
  // text.
  if (status == aiglmm_status::kRecordRead && !glm.state.record_failure.empty())
    run.workch.error_text = glm.state.record_failure;
  if (status == aiglmm_status::kRecordRead && run.workch.error_text.len_trim() == 0)
    run.workch.error_text = "Reading a stored record for the working variables";
  return status;
}

}  // namespace ostrel
