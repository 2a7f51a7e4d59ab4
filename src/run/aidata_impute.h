// Imputation rounds within a run ("!IMPUTE", "!RBG"): the stage table from
// the terms' stage numbers (the "!SM" markers of the model line), the kept
// responses, and the calls of model/aiimpt.h around every stage of an
// iteration and after the iterations.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "model/aiimpt.h"
#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "run/aidata_q7vitr.h"
#include "run/run_state.h"
#include "shared/status.h"

namespace ostrel {

// What the iteration keeps between its calls, for one stage: each stage
// fits its own model (the terms of the other stages left out), so its
// equation table -- whose singular marks last from call to call -- its
// elimination order and its update memory are its own.
struct ImputeStageState {
  Iteration state;
  std::vector<int32_t> table;  // the equation table's words [1..2 neq]
  bool valid = false;
};

struct RunImpute {
  std::vector<ImputeStage> stages;  // [1..S]; a stage without terms has last 0
  std::vector<double> kept;         // the response of every row when the stages were laid out
  std::vector<double> companion;    // P2 by equation: the draws of the stages in the iteration in hand
  ImputeState state;
  ImputeFiles files;
  int32_t burn_in = 0;                        // R
  int32_t pull = 0;                           // "!IMR"
  std::vector<ImputeStageState> kept_states;  // [1..S]
  Iteration initial;                          // the iteration's state before the first stage
  bool initial_taken = false;
  int32_t active = 0;  // the stage whose state the iteration holds
  // A generalized model: the partial residuals of a stage are taken from
  // the working variates of the stage's pass, not when the stage is taken up.
  bool generalized = false;
};

// The stage table of the run's model terms: term t takes its block of
// equations after the response (equation 1); a stage runs from the
// equation before its first term to the last equation of its last term.
// `submodels` and `sizes` are by term [1..terms].  Returns an error text
// when the equations of a stage's range belong to terms of other stages
// or of none (the partial residuals would count their fit twice); empty
// when the table is sound.
std::string impute_stage_table(std::span<const int32_t> submodels, std::span<const int32_t> sizes,
                               std::vector<ImputeStage>& stages);

// The number of stages that have equations.
int32_t impute_stage_count(const std::vector<ImputeStage>& stages);

// Lays out the rounds before the first iteration when "!IMPUTE" is above 0
// and the terms fall into two stages or more: the stage table, the kept
// responses, the cleared sums, the residual-statistics heading.  Gives the
// number of stage rows (0: no rounds; the driver sets R to 0), or a
// failure with its text when the stages cannot be fitted.
struct ImputationSetup {
  int32_t stages = 0;
  Status status;
};
ImputationSetup run_imputation_setup(RunState& run, Workspace& ws, DesignRows& design, RunImpute& imp);

// The services of the rounds for the iteration driver (`kept` is the
// run's iteration state whose solutions and inverse diagonal the rounds
// read and rewrite).
void run_imputation_services(RunState& run, AiworkServices& sv, Workspace& ws, DesignRows& design, RunIteration& kept,
                             RunImpute& imp);

// The effects a generalized model's working variates are formed from under
// imputation, by equation [1..neq]: the current value of every stage's
// effects (as the stages last left them; 0 until the rounds take them up
// in iteration 2) and the latest solutions of the equations outside every
// stage.  This is the fit that the stages' partial residuals assume.
std::vector<double> impute_predictor_effects(const RunImpute& imp, std::span<const double> solutions);

// The working-variable pass of the stage in hand of a generalized model:
// `pass` forms the working variates and weights from the effects of
// impute_predictor_effects (the pass of the working variables, or of the
// quadrature of a fit by quadrature, whose THETA lies outside every
// stage), then the working variates become the kept responses of the rows
// that have one, and the stage's partial residuals are taken from them.
// Returns the pass status.
using ImputePass = std::function<int32_t(std::span<double> effects, AiworkState& s)>;
int32_t run_imputation_working_variables(DesignRows& design, RunIteration& kept, RunImpute& imp, AiworkState& s,
                                         const ImputePass& pass);

// After the iterations, when more than one round was summed: the averages
// of the parameters and solutions that the report then shows, and the
// convergence chart.
void run_imputation_summary(AiworkState& s, RunIteration& kept, RunImpute& imp);

}  // namespace ostrel
