// The working variables of a generalized model between the passes of the
// iterations: the pass of model/aiglmm.h over the run's records, design
// rows and the weight list its residual reads.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/aiglmm.h"
#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

struct RunGlm {
  GlmPassState state;
  std::vector<int64_t> order;            // the run's record map over the rows
  std::vector<int32_t> trait_fields;     // [t]: response position of trait t (several traits)
  std::vector<int32_t> category_fields;  // [c]: count field of category c (multinomial of count fields)
  std::vector<double> trait_means;       // [t]: data mean of the field of trait (or category) t
  const RecordStore* records = nullptr;  // the stored data records the passes read
};

// The record positions of the K + 1 category counts of a cumulative
// multinomial whose categories come from count fields ([0] unused), from
// one response column of K + 1 fields or from K + 1 response columns of
// one field each; empty for a response that holds the category (or for a
// layout that gives no K + 1 counts).  Reads modelline and facode.
std::vector<int32_t> multinomial_count_fields(RunState& run);

// The data mean of a record position (the data summary's mean; 1.0 for
// none).  Reads smllcm.
double field_mean(RunState& run, int32_t position);

// The family, the record positions and the data means that every pass
// over the stored records of a generalized model reads (the working
// variables and the quadrature pass alike).
template <class PassInput>
void set_record_fields(RunState& run, PassInput& in) {
  in.distribution = run.modelline.distribution;
  in.link = run.modelline.link;
  in.record_length = run.reord.record_length;
  in.response_field = run.workin.trait_field_list.size() > 1 ? run.workin.trait_field_list[1] : 0;
  in.weight_field = run.modelline.weight_field;
  in.offset_field = run.modelline.offset_column;
  in.response_mean = field_mean(run, in.response_field);
  in.weight_mean = field_mean(run, in.weight_field);
}

// The weight list the residual reads (1-based, n values), which the
// design lays out for every generalized model; empty, with the error text
// set, when there is none.
std::span<double> generalized_weight_list(RunState& run, Workspace& ws, int64_t n);

// Why the run's generalized model cannot be fitted yet (empty: it can).
// Reads modelline and facode.
std::string generalized_model_unsupported(RunState& run);

// One pass before an iteration pass: reads the run's blocks, writes the
// design responses, the weight list of the residual and s.last.deviance;
// the predictor takes the equations up to s.margin.count, and the
// solutions of the margin factor (s.margin.first .. last) are cleared.
// Returns the pass status (aiglmm_status); on a failure other than the
// bounds failure the error text is set.
int32_t run_working_variables(RunState& run, Workspace& ws, DesignRows& design, std::span<double> solutions,
                              RunGlm& glm, AiworkState& s);

}  // namespace ostrel
