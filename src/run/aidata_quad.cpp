/*
 * Drives a fit by quadrature within a run: it rejects models the method cannot take, builds the
 * node grid and design table, and then alternates quadrature passes with solves until the
 * solutions settle. RunQuad carries the tables and the pass state from set-up through the passes.
 * A pass turns the current effects into row weights and within-row products, copies the products
 * into the workspace and leaves their position in the iteration's option words for the solve that
 * follows. Set-up has to succeed first, since a pass fails while quad.ready is false.
 */
#include "run/aidata_quad.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/quinit.h"
#include "run/aidata_glm.h"
#include "run/aidata_record_order.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/iteration_options.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// What a failed pass returns to the iteration driver: a failure whose text
// the pass has set (1 would be read as the bounds failure).
constexpr int32_t kPassFailed = 2;

// The passes of one iteration stop when no solution moves by more than
// this, or after this many passes.
constexpr double kSettled = 1e-10;
constexpr int32_t kMaxPasses = 5000;

// Counts the triangle of a symmetric t x t matrix, diagonal included: t = 1 gives 1, t = 2 gives 3
// and t = 3 gives 6.
int32_t pseudo_covariates(RunState& run) {
  const int32_t t = run.modelline.quadrature_dimension;
  return t * (t + 1) / 2;
}

}  // namespace

std::string quadrature_model_unsupported(RunState& run) {
  const int32_t m = pseudo_covariates(run);
  // Here rlevel[1] is taken as the first term's number of equations; a model without terms counts
  // as 0 and so fails for a positive dimension.
  const int32_t first = run.workin.model_term_count >= 1 ? run.smllcm.rlevel[1] : 0;
  if (first == m && std::max(run.facode.trait_count, 1) == 1) return {};
  const int32_t c = run.workin.model_term_list[1];
  const std::string name =
      run.facode.columns.valid(c) ? std::string(run.facode.columns.name(c).trimmed()) : std::string();
  fio::write(channel::kReport, "(1X,A20,' may not be correct for quadrature')", name);
  fio::write_line(channel::kReport, " Multivariate not permitted with quadrature");
  return "Unable to perform quadrature";
}

std::string quadrature_stage_refused(RunState& run, Workspace& ws) {
  if (run.modelline.quadrature_grouping <= 0 || run.workin.model_term_count < 1) return {};
  // The copy is asked, not rlevel, because the end of the data reading overwrites rlevel with
  // missing counts. A value below 1 puts the term in no stage.
  if (!run.workin.smoothing_copy.placed() || run.workin.smoothing_copy.at(ws, 1) < 1) return {};
  const int32_t c = run.workin.model_term_list[1];
  const std::string name =
      run.facode.columns.valid(c) ? std::string(run.facode.columns.name(c).trimmed()) : std::string();
  return "THETA of the quadrature (term " + name + ") may not be in an !SM stage";
}

int32_t run_quadrature_setup(RunState& run, DesignRows& design, RunQuad& quad) {
  // The step's label names a failure of the set-up; once it is done the
  // run's closing text is again the one the iterations start from.
  const auto closing = run.workch.error_text;
  run.workch.error_text = "Setting up quadrature points";
  const int32_t t = run.modelline.quadrature_dimension;
  const int32_t points = run.modelline.quadrature_nodes;
  const int64_t n = design.row_count;
  quad.order = run_record_order(run, *design.ws, n);
  // The tables are indexed from 1, hence the extra entry: 100 rows in 2 dimensions take 201. They
  // get their full size before they are handed to quinit.
  quad.design.assign(at(n * t) + 1, 0.0);
  quad.nodes.assign(at(int64_t{points} * t) + 1, 0.0);
  quad.node_weights.assign(at(points) + 1, 0.0);
  QuinitArgs q;
  q.dimension = t;
  q.rows = &design;
  q.design = quad.design;
  q.nodes = quad.nodes;
  q.weights = quad.node_weights;
  q.expected_points = points;
  q.rule_size = run.modelline.quadrature_points;
  q.screen = run.workin.screen_channel;
  const int32_t result = quinit(q);
  // Only a zero result opens the passes; otherwise the closing text is not put back, so the text
  // of the failure stays.
  quad.ready = result == 0;
  if (quad.ready) run.workch.error_text = closing;
  return result;
}

