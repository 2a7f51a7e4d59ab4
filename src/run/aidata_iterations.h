// The hand-over of a run to the iteration driver aiwork: the driver's
// settings taken from the run's state, the restart file written after
// every accepted iteration, and the outcome turned into the way the run
// ends.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "params/restart_file.h"
#include "reml/aiwork.h"
#include "run/aidata.h"
#include "run/aidata_complete.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// The qualifiers and job facts aiwork reads, from the run's state
// (dataline, modelline, worklg, workin, alpha); `lenx` the workspace length.
AiworkSettings run_aiwork_settings(RunState& run, int64_t lenx, const StructureAreas& areas);

// The restart file's content as the run's state and structure areas hold
// it, with the parameter values of `gamma` and the run's link ratios
// (`link_ratios`, 1-based; empty: none tied).  The vectors the content
// points at that the run keeps nowhere else (column sizes, field names,
// copies of the VC codes and link ratios) live in `store`.
struct RestartStore {
  std::vector<double> link_ratios;
  std::vector<int32_t> column_sizes;
  std::vector<int32_t> vc_codes;
  std::vector<int32_t> term_columns;
  std::vector<FixedText<kColumnNameLength>> field_names;
};
RestartContent run_restart_content(RunState& run, const StructureAreas& areas, std::span<const double> gamma,
                                   std::span<const double> link_ratios, RestartStore& store);

// What the end of the analysis needs from the run beyond its state: the
// link ratios of the restart file, the binary data copy and the result
// sections of the report.
struct RunOutputs {
  std::span<const double> link_ratios;  // by parameter, [0] unused (empty: none tied)
  std::function<void(const AiworkState&)> data_copy;
  std::function<int32_t(const AiworkState&)> report;  // empty: none; returns the changing count
  // The OWN exchanges before every pass (empty: the run has none).
  std::function<int32_t(const AiworkState&)> own_structures;
  // The "!CALC" program before iterations 2 on, and the inverse-coefficient
  // file and hat values at the end of the run (empty: none).
  std::function<int32_t(const AiworkState&)> calc_program;
  std::function<void(const AiworkState&)> leverages;
  // The working variables of a generalized model before every pass.
  std::function<int32_t(AiworkState&)> working_variables;
  // The refits of an analysis of deviance (empty: none).
  std::function<std::string(int32_t)> aod_terms;
  // The prediction report after the final iteration (empty: no PREDICT).
  std::function<void(const AiworkState&)> predictions;
  // A marker model with a reweighting method: the genomic relationship
  // matrix from the new weights before iterations 2 on, and the marker
  // effects (and new weights) after every iteration (empty: none).
  std::function<int32_t(const AiworkState&)> marker_matrix;
  std::function<void(const AiworkState&)> marker_effects;
  // Imputation rounds (empty: none): the stage services of the iteration
  // driver, and the averages after the iterations.
  std::function<void(AiworkServices&)> imputation;
  std::function<void(AiworkState&)> imputation_summary;
};

// The iterations of the run and the end of the analysis.  kGoOn never:
// kNormal after a completed analysis, kRerun when the first iteration asks
// for a larger workspace, kFailure when the analysis ended in a fault.
// `iteration` is the one average-information iteration of the run;
// `outputs` what the end of the analysis writes beyond its state.
RunEnd aidata_iterations(RunState& run, int64_t& lenx, StructureAreas& areas,
                         const std::function<void(AiworkState&)>& iteration, const RunOutputs& outputs = {});

}  // namespace ostrel
