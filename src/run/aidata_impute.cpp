#include "run/aidata_impute.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/blocks/q7kcrn.h"
#include "shared/fio/write.h"
#include "shared/iteration_options.h"
#include "shared/stop.h"

namespace ostrel {

namespace {

namespace io = iteration_option;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A trace file that cannot be written ends the work: the rounds would be
// reported without their record.
[[noreturn]] void trace_failure(const std::string& error) {
  fio::write_line(channel::kScreen, " * FATAL * " + error);
  fio::write_line(channel::kReport, " * FATAL * " + error);
  stopnow();
}

// The equation table's words in the workspace (real word `first`, neq
// real words), 1-based as the iteration indexes them.
int64_t table_int(int64_t first, int64_t k) { return 2 * first - 2 + k; }

// The iteration's kept state goes to the stage that held it.
void park_stage(RunState& run, Workspace& ws, RunIteration& kept, RunImpute& imp) {
  if (imp.active <= 0) return;
  ImputeStageState& slot = imp.kept_states[at(imp.active)];
  slot.state = kept.kept;
  const int64_t words = 2 * run.workin.equation_count;
  slot.table.assign(at(words) + 1, 0);
  if (kept.kept.table_position > 0)
    for (int64_t k = 1; k <= words; ++k) slot.table[at(k)] = ws.ix(table_int(kept.kept.table_position, k));
  slot.valid = true;
}

// The stage's own kept state back into the iteration (a stage not yet
// fitted starts from the state before the first stage).
void take_up_stage(RunState& run, Workspace& ws, RunIteration& kept, RunImpute& imp, int32_t stage) {
  if (!imp.initial_taken) {
    imp.initial = kept.kept;
    imp.initial_taken = true;
  }
  park_stage(run, ws, kept, imp);
  const ImputeStageState& slot = imp.kept_states[at(stage)];
  kept.kept = slot.valid ? slot.state : imp.initial;
  if (slot.valid && kept.kept.table_position > 0)
    for (std::size_t k = 1; k < slot.table.size(); ++k)
      ws.ix(table_int(kept.kept.table_position, static_cast<int64_t>(k))) = slot.table[k];
  imp.active = stage;
}

}  // namespace

std::string impute_stage_table(std::span<const int32_t> submodels, std::span<const int32_t> sizes,
                               std::vector<ImputeStage>& stages) {
  const std::size_t terms = std::min(submodels.size(), sizes.size());
  int32_t count = 0;
  for (std::size_t t = 1; t < terms; ++t) count = std::max(count, submodels[t]);
  stages.assign(at(count) + 1, ImputeStage{});
  std::vector<int64_t> first(at(count) + 1, 0);  // the first term of each stage
  std::vector<int64_t> end_of(terms, 0);         // the last equation of each term
  int64_t before = 1;                            // equation 1 is the response
  for (std::size_t t = 1; t < terms; ++t) {
    const int32_t s = submodels[t];
    end_of[t] = before + std::max(sizes[t], 0);
    if (s >= 1) {
      if (first[at(s)] == 0) {
        first[at(s)] = static_cast<int64_t>(t);
        stages[at(s)].first_before = before;
      }
      stages[at(s)].last = end_of[t];
    }
    before = end_of[t];
  }
  // Every term within a stage's range must belong to that stage.
  for (int32_t s = 1; s <= count; ++s) {
    if (first[at(s)] == 0) continue;
    for (std::size_t t = at(first[at(s)]); t < terms && end_of[t] <= stages[at(s)].last; ++t)
      if (submodels[t] != s && sizes[t] > 0) return "Terms of an imputation stage (!SM) must follow one another";
  }
  return {};
}

int32_t impute_stage_count(const std::vector<ImputeStage>& stages) {
  int32_t n = 0;
  for (std::size_t s = 1; s < stages.size(); ++s)
    if (stages[s].last > 0) ++n;
  return n;
}

ImputationSetup run_imputation_setup(RunState& run, Workspace& ws, DesignRows& design, RunImpute& imp) {
  if (run.dataline.imputation_count <= 0 || !run.workin.smoothing_copy.placed()) return {};
  const int32_t terms = run.workin.model_term_count;
  std::vector<int32_t> submodels(at(terms) + 1, 0), sizes(at(terms) + 1, 0);
  for (int32_t t = 1; t <= terms; ++t) {
    submodels[at(t)] = run.workin.smoothing_copy.at(ws, t);
    sizes[at(t)] = run.smllcm.rlevel[at(t)];
  }
  const std::string error = impute_stage_table(submodels, sizes, imp.stages);
  if (!error.empty()) return {0, Status::failure(error)};
  if (impute_stage_count(imp.stages) < 2) {
    // No rounds: the model is fitted whole, its terms in no stage.
    for (int32_t t = 1; t <= terms; ++t) run.workin.smoothing_copy.at(ws, t) = 0;
    imp.stages.clear();
    return {};
  }
  imp.kept.assign(at(design.row_count) + 1, kMissing);
  for (int64_t r = 1; r <= design.row_count; ++r) imp.kept[at(r)] = design.row(r).response();
  const int64_t neq = run.workin.equation_count;
  imp.companion.assign(at(neq) + 1, 0.0);
  // The draws come from stream 1.
  q7kcrn.normal_stream = 1;
  const int32_t stage_rows = static_cast<int32_t>(imp.stages.size()) - 1;
  imp.state.start(neq, std::clamp(run.workin.parameter_total, 0, run.workin.parameter_limit), stage_rows);
  imp.burn_in = run.dataline.imputation_count;
  imp.pull = run.dataline.imr;
  imp.files.base_name = std::string(run.alpha.outname.trimmed());
  imp.files.report = channel::kReport;
  imp.files.statistics = channel::kResidualStats;
  fio::write_line(channel::kResidualStats, " Itn    SM      LogL       Sigma^2  ");
  return {stage_rows, Status::success()};
}

void run_imputation_services(RunState& run, AiworkServices& sv, Workspace& ws, DesignRows& design, RunIteration& kept,
                             RunImpute& imp) {
  sv.impute_stages = static_cast<int32_t>(imp.stages.size()) - 1;
  imp.kept_states.assign(imp.stages.size(), ImputeStageState{});
  sv.impute_stage = [&run, &ws, &design, &kept, &imp](AiworkState& s, int32_t stage) {
    if (imp.stages[at(stage)].last == 0) return false;
    take_up_stage(run, ws, kept, imp, stage);
    kept.submodel = stage;
    // The stage's equations get their companion draws in this call.
    kept.options[io::kImputation] = static_cast<int32_t>(imp.stages[at(stage)].first_before);
    kept.options[io::kImputationSecond] = static_cast<int32_t>(imp.stages[at(stage)].last);
    // A generalized model's partial residuals wait for the stage's working variates.
    if (!imp.generalized) q7vimpy(stage, imp.stages, design, imp.kept, imp.state, s.parameters.constraint, s.iteration);
    return true;
  };
  sv.impute_stage_done = [&kept, &imp](AiworkState& s, int32_t stage) {
    const ImputeStage& st = imp.stages[at(stage)];
    // The stage's draws join those the other stages made in this
    // iteration (every call starts from a cleared vector, so the draws
    // of one stage never enter the recursion of another).  The absorption
    // draws with the inverse of the equations as they are formed, in
    // units of sigma^2 when sigma^2 is factored out of them; the sampling
    // variance of the effects is sigma^2 times that, so the draws are
    // scaled by sigma.  Unscaled, the rounds would change with the units
    // of the response (the draws keep their size while the solutions
    // follow the data).
    const double sigma = s.last.sigma2 > 0.0 ? std::sqrt(s.last.sigma2) : 0.0;
    for (int64_t j = st.first_before + 1; j <= st.last && at(j) < kept.companion.size(); ++j)
      imp.companion[at(j)] = sigma * kept.companion[at(j)];
    if (s.iteration < 2) return;
    q7vimpaccum(st.first_before + 1, st.last, imp.state, kept.solutions, imp.companion, kept.inverse_diagonal,
                s.last.sigma2, s.iteration > imp.burn_in);
  };
  sv.impute_round = [&kept, &imp](AiworkState& s) {
    ImputeIteration it;
    it.iteration = s.iteration;
    it.burn_in = imp.burn_in;
    it.pull = imp.pull;
    it.sigma2 = s.last.sigma2;
    it.p1 = kept.solutions;
    it.p2 = imp.companion;
    it.d = kept.inverse_diagonal;
    it.gamma = s.parameters.value;
    // The values the stage's iteration started from: the pull draws each
    // round's parameters part of the way back towards them.
    it.fallback = s.held;
    std::string error;
    if (!q7vimps(it, imp.state, imp.files, error)) trace_failure(error);
    return true;
  };
}

std::vector<double> impute_predictor_effects(const RunImpute& imp, std::span<const double> solutions) {
  const std::size_t neq = imp.state.current.size();
  std::vector<double> effects(neq, 0.0);
  for (std::size_t j = 1; j < neq && j < solutions.size(); ++j) effects[j] = solutions[j];
  for (std::size_t s = 1; s < imp.stages.size(); ++s)
    for (int64_t j = imp.stages[s].first_before + 1; j <= imp.stages[s].last && at(j) < neq; ++j)
      effects[at(j)] = imp.state.current[at(j)];
  return effects;
}

int32_t run_imputation_working_variables(DesignRows& design, RunIteration& kept, RunImpute& imp, AiworkState& s,
                                         const ImputePass& pass) {
  // The linear predictor includes the stage's own effects: q7vimpy, which
  // drops them, runs after the pass.
  std::vector<double> effects = impute_predictor_effects(imp, kept.solutions);
  const int32_t status = pass(effects, s);
  if (status != 0 || imp.active < 1) return status;
  for (int64_t r = 1; r <= design.row_count && at(r) < imp.kept.size(); ++r)
    if (imp.kept[at(r)] != kMissing) imp.kept[at(r)] = design.row(r).response();
  q7vimpy(imp.active, imp.stages, design, imp.kept, imp.state, s.parameters.constraint, s.iteration);
  return status;
}

void run_imputation_summary(AiworkState& s, RunIteration& kept, RunImpute& imp) {
  // The terms of the last stage stay the model of the run's later
  // evaluations, as the responses stay that stage's partial residuals.
  // The constraint codes are those that held when the stages began: the
  // last stage marked the other stages' parameters singular.
  if (imp.state.codes.size() > 1)
    for (std::size_t k = 1; k < s.parameters.constraint.size() && k < imp.state.codes[1].size(); ++k)
      s.parameters.constraint[k] = imp.state.codes[1][k];
  // The later evaluations of the model make no draws.
  kept.options[io::kImputation] = 0;
  kept.options[io::kImputationSecond] = 0;
  if (imp.stages.empty() || imp.state.rounds <= 1) return;
  q7vimpt(kept.solutions, kept.inverse_diagonal, imp.state, s.last.sigma2, s.parameters.value, imp.files);
  q7vimplt(s.iteration_limit, imp.files);
}

}  // namespace ostrel
