// The residual degrees of freedom, the random terms' working variates and
// log-determinants, and the REML log-likelihood of one iteration (steps 28
// to 35 of q7vitr).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "reml/iteration_steps.h"
#include "reml/wv_random.h"
#include "shared/messages.h"

namespace ostrel::iteration_detail {

namespace io = iteration_option;

namespace {

// The G-inverse record behind structure st, or 0.
int32_t ginverse_of(const IterationModel& m, StructureTable table, int32_t st) {
  // A structure number outside 1..count yields 0, so residual_df can pass on whatever code % 10000
  // gives, and the number after it, without checking them first.
  if (st < 1 || st > table.count()) return 0;
  const int32_t fc = table.record(st).form_class();
  (void)m;
  // A negative form class holds the number of the special matrix with its sign turned: -3 gives 3,
  // while zero or a positive class gives 0.
  return fc < 0 ? -fc : 0;
}

}  // namespace

// Step 29.
void residual_df(Step& s) {
  const IterationModel& m = s.a.model;
  int64_t& nedf = s.a.results.nedf;
  const int32_t adjustment = s.opt(io::kResidualDfAdjustment);
  // With known variances on several traits and a negative adjustment, the count comes from the
  // weight and the sum left by known_variances, and no term is deducted.
  if (m.traits >= 2 && adjustment < 0 && s.opt(io::kKnownVariances) != 0) {
    const double v = m.traits * s.a.scalars->adjust_weight + s.p.known_sum;
    // Halves round away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
    nedf = static_cast<int64_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
    return;
  }
  nedf = adjustment + m.nval - s.p.skipped_values;
  StructureTable table = s.a.model.structures();
  const Span1 rank(s.p.term_rank);
  for (int32_t t = 1; t <= m.term_count; ++t) {
    const int32_t code = m.term_codes[t];
    if (code == 0) {
      // A term with code 0 costs the rank that the absorption found for it, not its number of
      // levels, so absorb must have filled term_rank before this runs.
      nedf -= rank[t];
      continue;
    }
    int32_t e = 0;
    // The last four digits of the code name a structure. For 20005 structure 5 is tried first and
    // then structure 6; the second is tried only from 20000 up.
    if (code > 10000) e = ginverse_of(m, table, code % 10000);
    if (e == 0 && code >= 20000) e = ginverse_of(m, table, code % 10000 + 1);
    if (e == 0 || e > s.a.formation.specials.count()) continue;
    int64_t w = m.term_sizes[t];
    int64_t v = rank[t];
    // Terms with negative codes directly after t are pooled with it. The outer loop still visits
    // them, but a negative code finds no matrix there, so nothing is counted twice.
    for (int32_t k = t + 1; k <= m.term_count && m.term_codes[k] < 0; ++k) {
      w += m.term_sizes[k];
      v += rank[k];
    }
    const SpecialMatrixEntry g = s.a.formation.specials.entry(e);
    const int64_t groups = g.fifth_word();
    const int64_t q = g.order();
    // With w = 60, order q = 20, 2 groups and pooled rank v = 50, the count grows by 60 - 2 * 3 -
    // 50 = 4. The test on q also guards the division.
    if (groups >= 1 && q > 0) nedf += w - groups * (w / q) - v;
  }
}

namespace {

// Step 30: the working-variate space left between the linked nodes and the
// factor rows.
bool working_variate_space(Step& s) {
  const RowStore& st = s.p.store;
  // At least 10200 nodes are held back. With lenwk 5100 and 30000 nodes between lx and ltop, 19800
  // remain, which passes the minimum of 15300.
  s.p.wv_space = st.ltop - st.lx - std::max<int64_t>(s.p.lenwk, 10200);
  if (s.p.wv_space < 3 * s.p.lenwk) return s.fail(iteration_error::kWorkspace);
  s.p.wv_start = s.p.node_area_start + st.lx;
  return true;
}

}  // namespace

bool after_absorption(Step& s) {
  // False here means that the iteration has ended early, not that it failed; finished tells the
  // two apart.
  if (s.opt(io::kSolver) == 1 && s.p.lagrangian == 0) {
    std::fill(s.a.results.inverse_diagonal.begin(), s.a.results.inverse_diagonal.end(), 0.0);
    s.p.finished = true;
    return false;
  }
  residual_df(s);
  return working_variate_space(s);
}

ValueNodes working_variate_nodes(Step& s) {
  const RowStore& st = s.p.store;
  // Slot 0 of each view is spare so that nodes count from 1. A node has two pair words but one
  // value, and the values start behind the nt dense ones.
  const std::size_t n = static_cast<std::size_t>(s.p.wv_space) + 1;
  return ValueNodes{st.ipair.subspan(static_cast<std::size_t>(2 * st.lx), 2 * n - 1),
                    st.val.subspan(static_cast<std::size_t>(st.nt + st.lx), n)};
}

bool random_term_variates(Step& s) {
  IterationModel& m = s.a.model;
  IterationResults& r = s.a.results;
  IterationScalars& sc = *s.a.scalars;
  // Step 31.
  sc.other_logdet = r.logl;
  // Both parts are saved before they are merged in r.logl, because log_likelihood recovers the G
  // part by subtraction: 12 and 30 on the way in and a total of 47 afterwards leave 5.
  sc.absorption_logdet = r.logdet_sum;
  r.logl += r.logdet_sum;
  // Step 32.
  if (s.p.lagrangian != 0) {
    const RowStore& st = s.p.store;
    const EquationOrderCheck check{r.solutions, st.val, st.ipair,          st.nt,
                                   st.ndense,   st.neq, st.maxlx - st.neq, s.p.table.words};
    if (q7vwve(check) != 0) return s.fail(iteration_error::kXfaOrder);
  }
  const ValueNodes nodes = working_variate_nodes(s);
  // The first neq nodes are cleared and counted as in use, which is why g.count starts at neq.
  for (int64_t k = 1; k <= m.neq; ++k) nodes.set(k, 0, 0, 0.0);
  // These two vectors must outlive the call to q7vwvg, since g can refer to their storage.
  std::vector<int32_t> no_submodels(static_cast<std::size_t>(m.term_count) + 1, 0);
  std::vector<int32_t> multipliers(m.term_sizes.begin(), m.term_sizes.end());
  RandomTermVariates g;
  g.nodes = nodes;
  g.count = m.neq;
  g.capacity = s.p.wv_space;
  g.column_of = s.p.live.position_of;
  g.terms = m.term_count;
  g.levels = m.term_sizes;
  g.submodels = m.term_submodels.empty() ? std::span<const int32_t>(no_submodels) : m.term_submodels;
  g.current_submodel = m.submodel;
  g.gamma = s.a.parameters.gamma;
  g.structure_codes = m.term_codes;
  g.solutions = r.solutions;
  g.equations = m.neq;
  g.formed = &*s.p.formed;
  g.logdet_sum = r.logl;
  g.logdet_multipliers = multipliers;
  g.parameter_entries = s.p.parameter_entries;
  g.row = s.w.wv_row;
  g.e = s.w.e;
  g.f = s.w.f;
  // Only the lowest bit is passed on, so a value of 2 runs the order check above but leaves this
  // flag off.
  g.lagrangian = (s.p.lagrangian & 1) != 0;
  if (q7vwvg(g, s.a.error) != 0) return false;
  // At this point r.logl is still a sum of log-determinants; log_likelihood turns it into the
  // likelihood.
  r.logl = g.logdet_sum;
  s.p.wv_count = g.count;
  if (s.opt(io::kSolver) == 1) {
    std::fill(r.inverse_diagonal.begin(), r.inverse_diagonal.end(), 0.0);
    s.p.finished = true;
    return false;
  }
  return true;
}

void log_likelihood(Step& s) {
  const IterationModel& m = s.a.model;
  IterationResults& r = s.a.results;
  IterationScalars& sc = *s.a.scalars;
  // Step 33.
  sc.g_logdet = r.logl - sc.absorption_logdet - sc.other_logdet;
  const double d = r.logl;
  const double ypy = s.p.store.dense(1, 1);
  if (ypy < 1e-10) q7verror("There is no Residual variance: Job may fail.", 1);
  // This form stands for several traits or sections, and for a variance held fixed by constraint
  // 4, whose sigma2 order_equations has already set.
  double logl = -0.5 * (d + ypy);
  if (m.traits == 1 && m.section_count() == 1) {
    const int32_t v = m.section(1).variance_parameter;
    if (v < 1 || s.a.parameters.constraint[v] != 4) {
      const double nu = static_cast<double>(r.nedf);
      // Otherwise the variance is profiled out. With ypy = 50, nu = 25 and d = 10, sigma2 is 2 and
      // logl is -0.5 * (10 + 25 * log 2 + 25), about -26.16.
      r.sigma2 = ypy / nu;
      logl = -0.5 * (d + nu * std::log(std::fabs(ypy / nu)) + nu);
    }
  }
  r.logl = logl;
  sc.ypy = ypy;
  // Step 34: no step back is taken (see the iteration driver).
  if (s.a.iteration == 1 && s.opt(io::kProgressLetters) != 0) {
    std::fputs("L", stdout);
    std::fflush(stdout);
  }
  // Step 35.
  sc.logl_change = logl - sc.previous_logl;
  // The rise count of the XFA forming, compared in single precision.
  const bool rose = s.a.iteration > 1 && static_cast<float>(logl) > static_cast<float>(sc.previous_logl) + 0.001f;
  // A step without a rise above 0.001 resets the count, so it measures a run of successive rises.
  s.a.formation.rise_count = rose ? s.a.formation.rise_count + 1 : 0;
  // This comes last because the change and the rise test both need the value of the iteration
  // before.
  sc.previous_logl = logl;
}

}  // namespace ostrel::iteration_detail
