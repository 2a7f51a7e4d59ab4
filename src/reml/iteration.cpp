// One average-information REML iteration: the step sequence of q7vitr.
//
// The pass runs the set-up (steps 1 to 8, iteration_setup.cpp), forms the
// structures and the mixed-model equations (steps 9 to 17, here), orders
// and absorbs them (steps 19 to 28, iteration_order.cpp) or, in the first
// iteration when the solver option asks for it, solves them iteratively
// and ends there (step 18, iteration_solver.cpp), derives the
// residual df, the random terms' working variates and the log-likelihood
// (steps 29 to 35, iteration_loglik.cpp) and then runs the frame of steps
// 36 to 52: the working variates and the AI matrix (iteration_wv.cpp),
// the scores and the update (iteration_update.cpp), each replaceable by a
// hook.  Every exit copies AIOPT back.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "mme/absorb.h"
#include "reml/ddf_pass.h"
#include "reml/iteration_steps.h"
#include "shared/messages.h"
#include "varstruct/q7vvsf.h"
#include "shared/span1.h"

namespace ostrel {

namespace io = iteration_option;
using namespace iteration_detail;

namespace {

// Step 1, the part made once per call.
void enter(IterationArgs& a, IterationPass& p) {
  a.error = 0;
  const int32_t debug = a.options[io::kDebug];
  p.trace = debug == 1 || (debug != 0 && a.iteration == 1);
  if (a.iteration == 1) a.scalars->step_back_count = 0.0;
  a.scalars->step_back_at_entry = a.scalars->step_back_count;
}

// Step 1, the part made at the head of every pass.
void start_pass(Step& s) {
  s.a.results.logl = 0.0;
  s.a.results.logdet_sum = 0.0;
  s.kept.aiopt.fill(0);
  for (int k = 1; k <= io::kCount; ++k) s.opt(k) = s.a.options[k];
  s.p.channel = s.opt(io::kMessageChannel) > 0 ? s.opt(io::kMessageChannel) : 6;
  s.kept.impute[1] = s.opt(io::kImputation);
  s.kept.impute[2] = s.opt(io::kImputationSecond);
}

// Steps 2 to 6: the areas, the live parameters, LENWK, the equation table
// and the patterns.
bool set_up(Step& s) {
  IterationModel& m = s.a.model;
  if (!carve_persistent_areas(s)) return false;
  const int64_t table_at = s.p.work_top + m.neq;  // the table's first word (taken first)
  s.p.live = find_live_parameters(m, s.a.parameters, s.a.data.missing);
  s.a.results.ai_dimension = s.p.live.count;
  s.p.lenwk = iteration_lenwk(s.p.live.count, m.nval, m.neq, m.structures());
  if (!carve_work_vectors(s)) return false;
  s.p.below_work = s.p.work_top - s.a.space.free_start;
  if (5 * static_cast<int64_t>(m.neq) >= s.p.below_work) return s.fail(iteration_error::kWorkspace);
  double& shrink = s.a.scalars->shrink_factor;
  if (shrink <= 0.0 || shrink > sp(0.98f)) shrink = sp(0.98f);
  if (s.a.iteration == 1 || s.kept.table_position != table_at - m.neq) {
    q7vmor(m.term_count, m.term_sizes, s.p.table, m.term_codes);
    s.kept.ordered = false;
    s.kept.patterns.clear();
  }
  s.kept.table_position = table_at - m.neq;
  return build_patterns(s);
}

// Step 9: every variance structure.
bool form_structures(Step& s) {
  IterationModel& m = s.a.model;
  IterationPass& p = s.p;
  s.opt(io::kNonPositiveKnown) = static_cast<int32_t>(p.non_positive_known);
  s.opt(io::kFormingResult) = 0;
  const int32_t structures = m.structure_count;
  p.structure_entries.assign(static_cast<std::size_t>(structures) + 1, ResultEntry{});
  p.structure_logdets.assign(static_cast<std::size_t>(structures) + 1, 0.0);
  p.parameter_entries.assign(static_cast<std::size_t>(m.ngam) + 1, ResultEntry{});
  p.traces.assign(static_cast<std::size_t>(m.ngam) + 1, 0.0);
  FormationArgs f(m.structures());
  f.gamma = s.a.parameters.gamma;
  f.previous = s.a.parameters.held;
  f.parameter_count = m.ngam;
  f.constraint = s.a.parameters.constraint;
  f.type = s.a.parameters.type;
  f.vc_codes = s.a.formation.vc_codes;
  const int64_t length = p.work_top - s.a.space.free_start;
  f.work = real_area(s.ws(), s.a.space.free_start, length);
  f.iwork = integer_area(s.ws(), s.a.space.free_start, length);
  f.free_mark = length;
  f.parameter_entries = p.parameter_entries;
  f.structure_entries = p.structure_entries;
  f.logdets = p.structure_logdets;
  f.traces = p.traces;
  f.specials = s.a.formation.specials;
  f.special_logdets = s.a.formation.special_logdets;
  f.special_reals = s.a.formation.special_reals;
  f.special_ints = s.a.formation.special_ints;
  f.residual.patterns = s.kept.patterns;
  f.residual.count = s.a.results.pattern_count;
  f.residual.adjustment = s.a.scalars->adjust_weight;
  f.residual.record_weights = s.pattern_sums;
  f.residual.trait_count = m.traits;
  f.residual.mask = s.w.mask;
  f.distance_argument = s.a.formation.distance_argument;
  f.residual_structure_count = s.a.formation.residual_structure_count;
  f.asuv_mode = s.a.formation.asuv_mode;
  f.xfa_options = s.a.formation.xfa_options;
  f.rise_count = s.a.formation.rise_count;
  f.ar_bound = s.a.formation.ar_bound;
  f.delta_loglik = s.a.scalars->logl_change;
  f.iteration = s.a.outside_sequence ? kOutsideSequence : s.a.iteration;
  f.supplied_marker = s.a.formation.supplied_marker;
  f.debug = p.trace;
  f.unit = p.channel;
  q7vvsf(f);
  s.a.formation.xfa_options = f.xfa_options;
  if (f.error != 0) return s.fail(f.error);
  s.opt(io::kFormingResult) = f.factor_constraint_count;
  s.kept.stored_structures = copy_packed_structures(m.structures(), structures, p.structure_entries, f.work);
  p.formed.emplace(FormedStructures{m.structures(), p.structure_entries, f.work, p.structure_logdets,
                                    s.a.formation.specials, s.a.formation.special_reals, s.a.formation.special_ints});
  p.store_words = f.free_mark;  // the store takes what the formation left
  return true;
}

// Steps 10 and 11: NDENSE, the store over the space left, the marks.
bool start_store(Step& s) {
  IterationModel& m = s.a.model;
  RowStore& st = s.p.store;
  if (m.ndense < 1) m.ndense = 1;
  const int64_t nt = packed_length(m.ndense);
  const int64_t words = s.p.store_words;
  if (5 * nt + m.neq >= words) return s.fail(iteration_error::kWorkspace);
  st.neq = m.neq;
  st.ndense = m.ndense;
  st.nt = nt;
  st.maxlx = (words - nt) / 2;
  st.val = real_area(s.ws(), s.a.space.free_start, nt + st.maxlx);
  s.p.node_area_start = s.a.space.free_start + nt + st.maxlx;
  st.ipair = integer_area(s.ws(), s.p.node_area_start, st.maxlx);
  std::fill(st.val.begin() + 1, st.val.begin() + 1 + nt, 0.0);
  st.start_rows();
  s.p.marks.assign(static_cast<std::size_t>(m.neq) + 1, 0);
  const Span1 marks(s.p.marks);
  int64_t e = 1;
  for (int32_t t = 1; t <= m.term_count; ++t) {
    const int32_t sub = m.term_submodels.empty() ? 0 : m.term_submodels[t];
    const int32_t mark = sub >= 1 && sub != m.submodel ? sub : 0;
    for (int32_t k = 1; k <= m.term_sizes[t]; ++k) marks[++e] = mark;
  }
  return true;
}

// Steps 13 to 15: "!YSS", the known-variance logs and the data part.
bool data_part(Step& s) {
  IterationModel& m = s.a.model;
  RowStore& st = s.p.store;
  st.dense(1, 1) += s.a.scalars->yss;
  if (m.components > 1) s.a.results.logl -= 2.0 * s.p.known_log_sum;
  std::span<int32_t> record_patterns;
  if (m.traits >= 2)
    record_patterns = integer_area(s.ws(), s.kept.pattern_position, words_for_integers(m.nval / m.traits) + 1);
  DenominatorDfMatrix ddf{s.ddf, 0};
  int64_t first = 0;
  s.p.skipped_values = 0;
  const bool fixed = data_part_fixed_across_calls(s);
  if (!fixed) s.kept.data_part.reset();
  ProgressLine progress("Forming the equations", "data values", m.nval);
  for (int32_t sec = 1; sec <= m.section_count(); ++sec) {
    const IterationSection& r = m.section(sec);
    DataPartArgs d;
    d.store = &st;
    d.design = s.a.data.design;
    d.first_value = first;
    d.value_count = r.values;
    d.marks = s.p.marks;
    d.formed = &*s.p.formed;
    d.structure = r.structure;
    d.component_count = m.components;
    d.gamma = s.a.parameters.gamma;
    d.sigma2 = r.variance_parameter > 0 ? s.a.parameters.gamma[r.variance_parameter] : 1.0;
    d.traits = m.traits;
    if (s.a.results.pattern_count > 0) d.patterns = s.kept.patterns;
    d.record_patterns = record_patterns;
    d.weight_roots = s.p.known_roots;
    // The residual rows of the saved data matrix exist only when it is
    // longer than the equations; otherwise the former leaves them alone.
    const bool residual_rows = static_cast<int64_t>(s.ddf.size()) > packed_length(m.neq) + 1;
    d.ddf = residual_rows ? &ddf : nullptr;
    ddf.offset = first;
    d.work = &s.w.data;
    d.trace = s.p.trace;
    d.channel = s.p.channel;
    d.progress = &progress;
    d.logdet_sum = s.a.results.logl;
    if (fixed) {
      const uint64_t fingerprint = data_part_fingerprint(d);
      if (!restore_data_part(s, d, fingerprint)) {
        q7vxxs(d);
        if (d.error == 0) keep_data_part(s, d, fingerprint);
      }
    } else {
      q7vxxs(d);
    }
    s.a.results.logl = d.logdet_sum;
    s.p.skipped_values += d.skipped;
    if (d.error != 0) return s.fail(d.error);
    first += r.values;
  }
  if (st.dense(1, 1) < 1e-10) q7verror("There is no Variance: Job may fail.", 1);
  // The saved data matrix takes the data part before the random-term
  // inverses are added.
  if (!s.ddf.empty()) q7vkac(st, s.ddf);
  return true;
}

// Step 17: the random-term inverses.
bool random_blocks(Step& s) {
  IterationModel& m = s.a.model;
  std::vector<int32_t> no_submodels;
  RandomBlocksArgs g;
  g.store = &s.p.store;
  g.term_sizes = m.term_sizes;
  if (m.term_submodels.empty()) no_submodels.assign(static_cast<std::size_t>(m.term_count) + 1, 0);
  g.term_submodels = m.term_submodels.empty() ? std::span<const int32_t>(no_submodels) : m.term_submodels;
  g.submodel = m.submodel;
  g.term_codes = m.term_codes;
  g.gamma = s.a.parameters.gamma;
  g.formed = &*s.p.formed;
  g.work = &s.w.blocks;
  g.xfa = &s.w.xfa;
  g.trace = s.p.trace;
  g.channel = s.p.channel;
  g.lagrangian = 0;
  q7vxxg(g);
  s.p.lagrangian = g.lagrangian;
  if (g.error != 0) return s.fail(g.error);
  return true;
}

// Steps 1 to 35 of one pass.
bool solve_pass(Step& s) {
  start_pass(s);
  if (!(set_up(s) && known_variances(s) && denominator_df_matrix(s) && form_structures(s) && start_store(s) &&
        quadrature_block(s) && data_part(s) && random_blocks(s)))
    return false;
  if (iterative_route(s)) return iterative_solution(s);
  return order_equations(s) && absorb(s) && after_absorption(s) && random_term_variates(s) && (log_likelihood(s), true);
}

// Writes a progress letter of iteration 1 on standard output.
void progress_letter(Step& s, const char* letter) {
  if (s.a.iteration != 1 || s.opt(io::kProgressLetters) == 0) return;
  std::fputs(letter, stdout);
  std::fflush(stdout);
}

// Step 50: the scale parameter's row and column of the AI triangle and
// its score.  Returns the parameter handed to the update as profiled.
int32_t treat_scale_parameter(Step& s) {
  const LiveParameters& live = s.p.live;
  const int32_t sp_pos = live.scale > 0 ? Span1(live.position_of)[live.scale] : 0;
  if (sp_pos == 0) return 0;
  const double s2 = s.a.results.sigma2;
  Span1<double> ai = s.a.results.ai;
  Span1<double> score = s.a.results.scores;
  ai[packed_index(sp_pos, sp_pos)] /= s2;
  for (int32_t j = 1; j <= live.count; ++j) {
    double& e = ai[j < sp_pos ? packed_index(sp_pos, j) : packed_index(j, sp_pos)];
    score[j] += e;
    e /= s2;
  }
  score[sp_pos] = 0.0;
  IterationModel& m = s.a.model;
  if (m.traits > 1 || m.section_count() > 1) s.a.parameters.constraint[live.scale] = 4;
  const int32_t r = m.section(1).variance_parameter;
  return m.section_count() == 1 && s.a.parameters.constraint[r] < 4 ? live.scale : 0;
}

// Step 51, after the update: a term parameter used as scale is set to 0
// and its row and column leave the AI triangle.
void drop_scale_parameter(Step& s) {
  const LiveParameters& live = s.p.live;
  const int32_t sp = live.scale;
  s.opt(io::kRemovedParameter) = 0;
  if (sp == 0 || sp > s.a.model.term_count) return;
  const int32_t pos = Span1(live.position_of)[sp];
  s.a.parameters.gamma[sp] = 0.0;
  s.opt(io::kRemovedParameter) = pos;
  Span1<double> ai = s.a.results.ai;
  int64_t to = 0;
  for (int32_t i = 1; i <= live.count; ++i)
    for (int32_t j = 1; j <= i; ++j)
      if (i != pos && j != pos) ai[++to] = ai[packed_index(i, j)];
  s.a.results.ai_dimension = live.count - 1;
}

// Steps 36 to 52.
void after_log_likelihood(Step& s) {
  IterationArgs& a = s.a;
  const int32_t solver = s.opt(io::kSolver);
  const int64_t l = s.p.live.count;
  std::fill(a.results.ai.begin(), a.results.ai.begin() + std::min<int64_t>(l * (l + 1) / 2 + 1, a.results.ai.size()),
            0.0);
  a.error = a.hooks.working_variates ? a.hooks.working_variates(a, s.p) : iteration_working_variates(a, s.p, s);
  if (a.error != 0) return;
  if (a.hooks.after_inverse) a.hooks.after_inverse(a, s.p);
  if (solver == 2) {
    std::fill(a.results.inverse_diagonal.begin(), a.results.inverse_diagonal.end(), 0.0);
    return;
  }
  const int32_t r1 = a.model.section(1).variance_parameter;
  const double factor = a.parameters.constraint[r1] == 4 ? 0.5 : 0.5 / a.results.sigma2;
  for (int64_t k = 1; k <= l * (l + 1) / 2; ++k) a.results.ai[k] *= factor;
  progress_letter(s, "A");
  if (solver == 3) return;
  std::fill(a.results.scores.begin(), a.results.scores.end(), 0.0);
  a.error = a.hooks.scores ? a.hooks.scores(a, s.p) : iteration_scores(s);
  if (a.error != 0) return;
  progress_letter(s, "G");
  const int32_t row = s.opt(io::kAiRescaledParameter);
  if (row >= 1 && row <= l && a.scalars->ai_scale > 0.0)
    for (int32_t j = 1; j <= l; ++j)
      a.results.ai[j < row ? packed_index(row, j) : packed_index(j, row)] *= a.scalars->ai_scale;
  if (row >= 1 && row <= l && a.scalars->ai_scale > 0.0) a.results.ai[packed_index(row, row)] *= a.scalars->ai_scale;
  progress_letter(s, "R\n");
  const int32_t profiled = treat_scale_parameter(s);
  std::array<int32_t, 2> status{};
  a.error = a.hooks.update ? a.hooks.update(a, s.p, status) : iteration_update(s, profiled, status);
  if (a.error != 0) return;
  drop_scale_parameter(s);
  s.opt(io::kEquationAreaStart) = static_cast<int32_t>(s.p.wv_start);
  s.opt(io::kNodeAreaStart) = static_cast<int32_t>(s.p.node_area_start);
  s.opt(io::kUpdateStatusA) = status[0];
  s.opt(io::kUpdateStatusB) = status[1];
}

// The step back of step 34.  A distance correlation with a range (SPH,
// CIR, LIN, LVR: type code 8) has a likelihood whose curvature jumps
// wherever the range passes a distance between two points, so that the AI
// matrix can point a step past the maximum, and full steps then swing
// about it or drift away from it.  When such a model's last update lowered
// the LogL by more than kStepBackDrop, the parameters that moved are taken
// back to 0.9 x the values of the last iteration + 0.1 x the new ones, the
// step factor of the next update is quartered, and the pass is made again
// from step 1; at most kStepBacksPerCall times a call.  The driver ends the
// run when the step-backs of the run outnumber its iterations ("AI updates
// repeatedly lowered the LogL.").  Smooth models keep their steps.
constexpr double kStepBackDrop = 0.005;
constexpr double kStepBacksPerCall = 2.0;
constexpr int32_t kRangeType = 8;

bool moved_range(const IterationArgs& a) {
  const IterationParameters& par = a.parameters;
  for (int32_t k = 1; k <= a.model.ngam && k <= par.held.last(); ++k)
    if (par.type[k] == kRangeType && par.constraint[k] % 10 < 4 && par.gamma[k] != par.held[k]) return true;
  return false;
}

bool step_back(IterationArgs& a, double previous_logl) {
  IterationScalars& sc = *a.scalars;
  if (a.iteration < 2 || a.outside_sequence || a.model.reweighted || a.error != 0) return false;
  if (sc.step_back_count - sc.step_back_at_entry >= kStepBacksPerCall) return false;
  if (!(a.results.logl < previous_logl - kStepBackDrop) || !moved_range(a)) return false;
  const double back = static_cast<double>(0.9f), on = static_cast<double>(0.1f);
  IterationParameters& par = a.parameters;
  for (int32_t k = 1; k <= a.model.ngam && k <= par.held.last(); ++k)
    if (par.gamma[k] != par.held[k]) par.gamma[k] = back * par.held[k] + on * par.gamma[k];
  par.step_factor *= 0.25;
  sc.logl_before_step_back = a.results.logl;
  sc.previous_logl = previous_logl;
  sc.step_back_count += 1.0;
  return true;
}

}  // namespace

int32_t q7vitr(IterationArgs& args, Iteration& kept) {
  // A parameter held during the last update takes part in this one.
  release_held_marks(args.parameters.constraint, args.model.ngam);
  const double previous_logl = args.scalars->previous_logl;
  IterationPass pass;
  pass.kept = &kept;
  enter(args, pass);
  auto s = std::make_unique<Step>(Step{args, pass, kept, {}, {}, {}});
  bool formed = solve_pass(*s) && !pass.finished;
  // A step back makes the pass again from step 1, as a new call would.
  while (formed && step_back(args, previous_logl)) {
    pass = IterationPass{};
    pass.kept = &kept;
    s = std::make_unique<Step>(Step{args, pass, kept, {}, {}, {}});
    formed = solve_pass(*s) && !pass.finished;
  }
  if (formed) after_log_likelihood(*s);
  // The common exit: the options table goes back to the driver in every case.
  for (int k = 1; k <= io::kCount; ++k) args.options[k] = Span1<int32_t>(kept.aiopt)[k];
  return args.error;
}

}  // namespace ostrel
