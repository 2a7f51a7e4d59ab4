// The iterative route of the first iteration (step 18 of q7vitr): the
// equations are solved by q7vslv instead of being ordered and absorbed,
// the residuals are formed from that solution, and the call ends without
// log-likelihood, working variates or update.
//
// A solve that does not meet its bound is not taken as the answer: the
// equations are then ordered and absorbed as usual and the same results
// come from the direct solution, with a notice saying so.  A solve stopped
// by the user's abort request ends the run as the request does elsewhere.
#include <algorithm>
#include <vector>

#include "reml/iteration_steps.h"
#include "reml/q7vslv.h"
#include "shared/messages.h"
#include "shared/span1.h"

namespace ostrel::iteration_detail {

namespace io = iteration_option;

namespace {

constexpr int32_t kFirstIterativeOption = 4;

// The residuals of the solution: data value less its fitted value, in
// column 1; every column of a missing value holds the marker.
void fill_residuals(Step& s) {
  IterationModel& m = s.a.model;
  Span1<double> res = s.a.results.residuals;
  Span1<const double> x = s.a.results.solutions;
  const int64_t columns = m.nval > 0 ? (static_cast<int64_t>(res.size()) - 1) / m.nval : 0;
  DesignRows& design = *s.a.data.design;
  for (int64_t k = 1; k <= m.nval; ++k) {
    DesignRow row = design.row(s.a.data.index.empty() ? k : s.a.data.index[k]);
    const double y = row.response();
    if (y == s.a.data.missing) {
      for (int64_t c = 1; c <= columns; ++c) res[(c - 1) * m.nval + k] = y;
      continue;
    }
    double fitted = 0.0;
    for (const DesignEntry& d : row)
      if (d.equation >= 2 && d.equation <= m.neq) fitted += d.value * x[d.equation];
    if (columns >= 1) res[k] = y - fitted;
  }
}

// The common end of the route: residuals, the held parameter values, the
// cleared AI triangle and inverse diagonal.
void end_route(Step& s) {
  const int64_t l = s.p.live.count;
  std::span<double> ai = s.a.results.ai;
  std::fill(ai.begin(), ai.begin() + std::min<int64_t>(l * (l + 1) / 2 + 1, static_cast<int64_t>(ai.size())), 0.0);
  fill_residuals(s);
  IterationParameters& par = s.a.parameters;
  const int64_t n = std::min<int64_t>(
      {s.a.model.ngam, static_cast<int64_t>(par.gamma.size()) - 1, static_cast<int64_t>(par.held.size()) - 1});
  for (int64_t k = 1; k <= n; ++k) par.held[k] = par.gamma[k];
  std::fill(s.a.results.inverse_diagonal.begin(), s.a.results.inverse_diagonal.end(), 0.0);
  s.p.finished = true;
}

// The direct solution in place of a solve that did not converge.
bool direct_solution(Step& s, const std::vector<int32_t>& codes) {
  for (int32_t e = 1; e <= s.a.model.neq; ++e) s.p.table.term_code(e) = Span1(codes)[e];
  q7verror("Iterative solution did not converge: the equations are solved directly.", 1);
  if (!order_equations(s) || !absorb(s)) return false;
  residual_df(s);
  IterationResults& r = s.a.results;
  const double ypy = s.p.store.dense(1, 1);
  s.a.scalars->ypy = ypy;
  if (r.nedf >= 1) r.sigma2 = ypy / static_cast<double>(r.nedf);
  return true;
}

}  // namespace

bool iterative_route(Step& s) { return s.opt(io::kSolver) >= kFirstIterativeOption && s.a.iteration == 1; }

bool iterative_solution(Step& s) {
  IterationModel& m = s.a.model;
  IterationPass& p = s.p;
  RowStore& st = p.store;
  std::vector<int32_t> codes(static_cast<std::size_t>(m.neq) + 1, 0);
  const Span1 code_of(codes);
  for (int32_t e = 1; e <= m.neq; ++e) code_of[e] = p.table.term_code(e);
  p.term_ss.assign(static_cast<std::size_t>(m.term_count) + 1, 0.0);
  p.term_rank.assign(static_cast<std::size_t>(m.term_count) + 1, 0);
  IterativeSolveArgs a;
  a.store = &st;
  a.table = p.table;
  a.term_count = m.term_count;
  a.term_counts = m.term_sizes;
  a.term_codes = m.term_codes;
  a.term_submodels = m.term_submodels;
  a.submodel = m.submodel;
  a.work_counts = p.term_rank;
  a.term_sums = p.term_ss;
  a.solutions = s.a.results.solutions;
  a.nedf = m.nval;
  a.sigma2 = s.a.results.sigma2;
  a.accumulator = s.w.absorb_work;
  a.direction = s.w.e;
  a.residual = s.w.imputed;
  a.preconditioner = s.w.f;
  // The free nodes of the store hold the copy of the dense block.
  a.dense_copy =
      st.val.subspan(static_cast<std::size_t>(st.nt + st.lx), static_cast<std::size_t>(st.maxlx - st.lx) + 1);
  a.option_word = s.opt(io::kSolver);
  a.debug = p.trace;
  a.channel = p.channel;
  q7vslv(a);
  s.opt(io::kSolver) = a.option_word;
  IterationResults& r = s.a.results;
  if (a.end == SolverEnd::kAborted) {
    r.user_abort = true;
    p.finished = true;
    return false;
  }
  if (a.end == SolverEnd::kConverged) {
    r.nedf = a.nedf;
    r.sigma2 = a.sigma2;
    s.a.scalars->ypy = a.ypy;
    for (int32_t t = 1; t <= m.term_count; ++t)
      if (t <= r.term_rank.last()) r.term_rank[t] = Span1(p.term_rank)[t];
  } else if (!direct_solution(s, codes)) {
    return false;
  }
  end_route(s);
  return false;
}

}  // namespace ostrel::iteration_detail
