// Inner EM and PX-EM iterations of a US matrix of a random term whose
// partner factor is an identity.  The data's information about the q
// effects of each level l is summarised once per call: r_l = C_l^-1 u_l
// and D_l = C_l^-1 - G0^-1, from the solutions u_l and the diagonal block
// C_l of the inverse coefficient matrix at the current values G0.  An
// inner iteration at G then costs n inversions of order q:
//   C_l(G) = (D_l + G^-1)^-1,  u_l(G) = C_l(G) r_l,
//   EM:    G' = 1/n sum_l (u_l u_l' + C_l),
//   PX-EM: the same G' rescaled as A G' A', A (q x q) solving
//          sum_l D_l A M_l = sum_l r_l u_l' with M_l = u_l u_l' + C_l.
#include <cmath>

#include "reml/update_em_steps.h"
#include "reml/update_kernels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel::em_detail {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

constexpr double kRunawayRatio = 1e7;   // G(1,1) G^-1(1,1) that stops the inner iterations
constexpr double kSingularRatio = 1e8;  // ... that marks the final matrix almost singular

// What the data say about the q effects of one level.
struct Level {
  std::vector<double> r;  // C_l^-1 times the scaled solutions
  Packed d;               // C_l^-1 - G0^-1
};

int32_t equation(const EmMatrix& u, int32_t i, int32_t l) {
  return u.us_first ? u.first_equation + (i - 1) * u.n + l : u.first_equation + (l - 1) * u.q + i;
}

// The per-level store; false when a prediction-error block is not
// positive definite.
bool gather_levels(const EmArgs& a, const EmMatrix& u, const Packed& g0_inverse, std::vector<Level>& levels) {
  const EmModel& model = *a.model;
  const double root = std::sqrt(model.sigma2);
  levels.assign(cell(u.n) + 1, Level{});
  std::vector<double> solution(cell(u.q) + 1, 0.0);
  for (int32_t l = 1; l <= u.n; ++l) {
    Packed c(cell(u.np) + 1, 0.0);
    for (int32_t i = 1; i <= u.q; ++i) {
      solution[cell(i)] = model.solutions[equation(u, i, l)] / root;
      for (int32_t j = 1; j <= i; ++j)
        c[cell(packed_index(i, j))] = model.inverse(equation(u, i, l), equation(u, j, l));
    }
    if (!invert_packed(c, u.q).regular()) {
      if (a.trace) fio::write(a.trace_channel, "(A)", " SINGULARITY CII");
      return false;
    }
    Level& level = levels[cell(l)];
    level.r.assign(cell(u.q) + 1, 0.0);
    q7vems(c, solution, level.r, u.q);
    level.d = c;
    for (int32_t k = 1; k <= u.np; ++k) level.d[k] -= g0_inverse[cell(k)];
  }
  return true;
}

// The PX accumulators: vec(sum r u') and the packed sum of M kron D.
struct Expansion {
  std::vector<double> rhs;
  Packed normal;
};

void accumulate_expansion(Expansion& x, const EmMatrix& u, const Level& level, const std::vector<double>& effect,
                          const Packed& m) {
  const int32_t q = u.q;
  for (int32_t b = 1; b <= q; ++b)
    for (int32_t i = 1; i <= q; ++i) x.rhs[cell(i + (b - 1) * q)] += level.r[cell(i)] * effect[cell(b)];
  for (int32_t b = 1; b <= q; ++b)
    for (int32_t i = 1; i <= q; ++i) {
      const int32_t row = (b - 1) * q + i;
      for (int32_t d = 1; d <= b; ++d)
        for (int32_t c = 1; c <= q; ++c) {
          const int32_t col = (d - 1) * q + c;
          if (col > row) break;
          x.normal[cell(packed_index(row, col))] +=
              m[packed_index(std::max(b, d), std::min(b, d))] * level.d[packed_index(std::max(i, c), std::min(i, c))];
        }
    }
}

// G := A G A' with A from the PX normal equations, solved for A - I: the
// elimination passes over pivots of 1e-8 or less (an element of A the
// data say nothing about, such as that of a trait without records) and
// leaves their elements 0, so such an element of A keeps its identity
// value rather than dividing by a vanishing pivot.
void expand(Expansion& x, const EmMatrix& u, Packed& g) {
  const int32_t q = u.q;
  const int32_t q2 = q * q;
  std::vector<double> identity(cell(q2) + 1, 0.0), product(cell(q2) + 1, 0.0);
  for (int32_t i = 1; i <= q; ++i) identity[cell(i + (i - 1) * q)] = 1.0;
  q7vems(x.normal, identity, product, q2);
  for (int32_t k = 1; k <= q2; ++k) x.rhs[cell(k)] -= product[cell(k)];
  q7vemb(x.rhs, x.normal, q2);
  for (int32_t k = 1; k <= q2; ++k) x.rhs[cell(k)] += identity[cell(k)];
  std::vector<double> w(cell(q) + 1, 0.0);
  Packed t(cell(u.np) + 1, 0.0);
  q7vemm(x.rhs, g, w, t, q);
}

