// Steps 37 to 43 of one iteration: the residuals and the working variates
// of every data value (the data pass), the two-block merge of the random
// terms' rows, the AI step with the partial inverse, and the room checks.
//
// The node area of the store that the absorption leaves free (between the
// linked nodes and the factor rows) holds, in this order, the random-term
// working-variate rows that q7vwvg built, the data-level list of the data
// pass and the pool of rows by equation; the spill buffers of the pool are
// the call's own.
#include <algorithm>

#include "reml/ai_wrapper.h"
#include "reml/iteration_steps.h"
#include "reml/wv_data_pass.h"
#include "shared/span1.h"

namespace ostrel::iteration_detail {

namespace io = iteration_option;

namespace {

constexpr int32_t kSpillLength = 6800;  // entries per record of the spill file

// The call's vectors of the working-variate steps.
struct WvAreas {
  std::vector<DataPassSection> sections;
  std::vector<double> t, v, block, e, f, working_row;
  std::vector<double> spill_values, read_values;
  std::vector<int32_t> spill_codes, read_codes, inverse_order, row_flags;
  std::vector<int32_t> mv_columns, mv_pointers;
  std::vector<int32_t> no_submodels;
  std::vector<double> fixed_solutions;
};

// The node views that follow one another in the free node area.
struct NodeLayout {
  ValueNodes random_rows, data_rows, pool;
  int64_t data_capacity = 0, pool_capacity = 0;
};

NodeLayout lay_out_nodes(Step& s) {
  const RowStore& st = s.p.store;
  const ValueNodes all = working_variate_nodes(s);
  const int64_t free = s.p.wv_space - s.p.wv_count;
  const int64_t n = s.p.live.count;
  NodeLayout l;
  l.random_rows = all;
  // The data-level list needs a head per value and room for a block's
  // working variates; the pool takes the rest.
  l.data_capacity = std::min(free / 2, s.a.model.nval * (n + 2) + 1000);
  l.pool_capacity = free - l.data_capacity - 2;
  l.data_rows = all.shifted(s.p.wv_count);
  l.pool = all.shifted(s.p.wv_count + l.data_capacity + 1);
  (void)st;
  return l;
}

void start_spill(Step& s, WvAreas& w, WvSpill& spill) {
  const std::size_t len = static_cast<std::size_t>(kSpillLength) + 1;
  w.spill_values.assign(len, 0.0);
  w.read_values.assign(len, 0.0);
  w.spill_codes.assign(len, 0);
  w.read_codes.assign(len, 0);
  w.inverse_order.assign(static_cast<std::size_t>(s.a.model.neq) + 1, 0);
  spill = WvSpill{-s.opt(io::kOrderFileChannel),
                  0,
                  kSpillLength,
                  w.spill_values,
                  w.spill_codes,
                  w.read_values,
                  w.read_codes,
                  w.inverse_order,
                  19};
}

TermTables term_tables(Step& s, WvAreas& w, const StructureTable& table) {
  const IterationModel& m = s.a.model;
  w.no_submodels.assign(static_cast<std::size_t>(m.term_count) + 1, 0);
  return TermTables{m.term_count, m.term_sizes,
                    m.term_codes, m.term_submodels.empty() ? Span1<const int32_t>(w.no_submodels) : m.term_submodels,
                    &table,       s.a.parameters.gamma};
}

// The caller asks for the dense inverse augmented by the AI matrix and
// gave it a result area of the dense block's size.
bool augmented_requested(Step& s) {
  return s.opt(io::kAiStep) > 0 && static_cast<int64_t>(s.a.results.augmented_inverse.size()) == s.p.store.nt + 1;
}

// By equation: the solutions of the fixed terms (of the current
// submodel), 0 for every other equation.
std::vector<double> fixed_term_solutions(Step& s) {
  const IterationModel& m = s.a.model;
  std::vector<double> b(static_cast<std::size_t>(m.neq) + 1, 0.0);
  const Span1 fixed_b(b);
  int64_t e = 1;
  for (int32_t t = 1; t <= m.term_count; ++t) {
    const int32_t sub = m.term_submodels.empty() ? 0 : m.term_submodels[t];
    const bool fixed = m.term_codes[t] == 0 && (sub < 1 || sub == m.submodel);
    for (int32_t k = 1; k <= m.term_sizes[t] && e < m.neq; ++k) {
      ++e;
      if (fixed && e <= s.a.results.solutions.last()) fixed_b[e] = s.a.results.solutions[e];
    }
  }
  return b;
}

// Step 38.
bool data_pass(Step& s, WvAreas& w, const NodeLayout& l, WvPoolAccess target, DataPassArgs& d) {
  IterationModel& m = s.a.model;
  const int32_t n = s.p.live.count;
  w.sections.assign(1, DataPassSection{});
  for (int32_t sec = 1; sec <= m.section_count(); ++sec) {
    const IterationSection& r = m.section(sec);
    const double s2 = r.variance_parameter > 0 ? s.a.parameters.gamma[r.variance_parameter] : 1.0;
    w.sections.push_back(DataPassSection{r.values, r.structure, m.components, r.variance_parameter, s2});
  }
  w.t.assign(static_cast<std::size_t>(n) + 1, 0.0);
  w.v.assign(static_cast<std::size_t>(n) + 1, 0.0);
  w.block.assign(static_cast<std::size_t>(m.nval) + 1, 0.0);
  w.e.assign(static_cast<std::size_t>(m.nval) + 1, 0.0);
  w.f.assign(static_cast<std::size_t>(m.nval) + 1, 0.0);
  d.sections = w.sections;
  d.design = s.a.data.design;
  d.solutions = s.a.results.solutions;
  d.neq = m.neq;
  d.residuals = s.a.results.residuals;
  d.residual_rows = m.nval;
  d.residual_columns = s.opt(io::kOutlierSwitch) > 0 ? std::max(1, s.opt(io::kResidualColumns)) : 1;
  d.patterns = s.a.results.pattern_count > 0;
  d.missing = s.a.data.missing;
  d.weight_roots = s.p.known_roots;
  d.formed = &*s.p.formed;
  d.gamma = s.a.parameters.gamma;
  d.parameter_entries = s.p.parameter_entries;
  d.column_of = s.p.live.position_of;
  d.n = n;
  d.scale_parameter = s.p.live.scale;
  // For the augmented inverse the scale variate must have no
  // cross-products with the fixed equations, or every fixed-effect
  // variance would swell along b b'.
  if (augmented_requested(s)) {
    w.fixed_solutions = fixed_term_solutions(s);
    d.fixed_solutions = w.fixed_solutions;
  }
  d.ai = s.a.results.ai;
  d.random_rows = l.random_rows;
  d.data_rows = l.data_rows;
  d.data_capacity = l.data_capacity;
  d.target = target;
  d.product = &s.w.data.product;
  d.row = &s.w.data.row;
  d.row_work = s.w.wv_row;
  d.t = w.t;
  d.v = w.v;
  d.block = w.block;
  d.e = w.e;
  d.f = w.f;
  d.skip_last_flush = s.opt(io::kSolver) == 2;
  d.progress_letters = s.a.iteration == 1 && s.opt(io::kProgressLetters) != 0;
  MultivariateRows mv;
  if (d.patterns) {
    w.mv_columns.assign(static_cast<std::size_t>(m.traits) + 1, 0);
    w.mv_pointers.assign(static_cast<std::size_t>(m.traits) + 1, 0);
    mv = MultivariateRows{&*s.p.formed,
                          m.section(1).structure,
                          m.traits,
                          s.kept.patterns,
                          integer_area(s.ws(), s.kept.pattern_position, words_for_integers(m.nval / m.traits) + 1),
                          s.p.known_roots,
                          w.mv_columns,
                          w.mv_pointers};
    d.multivariate = &mv;
    d.mode = s.a.results.pattern_count;
  }
  int32_t status = 0;
  const int32_t failed = run_data_pass(d, status);
  d.multivariate = nullptr;
  if (failed != 0) return s.fail(status != 0 ? status : iteration_error::kWorkspace);
  return true;
}

// Copies the dense block of the partial inverse (already in equation
// order) for the report; a destination of another size is left alone.
void keep_dense_inverse(const RowStore& store, Span1<double> to) {
  if (to.empty() || static_cast<int64_t>(to.size()) != store.nt + 1) return;
  for (int64_t k = 1; k <= store.nt; ++k) to[k] = store.val[k];
  for (int64_t j = 1; j <= store.ndense; ++j) to[packed_index(j, 1)] = 0.0;
}

}  // namespace

int32_t iteration_working_variates(IterationArgs& a, IterationPass& p, Step& s) {
  (void)a;
  (void)p;
  const IterationModel& m = s.a.model;
  WvAreas w;
  const NodeLayout l = lay_out_nodes(s);
  // Step 37: the pool of rows by equation and its spill.
  WvPool pool{l.pool};
  pool.capacity = l.pool_capacity;
  pool.start(m.neq);
  WvSpill spill;
  start_spill(s, w, spill);
  const WvPoolAccess target{&pool, &spill, WvWindow{m.ndense, m.neq, s.p.table, 0}};
  DataPassArgs d;
  if (!data_pass(s, w, l, target, d)) {
    close_ai_spill(spill);
    return s.a.error;
  }
  if (s.opt(io::kSolver) == 2) {
    close_ai_spill(spill);
    return 0;
  }
  // Step 40: the random terms' rows of two-block structures.
  const StructureTable table = s.a.model.structures();
  w.working_row.assign(static_cast<std::size_t>(std::max<int64_t>(m.neq, s.p.live.count)) + 1, 0.0);
  TwoBlockMerge tb;
  tb.random_rows = l.random_rows;
  tb.target = target;
  tb.n = s.p.live.count;
  tb.terms = term_tables(s, w, table);
  tb.current_submodel = m.submodel;
  tb.working_row = w.working_row;
  tb.trace = s.p.trace;
  tb.message_channel = s.p.channel;
  int32_t ierr = 0;
  if (q7vwvc(tb, ierr) != 0) {
    close_ai_spill(spill);
    return s.a.error = ierr != 0 ? ierr : iteration_error::kWorkspace;
  }
  // Step 42: the AI matrix and the partial inverse.
  w.row_flags.assign(static_cast<std::size_t>(m.neq) + 1, 0);
  AiStepArgs ai;
  ai.store = &s.p.store;
  ai.table = s.p.table;
  ai.pivots = s.p.pivots;
  ai.n = s.p.live.count;
  ai.ai = s.a.results.ai;
  ai.working_row = w.working_row;
  ai.row_flags = w.row_flags;
  ai.pool = &pool;
  ai.spill = &spill;
  ai.terms = term_tables(s, w, table);
  ai.swap_count = s.p.swap_count;
  s.p.dropped_rows.clear();
  if (s.p.lagrangian != 0) ai.dropped = &s.p.dropped_rows;
  ai.trace = s.p.trace;
  ai.message_channel = s.p.channel;
  std::vector<double> dense_rows, augmented_work;
  if (augmented_requested(s)) {
    // The absorbed dense rows, M and the scratch row of its inversion.
    const int64_t big_n = ai.n + m.ndense;
    dense_rows.assign(static_cast<std::size_t>(static_cast<int64_t>(ai.n) * m.ndense) + 2, 0.0);
    augmented_work.assign(static_cast<std::size_t>(packed_length(big_n) + big_n) + 2, 0.0);
    ai.request = 1;
    ai.dense_rows = dense_rows;
    ai.augmented_work = augmented_work;
    ai.result = s.a.results.augmented_inverse;
  }
  q7vwva(ai, ierr);
  close_ai_spill(spill);
  if (ierr != 0) return s.a.error = ierr;
  for (int32_t e = 1; e <= m.neq && e < static_cast<int32_t>(s.a.results.inverse_diagonal.size()); ++e)
    s.a.results.inverse_diagonal[e] = Span1(s.p.pivots)[e];
  keep_dense_inverse(s.p.store, s.a.results.dense_inverse);
  if (s.a.results.held_inverse != nullptr) keep_held_inverse(s.p.store, *s.a.results.held_inverse);
  if (s.a.results.folded_links != nullptr) *s.a.results.folded_links = s.w.xfa.links;
  // Step 43.
  if (d.data_count >= l.data_capacity) return s.a.error = iteration_error::kWorkspace;
  return 0;
}

}  // namespace ostrel::iteration_detail
