#include "run/aidata_glm.h"

#include <algorithm>

#include "run/aidata_record_order.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/modelline.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workin.h"
#include "shared/glm_codes.h"
#include "shared/column_view.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

}  // namespace

double field_mean(int32_t position) {
  if (position < 1 || position > smllcm_t::kMaxFields) return 1.0;
  return smllcm.field_statistics[at(position)][smllcm_t::kSum];
}

std::string generalized_model_unsupported() {
  if (modelline.distribution * modelline.link < 2) return {};
  if (modelline.distribution == family_code::kMultinomial) {
    // The thresholds are read from one field that holds the category.
    const int32_t y = modelline.response_list[1];
    if (modelline.response_list[2] != 0 || y < 1 || y > facode.column_count || table_column(y).field_count() != 1)
      return "Cumulative multinomial models of several response fields: not built yet";
    return {};
  }
  if (std::max(facode.trait_count, 1) > 1) return "Generalized models of several traits: not built yet";
  return {};
}

std::span<double> generalized_weight_list(Workspace& ws, int64_t n) {
  const int64_t values = ws.ix(3);
  if (workin.generalized_locator == 0 || values < 1 || values + n > ws.lenx()) {
    workch.error_text = "Generalized model without its weight list";
    return {};
  }
  return std::span<double>(&ws.x(values) - 1, at(n) + 1);
}

int32_t run_working_variables(Workspace& ws, DesignRows& design, std::span<const double> solutions, RunGlm& glm,
                              AiworkState& s) {
  const int64_t n = design.row_count;
  if (glm.order.empty()) glm.order = run_record_order(ws, n);
  // Without the weight list nothing can be weighted.  A multinomial's
  // rows hold two weights each (the diagonal and the coupling).
  const bool multinomial = modelline.distribution == family_code::kMultinomial;
  const std::span<double> weights = generalized_weight_list(ws, multinomial ? 2 * n : n);
  if (weights.empty()) return aiglmm_status::kRecordRead;
  GlmPassInput in;
  in.ws = &ws;
  in.rows = &design;
  in.weights = weights;
  if (glm.state.passes > 0) in.solutions = solutions;
  in.row_order = glm.order;
  set_record_fields(in);
  if (multinomial) in.thresholds = modelline.threshold_count;
  in.censor_field = modelline.censoring_column;
  in.parameter = modelline.phi;
  in.iteration = s.iteration;
  in.channels = FamilyChannels{workin.screen_channel, channel::kReport};
  double deviance = 0.0;
  const int32_t status = aiglmm(in, glm.state, deviance);
  s.last.deviance = deviance;
  if (status == aiglmm_status::kInvalidData) workch.error_text = "INVALID data values for GLMM";
  if (status == aiglmm_status::kRecordRead && workch.error_text.len_trim() == 0)
    workch.error_text = "Reading a stored record for the working variables";
  return status;
}

}  // namespace ostrel
