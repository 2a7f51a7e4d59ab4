// Absorption driver: tolerance, renumbering, elimination from the last
// position down, the denominator-df marks, and the solutions.
#include "mme/absorb.h"

#include <algorithm>

#include "mme/absorb_static.h"
#include "mme/absorb_steps.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace absorb {

namespace {

// 10^p formed in single precision by repeated products, as an integer
// power of a single-precision 10 is.
float power_of_ten(int32_t p) {
  float v = 1.0f;
  for (int32_t i = 0; i < (p < 0 ? -p : p); ++i) v *= 10.0f;
  return p < 0 ? 1.0f / v : v;
}

// The first denominator-df mark: NEQ less the term sizes from the last
// term back until at or below NDENSE, the term index reached stepping
// back over empty terms; the work array is cleared and holds the index.
void start_ddf_marks(Run& r) {
  DdfHook& h = r.a.ddf;
  const int32_t terms = static_cast<int32_t>(r.a.term_sizes.size()) - 1;
  int32_t mark = r.s.neq;
  int32_t t = terms;
  while (mark > r.s.ndense && t >= 1) mark -= r.a.term_sizes[t--];
  while (t >= 1 && r.a.term_sizes[t] == 0) --t;
  const int64_t words = std::min<int64_t>(static_cast<int64_t>(t) * t, static_cast<int64_t>(h.work.size()) - 1);
  for (int64_t i = 1; i <= words; ++i) h.work[i] = 0;
  if (h.work.size() > 2) h.work[2] = t;
  r.ddf_on = true;
  r.ddf_mark = mark;
  r.ddf_term = t;
}

}  // namespace

double pivot_tolerance(int32_t iteration, int32_t p, int32_t q) {
  double tol = 1e-9 * static_cast<double>(power_of_ten(p));
  if (iteration >= 2) tol *= static_cast<double>(power_of_ten(q - 1));
  return tol;
}

void call_ddf_hook(Run& r) {
  DdfHook& h = r.a.ddf;
  h.routine(h.context, r.s, h.work, r.ddf_mark, r.ddf_term, r.a.term_sizes, r.a.pivots);
}

}  // namespace absorb

void q7vxxa(AbsorbArgs& args, int32_t& ierr) {
  RowStore& s = *args.store;
  absorb::Run r{args, s, args.table, 0.0, {args.trace, args.message_channel}, ierr, false, 0, 0, {}, {}, {}};
  r.tol = absorb::pivot_tolerance(args.iteration, args.tolerance_power, args.later_tolerance_power);
  args.logdet = 0.0;
  args.swap_count = 0;
  args.dense_tail_rows = 0;
  std::fill(args.term_ss.begin(), args.term_ss.end(), 0.0);
  std::fill(args.term_rank.begin(), args.term_rank.end(), 0);
  s.ltop = s.maxlx;
  if (args.ddf.routine != nullptr && args.ddf.work.size() > 1 && args.ddf.work[1] == -113) {
    absorb::start_ddf_marks(r);
  }

  if (!absorb::renumber_rows(r) || !absorb::repair_rows(r)) return;
  // The work vector marks, by position, the dense positions already
  // swapped with the one being pivoted (see the dense search).
  std::fill(args.work.begin(), args.work.end(), 0.0);

  args.static_factor_used = absorb::absorb_static_sparse(r);
  for (int32_t eqn = s.neq; eqn > s.ndense && !args.static_factor_used; --eqn) {
    if ((eqn & 1023) == 0) check_interrupt();
    if (args.progress != nullptr) args.progress->at(s.neq - eqn);
    absorb::start_dense_tail(r, eqn);
    const bool held = eqn <= r.tail.last;
    if (!(held ? absorb::absorb_tail_position(r, eqn) : absorb::absorb_sparse_position(r, eqn))) return;
  }
  absorb::start_dense_groups(r);
  // A dense row costs far more than a sparse one.
  if (args.progress != nullptr) args.progress->new_pace();
  for (int32_t eqn = s.ndense; eqn >= 2; --eqn) {
    if (args.progress != nullptr) args.progress->at(s.neq - eqn);
    absorb::absorb_dense_position(r, eqn);
  }
  if (r.ddf_on && r.ddf_mark == 1) absorb::call_ddf_hook(r);

  absorb::solve_positions(r);
}

}  // namespace ostrel