// One inner iteration from G (inverse and log-determinant given) to the
// next iterate; false when a sum D_l + G^-1 is singular.
bool next_iterate(EmArgs& a, const EmMatrix& u, const std::vector<Level>& levels, const Packed& g_inverse,
                  double logdet, bool px, int32_t k, Packed& next) {
  const int32_t q2 = u.q * u.q;
  Packed s(cell(u.np) + 1, 0.0);
  Expansion x;
  if (px) {
    x.rhs.assign(cell(q2) + 1, 0.0);
    x.normal.assign(cell(packed_length(q2)) + 1, 0.0);
  }
  double loglik = static_cast<double>(u.n) * logdet;
  std::vector<double> effect(cell(u.q) + 1, 0.0);
  for (int32_t l = 1; l <= u.n; ++l) {
    const Level& level = levels[cell(l)];
    Packed c(cell(u.np) + 1, 0.0);
    for (int32_t e = 1; e <= u.np; ++e) c[cell(e)] = level.d[e] + g_inverse[cell(e)];
    const Inversion inv = invert_packed(c, u.q);
    if (inv.singular > 0) return false;
    q7vems(c, level.r, effect, u.q);
    loglik += inv.logdet;
    Packed m = c;
    for (int32_t i = 1; i <= u.q; ++i) {
      loglik -= level.r[cell(i)] * effect[cell(i)];
      for (int32_t j = 1; j <= i; ++j) m[packed_index(i, j)] += effect[cell(i)] * effect[cell(j)];
    }
    for (int32_t e = 1; e <= u.np; ++e) s[e] += m[e];
    if (px) accumulate_expansion(x, u, level, effect, m);
  }
  next.assign(cell(u.np) + 1, 0.0);
  for (int32_t e = 1; e <= u.np; ++e) next[cell(e)] = s[e] / static_cast<double>(u.n);
  if (px) expand(x, u, next);
  if (a.trace)
    fio::write(a.trace_channel, "(I5,A,G14.6)", k, " EMLOGL= ", static_cast<double>(static_cast<float>(-0.5 * loglik)));
  return true;
}

// The check of the final values: mark 8 and the notice when G(1,1) G^-1(1,1)
// exceeds 1e8.
int32_t final_check(EmArgs& a, const EmMatrix& u, int32_t mark) {
  const Packed g = take_values(a.new_values, u);
  Packed inverse = g;
  invert_packed(inverse, u.q);
  if (g[1] * inverse[1] > kSingularRatio) {
    q7verror("US structure fixed; almost SINGULAR", 1);
    return kMarkFailed;
  }
  return mark;
}

void trace_aborted(EmArgs& a, const EmMatrix& u, const Inversion& inv) {
  if (!a.trace) return;
  fio::write(a.trace_channel, "(I4,A,I4,A)", inv.singular, " singularity,", inv.negative,
             " negative pivots in initial US G structure");
  const Packed g = take_values(a.new_values, u);
  const std::span<const double> shown = std::span<const double>(g).subspan(1, cell(std::min(u.np, 6)));
  fio::write(a.trace_channel, "(A,6G12.4)", "    Aborting iterated EM for", shown);
}

}  // namespace

int32_t inner_iterations(EmArgs& a, const EmMatrix& u, int32_t mode) {
  Packed g0_inverse = take_values(a.current_values, u);
  const Inversion start = invert_packed(g0_inverse, u.q);
  if (!start.regular()) {
    q7verror("NonPosDef US matrix: EM update aborted", 2);
    trace_aborted(a, u, start);
    return kMarkNormal;
  }
  std::vector<Level> levels;
  if (!gather_levels(a, u, g0_inverse, levels)) return final_check(a, u, kMarkNormal);
  Packed accepted = take_values(a.new_values, u);
  Packed g = mode == 6 ? take_values(a.current_values, u) : accepted;
  const bool px = mode % 2 == 0 && mode > 1;
  const int32_t count = mode / 3 == 2 ? 1 : 10;
  int32_t mark = kMarkNormal;
  for (int32_t k = 1; k <= count; ++k) {
    Packed g_inverse = g;
    const Inversion inv = invert_packed(g_inverse, u.q);
    if (k >= 3 && g[1] * g_inverse[1] > kRunawayRatio) break;
    if (!inv.regular()) {
      if (a.trace) fio::write(a.trace_channel, "(A)", " SINGULARITY ");
      put_values(a.new_values, u, accepted);
      mark = kMarkFailed;
      break;
    }
    ++a.update_counter;
    accepted = g;
    Packed next;
    // A singular sum, or an iterate that is not finite, ends the
    // iterations at the iterate they started from.
    if (!next_iterate(a, u, levels, g_inverse, inv.logdet, px, k, next) || !put_values(a.new_values, u, next)) {
      put_values(a.new_values, u, g);
      break;
    }
    g = next;
  }
  return final_check(a, u, mark);
}

}  // namespace ostrel::em_detail