int32_t run_quadrature_pass(RunState& run, Workspace& ws, DesignRows& design, RunIteration& kept, RunQuad& quad,
                            AiworkState& s) {
  return run_quadrature_pass(run, ws, design, kept, quad, s, kept.solutions);
}

int32_t run_quadrature_pass(RunState& run, Workspace& ws, DesignRows& design, RunIteration& kept, RunQuad& quad,
                            AiworkState& s, std::span<const double> effects) {
  const int64_t n = design.row_count;
  // The weight list the residual reads, as for the other generalized models.
  const std::span<double> weights = quad.ready ? generalized_weight_list(run, ws, n) : std::span<double>();
  if (weights.empty()) {
    if (!quad.ready) run.workch.error_text = "Generalized model without its weight list";
    return kPassFailed;
  }
  const int32_t grouping = run.modelline.quadrature_grouping;
  QuadPassInput in;
  in.ws = &ws;
  in.records = quad.records;
  in.rows = &design;
  in.weights = weights;
  // While no pass has been counted there are no solutions to predict from, so the span keeps its
  // default.
  if (quad.state.passes > 0) in.solutions = effects;
  in.row_order = quad.order;
  in.design = quad.design;
  in.nodes = quad.nodes;
  in.node_weights = quad.node_weights;
  in.dimension = run.modelline.quadrature_dimension;
  in.points = run.modelline.quadrature_nodes;
  in.rule_size = run.modelline.quadrature_points;
  set_record_fields(run, in);
  in.grouping_field = run.facode.columns.valid(grouping) ? table_column(run.facode, grouping).first_input_field() : 0;
  in.level_count = size_or_zero(run.facode, grouping);
  in.iteration = s.iteration;
  in.channels = FamilyChannels{run.workin.screen_channel, channel::kReport};
  in.log_channel = run.workin.screen_channel;  // once per pass: not into the report
  std::string message;
  const int32_t status = aiquad(in, quad.state, message);
  if (status != aiquad_status::kDone) {
    run.workch.error_text = message;
    return kPassFailed;
  }
  // The within-row products go where the iteration takes its quadrature
  // block from: the run's small quadrature area.
  const int64_t block = run.workin.quadrature_area[5].first();
  const std::vector<double>& p = quad.state.products;
  // Entry 0 of p is unused, so 7 entries at block 1000 fill words 1000 to 1005; the test asks for
  // two words more than that.
  if (block < 1 || block + static_cast<int64_t>(p.size()) > ws.lenx()) {
    run.workch.error_text = "Quadrature block outside the workspace";
    return kPassFailed;
  }
  for (std::size_t k = 1; k < p.size(); ++k) ws.x(block + static_cast<int64_t>(k) - 1) = p[k];
  kept.options[iteration_option::kQuadratureBlock] = static_cast<int32_t>(block);
  s.last.deviance = 0.0;
  return aiquad_status::kDone;
}

void run_quadrature_iteration(RunState& run, Workspace& ws, DesignRows& design, RunIteration& kept, RunQuad& quad,
                              AiworkState& s, const std::function<void(AiworkState&)>& solve) {
  solve(s);
  for (int32_t pass = 2; pass <= kMaxPasses && s.last.error == 0; ++pass) {
    // solve overwrites kept.solutions, so the old values are copied for the comparison.
    const std::vector<double> before = kept.solutions;
    if (run_quadrature_pass(run, ws, design, kept, quad, s) != 0) break;
    solve(s);
    double change = 0.0;
    for (std::size_t k = 1; k < before.size() && k < kept.solutions.size(); ++k)
      change = std::max(change, std::fabs(kept.solutions[k] - before[k]));
    if (change <= kSettled) break;
    if (pass == kMaxPasses)
      q7verror("Quadrature estimates still moving after " + std::to_string(kMaxPasses) + " passes", 2);
  }
  // The likelihood belongs to the effects the last pass read, that is to the solutions before the
  // last solve; once settled the two differ by at most kSettled.
  s.last.logl = quad.state.log_likelihood;
}

}  // namespace ostrel
