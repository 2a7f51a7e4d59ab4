// The job driver between the data summaries and the residual structures:
// the statements before the variance header and the header itself, then
// the design of every record with its checks.
#pragma once
#include <cstdint>
#include <string_view>

#include "data/labels.h"
#include "model/design_rows.h"
#include "run/aidata.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// Reads the statements that may stand before the variance header (!FOWN
// lists, PREDICT, TABULATE, prediction qualifiers, RESIDUAL statements)
// and the header, and settles the iteration limit, the step factor and the
// response-dependent settings.  On RunEnd::kFailure its text (or, without
// one, workch.error_text and workin.job_status) says why.
RunEnd aidata_variance_header(RunState& run, Workspace& x, int64_t lenx, int32_t& job_channel,
                              const RecordStore& records, const LevelLabelTable* labels);

// The variance header that stands in for one the job does not have.
inline constexpr std::string_view kDefaultVarianceHeader = " 00 00 00 00";

// The design of every record (the analysis records of every trait) with
// its checks, the design-matrix file of "!DES" (after which the job ends
// normally), the packing of the equation numbers behind the values, the
// workspace estimates, the residual trait count and the default residual
// layout.  `rows` (owned by the job driver, one per run) receives the
// design rows; they stay for the phases after the design.
RunEnd aidata_design(RunState& run, Workspace& x, int64_t& lenx, DesignRows& rows, const RecordStore& records);
// After a design that stopped at a missing value a model term uses (its
// failure text `failure_text` says so): names on the screen and in the
// report the field, the first record holding one and its data line in
// `data_file`.
struct LinePhases;
void name_missing_design_value(RunState& run, const DesignRows& rows, const LinePhases& lines,
                               std::string_view failure_text);

// The classes of a line met before the variance header, from its first
// two letters in either case ("MO" counts as "VS", "CR" as "RE").
enum class HeaderLine { kPredict, kPredictQualifiers, kTabulate, kResidual, kNoStructures, kHeader };
HeaderLine classify_header_line(std::string_view line);

// The iteration limit and step factor before the header's settings: an
// iteration limit of -2 (not given) becomes 10 x traits for a normal
// response and 20 otherwise; a step factor of 0 becomes 0.316 (0.3 with
// more than one trait, both single-precision constants); below 3
// iterations the factor is 1.0.
void default_iteration_settings(int32_t distribution, int32_t traits, int32_t& iteration_limit, double& step_factor);

}  // namespace ostrel
