// The fit by quadrature of a generalized mixed model within a run: the
// checks of its model, the set-up of its tables (quinit) once the rows are
// in their final order, and the pass of model/aiquad.h before every
// iteration, whose within-row products reach the equations through the
// quadrature block of the iteration.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "model/aiquad.h"
#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "run/aidata_q7vitr.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

struct RunQuad {
  QuadPassState state;
  std::vector<int64_t> order;  // the run's record map over the rows
  std::vector<double> design, nodes, node_weights;
  bool ready = false;
  const RecordStore* records = nullptr;  // the stored data records the passes read
};

// Why the model cannot be fitted by quadrature (empty: it can).  The first
// model term carries the pseudo-covariates of the random effects: it must
// have d(d+1)/2 equations for dimension d, and the model one trait.  On a
// refusal the report gets the lines that say why.  Reads modelline, facode,
// workin and smllcm.
std::string quadrature_model_unsupported(RunState& run);

// Why imputation stages cannot be laid out over the run's fit by
// quadrature (empty: they can, or the fit is not by quadrature).  The
// first model term carries THETA, the pseudo-covariates of the grouping
// factor that the quadrature integrates out: the stages draw the effects
// they hold, and the grouping factor is not drawn, so that term must stand
// in no stage.  Reads modelline, facode, workin and the terms' stage
// numbers in `ws`.
std::string quadrature_stage_refused(RunState& run, Workspace& ws);

// Builds the random-effect design table and the grid of nodes and weights
// (quinit) over the rows in their final order.  Returns quinit's result
// (0 done, 1 failure, with the error text set).
int32_t run_quadrature_setup(RunState& run, DesignRows& design, RunQuad& quad);

// One pass before an iteration pass: the working variates, weights and
// pseudo-covariates of the rows, and the quadrature block (the within-row
// products) that the iteration copies into its dense block.  Returns 0, or
// 2 for a failure whose error text is set (the run then ends).
int32_t run_quadrature_pass(RunState& run, Workspace& ws, DesignRows& design, RunIteration& kept, RunQuad& quad,
                            AiworkState& s);

// The same pass with the predictor and THETA taken from `effects` (by
// equation) instead of the latest solutions: under imputation rounds the
// effects of the stages are those the stages last left.
int32_t run_quadrature_pass(RunState& run, Workspace& ws, DesignRows& design, RunIteration& kept, RunQuad& quad,
                            AiworkState& s, std::span<const double> effects);

// One iteration of a fit by quadrature, after the pass of the iteration's
// start: `solve` (the iteration over the equations) and further passes
// alternate until the solutions settle, since one pass and one solve is a
// single step of a fixed-point iteration that approaches the maximum of the
// quadrature likelihood only geometrically.  The iteration's LogL becomes
// the log of the quadrature likelihood.  A pass that fails leaves the
// solutions of the last solve (the next iteration's pass reports it).
void run_quadrature_iteration(RunState& run, Workspace& ws, DesignRows& design, RunIteration& kept, RunQuad& quad,
                              AiworkState& s, const std::function<void(AiworkState&)>& solve);

}  // namespace ostrel
