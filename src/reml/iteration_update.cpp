// Steps 46, 47 and 51 of one iteration: the G and R scores over this
// call's formed structures and sparse inverse, and the parameter update.
//
// The score routines add only the trace parts of the scores; the
// quadratic parts come from the scale parameter's row of the AI matrix
// (step 50, iteration.cpp).  Their work areas are the call's own vectors,
// sized from the model: the largest structure order, the reduced matrix
// and sandwich areas of the largest factor a term keeps, and one value per
// node of the sparse inverse's rows.
#include <algorithm>
#include <memory>

#include "reml/iteration_steps.h"
#include "reml/score_kernels.h"
#include "reml/update_em.h"
#include "reml/scores_g.h"
#include "reml/scores_r.h"
#include "shared/span1.h"

namespace ostrel::iteration_detail {

namespace io = iteration_option;

namespace {

// The call's work vectors of the score routines.
struct ScoreAreas {
  std::vector<double> row_values, reduced, w;
  std::vector<int32_t> row_columns, row_pointers, sizes, codes, submodels;
  std::vector<ScoreSection> sections;
};

// The largest order among the structures (at least 1).
int32_t largest_order(IterationModel& m) {
  const StructureTable table = m.structures();
  int32_t order = 1;
  for (int32_t k = 1; k <= m.structure_count; ++k) order = std::max(order, table.record(k).dimension());
  return order;
}

ScoreContext score_context(Step& s, ScoreAreas& w) {
  const std::size_t order = static_cast<std::size_t>(largest_order(s.a.model)) + 1;
  w.row_values.assign(order, 0.0);
  w.row_columns.assign(order, 0);
  w.row_pointers.assign(order, 0);
  if (!s.kept.known_rows) s.kept.known_rows = std::make_shared<KnownRowsCache>();
  return ScoreContext{&*s.p.formed,
                      s.p.parameter_entries,
                      &s.p.store,
                      s.p.live.position_of,
                      s.a.results.scores,
                      s.p.traces,
                      s.a.parameters.gamma,
                      w.row_values,
                      w.row_columns,
                      w.row_pointers,
                      s.p.trace,
                      s.p.channel,
                      s.kept.known_rows.get()};
}

int32_t g_scores(Step& s, ScoreAreas& w) {
  IterationModel& m = s.a.model;
  // The score routine's term list starts at equation 1: the data column
  // goes first as a term of one equation without a G structure.
  const std::size_t terms = static_cast<std::size_t>(m.term_count) + 1;
  w.sizes.assign({0, 1});
  w.codes.assign({0, 0});
  w.submodels.assign({0, 0});
  for (std::size_t t = 1; t < terms; ++t) {
    w.sizes.push_back(m.term_sizes[t]);
    w.codes.push_back(m.term_codes[t]);
    w.submodels.push_back(m.term_submodels.empty() ? 0 : m.term_submodels[t]);
  }
  // Sized by what the terms' routes keep: a relationship matrix contracted
  // with its inverse needs no area of its order squared.
  const int64_t reduced = q7vscg_area_length(*s.p.formed, w.codes, m.term_count + 1);
  w.reduced.assign(static_cast<std::size_t>(reduced) + 1, 0.0);
  w.w.assign(static_cast<std::size_t>(reduced) + 1, 0.0);
  GScoreArgs g;
  g.context = score_context(s, w);
  g.terms = m.term_count + 1;
  g.sizes = w.sizes;
  g.submodels = w.submodels;
  g.current_submodel = m.submodel;
  g.codes = w.codes;
  g.inverse_diagonal = s.a.results.inverse_diagonal;
  g.reduced = w.reduced;
  g.w = w.w;
  g.dropped = s.p.dropped_rows;
  int32_t error = 0;
  q7vscg(g, error);
  return error;
}

// The number of data values 1..n whose response is missing.
int64_t missing_values(DesignRows& design, int64_t n, double missing) {
  int64_t count = 0;
  for (int64_t k = 1; k <= n; ++k)
    if (design.row(k).response() == missing) ++count;
  return count;
}

int32_t r_scores(Step& s, ScoreAreas& w) {
  IterationModel& m = s.a.model;
  const RowStore& c = s.p.store;
  w.sections.assign(1, ScoreSection{});
  for (int32_t k = 1; k <= m.section_count(); ++k) {
    const IterationSection& r = m.section(k);
    w.sections.push_back(ScoreSection{r.values, r.variance_parameter, r.structure, m.components});
  }
  const int64_t nodes = c.neq > c.ndense ? c.istart(c.neq) - c.istart(c.ndense) : 0;
  s.kept.score_node_scratch.resize(static_cast<std::size_t>(nodes) + 1);
  RScoreArgs r;
  r.context = score_context(s, w);
  r.design = s.a.data.design;
  r.equations = s.p.table;
  r.sections = w.sections;
  r.constraint = s.a.parameters.constraint;
  r.weight_roots = s.p.known_roots;
  r.pattern_count = s.a.results.pattern_count;
  r.traits = m.traits;
  r.folded = FoldedEquations(s.w.xfa.links, c.neq);
  if (r.pattern_count > 0) {
    // The trait parameters' trace sums over the patterns come with the
    // formation's traces.  The scale score counts the present values: the
    // traits of every record less the missing ones.
    r.patterns = s.kept.patterns;
    r.record_patterns = integer_area(s.ws(), s.kept.pattern_position, words_for_integers(m.nval / m.traits) + 1);
    r.record_count = static_cast<double>(m.nval / m.traits);
    r.correction = -static_cast<double>(missing_values(*s.a.data.design, m.nval, s.a.data.missing));
  }
  r.missing = s.a.data.missing;
  r.node_scratch = s.kept.score_node_scratch;
  r.block_capacity = packed_length(largest_order(m));
  // The data part this call restored or kept holds what the scale's trace
  // walks the rows for, unless marks left equations out of it or the XFA
  // forming dropped some.
  FormedDataPart formed;
  const KeptDataPart* kept = s.kept.data_part.get();
  if (kept != nullptr && m.section_count() == 1 && s.w.xfa.links.empty() &&
      std::all_of(s.p.marks.begin(), s.p.marks.end(), [](int32_t k) { return k == 0; })) {
    formed = FormedDataPart{kept->values, kept->pairs, kept->ndense, packed_length(kept->ndense), kept->base_weight};
    r.data_part = &formed;
  }
  int32_t error = 0;
  q7vscr(r, error);
  return error;
}

// The kept vectors of the update, sized for the model (their values stay
// from one call to the next).
void size_update_areas(Iteration& k, int32_t ngam, int32_t na, int32_t structures) {
  auto fit = [](std::vector<double>& v, int64_t n) {
    if (static_cast<int64_t>(v.size()) != n + 1) v.assign(static_cast<std::size_t>(n) + 1, 0.0);
  };
  fit(k.reference, ngam);
  fit(k.lower_bounds, ngam);
  k.ai_inverse.assign(static_cast<std::size_t>(packed_length(std::max(na, 1))) + 1, 0.0);
  k.changes.assign(static_cast<std::size_t>(std::max(na, 1)) + 1, 0.0);
  k.ai_inverse_diagonal.assign(static_cast<std::size_t>(std::max(na, 1)) + 1, 0.0);
  k.structure_values.assign(static_cast<std::size_t>(std::max(structures, 1)) + 1, 0.0);
}

}  // namespace

int32_t iteration_scores(Step& s) {
  ScoreAreas w;
  const int32_t error = g_scores(s, w);
  if (error != 0) return error;
  return r_scores(s, w);
}

int32_t iteration_update(Step& s, int32_t profiled, std::array<int32_t, 2>& status) {
  IterationModel& m = s.a.model;
  Iteration& k = s.kept;
  const int32_t na = s.p.live.count;
  size_update_areas(k, m.ngam, na, m.structure_count);
  k.ai_parameters.assign(s.p.live.parameter_at.begin(), s.p.live.parameter_at.begin() + std::max(na, 0) + 1);
  int32_t total = m.ngam;
  UpdateArgs up;
  up.parameters =
      ParameterVectors{s.a.parameters.gamma, s.a.parameters.constraint, s.a.parameters.type, {}, &total, m.ngam};
  up.ties = s.a.formation.ties;
  up.vcm_area = s.a.formation.vcm_area;
  up.ngam = m.ngam;
  up.na = na;
  up.position_of = s.p.live.position_of;
  up.parameter_at = s.p.live.parameter_at;
  up.scores = s.a.results.scores;
  up.ai = s.a.results.ai;
  up.ginverse = k.ai_inverse;
  up.changes = k.changes;
  up.inverse_diagonal = k.ai_inverse_diagonal;
  up.reference = k.reference;
  up.lower_bounds = k.lower_bounds;
  const StructureTable table = m.structures();
  up.structures = &table;
  up.structure_values = k.structure_values;
  up.iteration = s.a.iteration;
  up.delta_logl = s.a.scalars->logl_change;
  up.step_factor = s.a.parameters.step_factor;
  up.slow = s.a.update.slow;
  up.hold_parameter = profiled;
  up.em_option = s.a.update.em_option;
  up.em_counter = k.em_counter;
  // What the EM updates of US matrices read: the terms, the residual
  // sections' first records, the solutions and the sparse inverse.
  std::vector<int32_t> section_structures(1, 0);
  for (int32_t r = 1; r <= m.section_count(); ++r) section_structures.push_back(m.section(r).structure);
  const RowStore& store = s.p.store;
  EmModel em;
  em.term_count = m.term_count;
  em.term_sizes = m.term_sizes;
  em.term_codes = m.term_codes;
  em.r_structures = section_structures;
  em.solutions = s.a.results.solutions;
  em.sigma2 = s.a.results.sigma2;
  em.inverse = [&store](int32_t row, int32_t col) { return inverse_element(store, row, col); };
  up.em_model = &em;
  up.words = k.update_words;
  // The XFA release iteration is the update's loading-hold iteration.
  up.words.loading_hold_iteration = s.a.formation.xfa_options[0];
  up.parameter_count_offset = s.opt(io::kFormingResult);
  up.score_file_request = s.a.update.score_file_request;
  if (up.score_file_request >= 1) {
    k.score_save.assign(static_cast<std::size_t>(m.ngam + na) + 1, 0.0);
    k.ai_save.assign(static_cast<std::size_t>(packed_length(std::max(na, 1))) + 1, 0.0);
    up.score_save = k.score_save;
    up.ai_save = k.ai_save;
  }
  up.trace = s.p.trace;
  up.trace_channel = s.p.channel;
  // The held vector keeps the values this iteration used: the next
  // iteration's structure forming steps back towards them.
  Span1<double> held = s.a.parameters.held;
  for (int32_t p = 1; p <= m.ngam && p <= held.last(); ++p) held[p] = s.a.parameters.gamma[p];
  q7vupd(up, k.update_memory);
  s.a.parameters.step_factor = up.step_factor;
  k.em_counter = up.em_counter;
  k.update_words = up.words;
  s.a.formation.xfa_options[0] = up.words.loading_hold_iteration;
  k.parameter_count = up.parameter_count;
  status = {up.change_status, up.held_count};
  // A negative error word counts the singular rows of the AI matrix; the
  // driver reads them from the singular count, so the iteration goes on.
  return up.error_word > 0 ? up.error_word : 0;
}

}  // namespace ostrel::iteration_detail
