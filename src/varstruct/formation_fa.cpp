// FA and FACV structures, every formation: the storage below the mark,
// the scale vectors of FA, the matrix with the FA loadings bounded, its
// inverse, the entries and the traces.
#include "varstruct/formation_fa.h"

#include <cmath>

#include "shared/debugprint.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "varstruct/formation_fa_steps.h"
#include "varstruct/formation_us_layout.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using fa_detail::FaLayout;

// An FA variance below this cannot scale its row.
constexpr double kSmallestFaVariance = 1e-8;
// The squared loadings of an FA row stay below this ...
const double kRowLoadingLimit = sp(0.999f);
// ... and a row whose earlier squares passed this loses its loading.
constexpr double kRunawayRow = 99.0;
// The unit that receives the pivot diagnostics.
constexpr int32_t kScreenLogUnit = 19;

// Positions of the storage below the mark.
struct FaBlocks {
  int64_t inverse = 0;        // B: the inverse, packed
  int64_t matrix = 0;         // A = B + T: the matrix, packed
  int64_t copy = 0;           // A + T: the n(k + 1) parameter values
  int64_t inverse_scale = 0;  // FA: the reciprocals of the square roots of the variances
  int64_t scale = 0;          // FA: the square roots of the variances
};

// The copy of the parameters takes n(k + 1) words of its own, so that no
// number of factors makes it reach the scale vectors or the mark.
bool take_blocks(FormationHost& h, const FaLayout& u, FaBlocks& b) {
  const int64_t t = packed_length(u.n);
  const int64_t scales = u.fa ? 2 * static_cast<int64_t>(u.n) : 0;
  const int64_t p = h.take(2 * t + u.count() + scales);
  if (p == 0) return false;
  b.inverse = p;
  b.matrix = p + t;
  b.copy = p + 2 * t;
  b.inverse_scale = b.copy + u.count();
  b.scale = b.inverse_scale + u.n;
  return true;
}

// FA: the square roots of the variances and their reciprocals.  False
// (error 1010) for a variance below 1e-8.
bool fa_scales(FormationHost& h, const FaLayout& u, const FaBlocks& b) {
  for (int32_t i = 1; i <= u.n; ++i) {
    const double v = h.gamma(u.variance(i));
    if (v < kSmallestFaVariance) return false;
    h.x(b.scale + i - 1) = std::sqrt(v);
    h.x(b.inverse_scale + i - 1) = 1.0 / std::sqrt(v);
  }
  return true;
}

// FA loading (i, m) under the bound of its row: the squares of the row's
// loadings of factors 1 .. m stay below 0.999; a free loading that would
// pass it is pulled back and marked B.
double bounded_loading(FormationHost& h, const FaLayout& u, int32_t i, int32_t m) {
  double earlier = 0.0;
  for (int32_t e = 1; e < m; ++e) earlier += h.gamma(u.loading(i, e)) * h.gamma(u.loading(i, e));
  const int32_t p = u.loading(i, m);
  double& l = h.gamma(p);
  if (l * l + earlier > kRowLoadingLimit && h.constraint(p) == constraint_code::kPositive) {
    l = std::copysign(std::sqrt(std::fabs(kRowLoadingLimit - earlier)), l);
    h.constraint(p) = constraint_code::kBoundary;
  }
  if (earlier > kRunawayRow) {
    l = 0.0;
    h.constraint(p) = constraint_code::kBoundary;
  }
  return l;
}

// The matrix, packed at A: R (unit diagonal) for FA, Lambda Lambda' + Psi
// for FACV.
void form_matrix(FormationHost& h, const FaLayout& u, int64_t a) {
  const auto at = [&](int32_t i, int32_t j) -> double& { return h.x(a + packed_index(i, j) - 1); };
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) at(i, j) = 0.0;
    if (!u.fa) at(i, i) = h.gamma(u.variance(i));
  }
  for (int32_t m = 1; m <= u.k; ++m) {
    for (int32_t i = 1; i <= u.n; ++i) {
      const double li = u.fa ? bounded_loading(h, u, i, m) : h.gamma(u.loading(i, m));
      const int32_t last = u.fa ? i - 1 : i;
      for (int32_t j = 1; j <= last; ++j) at(i, j) += li * h.gamma(u.loading(j, m));
      if (u.fa) at(i, i) = 1.0;
    }
  }
}

