// Absorption step 7: the solutions by position from position 2 up, each
// from its right-hand side less the couplings with the positions below it,
// then back into equation order.  With imputation a second vector gets
// the same recursion without right-hand side plus a normal draw per
// equation of the imputation range.
#include <cmath>

#include "mme/absorb_steps.h"
#include "shared/interrupt.h"

namespace ostrel::absorb {

namespace {

// Right-hand side of a position less its couplings times the solutions
// of the lower positions (r), and minus its couplings times the second
// vector's entries (r2, for the imputation vector).
struct Reduced {
  double r = 0.0;
  double r2 = 0.0;
};

Reduced reduce_dense(const RowStore& s, int32_t eqn, std::span<const double> sol, std::span<const double> s2) {
  Reduced out{s.dense(eqn, 1), 0.0};
  for (int32_t m = 2; m < eqn; ++m) {
    const double c = s.dense(eqn, m);
    out.r -= c * sol[m];
    if (!s2.empty()) out.r2 -= c * s2[m];
  }
  return out;
}

Reduced reduce_sparse(const RowStore& s, int32_t eqn, std::span<const double> sol, std::span<const double> s2) {
  const int64_t top = s.istart(eqn);
  const int64_t bottom = s.istart(eqn - 1);
  Reduced out;
  if (top == bottom || s.column(top) != 1) return out;
  out.r = s.value(top);
  for (int64_t p = top - 1; p > bottom + 1; --p) {
    const int32_t m = s.column(p);
    out.r -= s.value(p) * sol[m];
    if (!s2.empty()) out.r2 -= s.value(p) * s2[m];
  }
  return out;
}

}  // namespace

void solve_positions(Run& r) {
  RowStore& s = r.s;
  AbsorbArgs& a = r.a;
  const bool imputing = a.impute_lower > 0 && !a.imputed.empty();
  const std::span<double> s2 = imputing ? a.imputed : std::span<double>{};
  s.istart(s.ndense) = static_cast<int32_t>(s.ltop);
  for (int32_t eqn = 2; eqn <= s.neq; ++eqn) {
    if ((eqn & 4095) == 0) check_interrupt();
    const int32_t o = r.eqt.order(eqn);
    if (r.eqt.term_code(o) < 0) continue;
    const Reduced red =
        s.is_dense(eqn) ? reduce_dense(s, eqn, a.solutions, s2) : reduce_sparse(s, eqn, a.solutions, s2);
    const double piv = a.pivots[eqn];
    a.solutions[eqn] = red.r * piv;
    if (imputing && o > a.impute_lower && o <= a.impute_upper) {
      s2[eqn] = red.r2 * piv + a.draw(a.random_stream) * std::sqrt(piv);
    }
  }
  q7vxxi(a.solutions, a.work, r.eqt, s.neq);
  if (imputing) q7vxxi(s2, a.work, r.eqt, s.neq);
}

}  // namespace ostrel::absorb
