// Hat values, the inverse-coefficient file and the "!CALC" program of the
// iterations: what the run reads of the sparse inverse that the last
// iteration held.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "run/aidata_complete.h"
#include "run/aidata_q7vitr.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// The residual variance of each row [1..n] on the equations' scale (1
// where its section has none): the section's variance parameter times the
// variances of the section's identity structures that carry one (the
// variance parameterisation); so R^-1(r, r) of the equations is the row's
// weight over it.  The rows lie in section order; when the sections' value
// counts do not cover the rows, every row takes the first section's.
// Without a table only the sections' parameters count.  Reads workin.
std::vector<double> row_residual_variances(RunState& run, const RunIteration& it, const StructureTable* table,
                                           std::span<const double> gamma, int64_t n);

// The true scale of the held inverse (true C^-1 = scale x held): the
// residual variance sigma2, or 1 when a single-trait, single-section model
// has its residual parameter fixed at a value other than 1 (the equations
// then carry that variance).  Reads facode, workin.
double run_inverse_scale(RunState& run, const RunIteration& it, std::span<const double> gamma,
                         std::span<const int32_t> constraint, double sigma2);

// The hat values of the last iteration into it.leverages (by row, the
// rows' own order): each record's design row in the held inverse, times
// the record's weight over the residual variance parameter of the first
// section, so that the values are the diagonal of the hat matrix of a
// model with independent residuals.  A missing record gets the marker as
// hat value and residual.  Reads workin; nothing is formed without a held
// inverse.
void run_hat_values(RunState& run, DesignRows& design, RunIteration& it, const AiworkState& s,
                    const StructureAreas* areas = nullptr);

// End of the run, for every residual section in turn (the rows lie in
// section order; sections whose value counts do not cover the rows are
// checked as one): the residual checks (residuals against fitted values,
// slopes, histograms, large residuals) to the residual-statistics file.
// With "!SPA", for a section that is the direct product of two
// structures, first the residual covariance listing.
// A residual section whose one structure is a distance model on
// coordinates gets the sample variogram of its residuals (the points come
// from the workspace's special blocks); a single-trait section whose two
// structures form a rows x columns field gets the spatial diagnostics.
void run_residual_checks(RunState& run, const DesignRows& design, const RunIteration& it, const AiworkState& s,
                         const StructureAreas* areas, Workspace* ws = nullptr);

// End of the run: the residual checks; with "!CI" above 0 the block it names goes to the
// inverse-coefficient file (output base name + ".cii") after the notice on
// the report, then the hat values are formed.  Reads dataline, workin,
// alpha, facode.
void run_end_leverages(RunState& run, DesignRows& design, RunIteration& it, const AiworkState& s,
                       const StructureAreas* areas = nullptr, Workspace* ws = nullptr);

// Before every iteration: from iteration 2 on the hat values of the last
// iteration, then the "!CALC" program over the data records (in data
// order), whose weights and responses go back into the rows.  The program
// reads the residuals and hat values of the last iteration (0 before the
// first), and its records run by the number of the iteration about to
// start: the FIRST records set up iteration 1, the others run from 2 on.
// A weight the program makes that can weigh nothing (negative, infinite,
// NaN or beyond the largest weight) is treated as zero; the result is
// their number, which the end of the run reports.
int32_t run_calc_program(RunState& run, Workspace& ws, DesignRows& design, RunIteration& it, const AiworkState& s,
                         const StructureAreas* areas = nullptr);

// The reason the run cannot apply the job's "!CALC" program, or empty when
// it can.  A program that assigns weights in a model without a weight
// field is fitted as one with a weight field of ones, whose weights the
// program then sets; that needs the weight list, which is laid out when
// the variance header is read, so the program's lines must come before
// the model line.  Reads modelline, calcarray, workin.
std::string calc_program_unsupported(RunState& run);

}  // namespace ostrel