// Inverts a copy of the matrix in the scratch and keeps the inverse at B;
// log det goes to the structure.  The number of singular rows in `singular`.
bool invert(FormationHost& h, const FaLayout& u, const FaBlocks& b, int32_t& singular) {
  const UsLayout scratch(u.n, u.first);
  int32_t* ints = us_integer_scratch(h, scratch);
  if (ints == nullptr) return false;
  for (int64_t k = 1; k <= scratch.count; ++k) h.x(k) = h.x(b.matrix + k - 1);
  if (h.args.debug) q7vplt(" FACTOR", h.args.work.subspan(1, static_cast<std::size_t>(scratch.count)), h.args.unit);
  int32_t mode = kVsmiInputOrder, n = u.n, negative = 0;
  q7vsmi(&h.args.work[1], 0, scratch.work_offset(), h.logdet(), ints, ints + u.n, mode, n, negative);
  singular = mode;
  for (int64_t k = 1; k <= scratch.count; ++k) h.x(b.inverse + k - 1) = h.x(k);
  if (h.args.debug) q7vplt(" FACTORinv", h.args.work.subspan(1, static_cast<std::size_t>(scratch.count)), h.args.unit);
  if (h.args.unit == kScreenLogUnit) {
    if (singular > 0)
      fio::write_free(h.args.unit, " FCTA Sing",
                      std::span<const int32_t>(ints + u.n, static_cast<std::size_t>(singular)));
    if (negative > 0) fio::write_free(h.args.unit, " FCTA ", negative, " neg pivots");
  }
  return true;
}

// Entries and traces of the loadings (and of the FACV specific variances):
// the trace of loading (i, m) is 2 sum over j != i of inverse(i, j)
// lambda(j, m), plus 2 inverse(i, i) lambda(i, m) for FACV.
void entries_and_traces(FormationHost& h, const FaLayout& u, const FaBlocks& b, int64_t class_base) {
  const auto inv = [&](int32_t i, int32_t j) { return h.x(b.inverse + packed_index(i, j) - 1); };
  const auto l = [&](int32_t i, int32_t m) { return h.gamma(u.loading(i, m)); };
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t m = 1; m <= u.k; ++m) {
      const int32_t p = u.loading(i, m);
      const int64_t code = class_base + (m - 1) * static_cast<int64_t>(u.n) + i;
      stlbri(h, p, {code, h.first_scale, b.matrix, 0}, {code, h.second_scale, -b.inverse, 0});
      h.trace(p) = u.fa ? 0.0 : 2.0 * inv(i, i) * l(i, m);
      for (int32_t j = 1; j < i; ++j) {
        h.trace(p) += 2.0 * l(j, m) * inv(i, j);
        h.trace(u.loading(j, m)) += 2.0 * l(i, m) * inv(i, j);
      }
    }
    if (u.fa) continue;
    const int32_t v = u.variance(i);
    stlbri(h, v, {storage_code::kDiagonalUnitBase + i, ScaleRef::none(), 0, 0},
           {storage_code::kPackedUnitBase + packed_index(i, i), ScaleRef::none(), -b.inverse, 0});
    h.trace(v) = inv(i, i);
  }
}

}  // namespace

ClassOutcome q7vvfa(FormationHost& h, StructureRecord r) {
  if (h.args.iteration <= 1 && !fa_detail::first_formation(h, r)) return ClassOutcome::kStop;
  const FaLayout u{h.order, r.sub_kind(), r.first_parameter(), r.form_class() == form_class::kFa};
  if (u.count() != r.parameter_count()) return fa_detail::fail_1010(h);
  h.args.factor_constraint_count += u.k * (u.k - 1) / 2;
  FaBlocks b;
  if (!take_blocks(h, u, b)) return ClassOutcome::kStop;
  if (u.fa && !fa_scales(h, u, b)) return fa_detail::fail_1010(h);
  h.first_scale = u.fa ? ScaleRef::vector(b.scale) : ScaleRef::none();
  h.second_scale = u.fa ? ScaleRef::vector(b.inverse_scale) : ScaleRef::none();
  form_matrix(h, u, b.matrix);
  int32_t singular = 0;
  if (!invert(h, u, b, singular)) return ClassOutcome::kStop;
  h.entry() = ResultEntry{{storage_code::kPacked, h.first_scale, b.matrix, 0},
                          {storage_code::kPacked, h.second_scale, b.inverse, 0}};
  if (singular > 0) {
    h.args.error = formation_error::kFactorSingularBase + singular;
    return ClassOutcome::kStop;
  }
  const int64_t class_base = 1000 * static_cast<int64_t>(r.form_class());
  entries_and_traces(h, u, b, class_base);
  for (int32_t p = 0; p < u.count(); ++p) h.x(b.copy + p) = h.gamma(u.first + p);
  // FA variances are the driver's heterogeneous variances; FACV has none left.
  r.model_parameter_count() = u.fa ? u.n * u.k : u.count();
  if (h.args.debug)
    q7vplt(" FA TRDRRI", h.args.traces.subspan(static_cast<std::size_t>(u.first), static_cast<std::size_t>(u.count())),
           h.args.unit);
  return ClassOutcome::kFinish;
}

}  // namespace ostrel
