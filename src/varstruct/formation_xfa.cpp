// XFA structures, every formation: the schedule, the rotation, G and its
// generalised inverse H, the log-determinant, the traces and the entries.
#include "varstruct/formation_xfa.h"

#include <cmath>
#include <vector>

#include "shared/debugprint.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/formation_xfa_steps.h"
#include "varstruct/structure_tables.h"
#include "varstruct/xfa_rotation.h"

namespace ostrel {
namespace {

using xfa_detail::XfaLayout;

// A listing unit of 19 turns on the flags line in q7vvxf, and a unit of -19 the listing of the
// variances and loadings; both are written to unit 19.
constexpr int32_t kLogUnit = 19;
// A specific variance this small counts as zero in record word 7.
constexpr double kZeroVariance = 1e-12;

double lambda(const FormationHost& h, const XfaLayout& u, int32_t i, int32_t f) { return h.gamma(u.loading(i, f)); }

// Steps 19 and 20: G at a, H at b, both packed of order p + k.
void form_matrices(FormationHost& h, const XfaLayout& u, int64_t a, int64_t b) {
  // Position a holds element (1, 1), hence the - 1. Only the lower triangle is stored, so the
  // loops below keep i >= j; factor rows r = p + f come after every trait.
  const auto g = [&](int64_t i, int64_t j) -> double& { return h.x(a + packed_index(i, j) - 1); };
  const auto inv = [&](int64_t i, int64_t j) -> double& { return h.x(b + packed_index(i, j) - 1); };
  std::vector<double> w(static_cast<std::size_t>(u.p) + 1, 0.0);
  for (int32_t i = 1; i <= u.p; ++i) {
    const double psi = h.gamma(u.psi(i));
    // A zero variance gets weight 0 instead of a division by zero, which takes its trait out of H
    // altogether while G keeps the trait's loadings. With p = 2, k = 1, psi = (0.5, 0) and
    // loadings (1, 2), the weights are (2, 0), G is packed as 1.5, 2, 4, 1, 2, 1 and H as 2, 0, 0,
    // -2, 0, 3.
    w[static_cast<std::size_t>(i)] = psi != 0.0 ? 1.0 / psi : 0.0;
  }
  for (int32_t i = 1; i <= u.p; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      double s = i == j ? h.gamma(u.psi(i)) : 0.0;
      for (int32_t f = 1; f <= u.k; ++f) s += lambda(h, u, i, f) * lambda(h, u, j, f);
      g(i, j) = s;
      inv(i, j) = i == j ? w[static_cast<std::size_t>(i)] : 0.0;
    }
  for (int32_t f = 1; f <= u.k; ++f) {
    const int32_t r = u.p + f;
    for (int32_t i = 1; i <= u.p; ++i) {
      g(r, i) = lambda(h, u, i, f);
      inv(r, i) = -lambda(h, u, i, f) * w[static_cast<std::size_t>(i)];
    }
    for (int32_t e = 1; e <= f; ++e) {
      g(r, u.p + e) = e == f ? 1.0 : 0.0;
      double s = e == f ? 1.0 : 0.0;
      // The factor block of H is I + L' W L, W being the diagonal of weights; in the example above
      // 1 + 1 * 1 * 2 + 2 * 2 * 0 = 3.
      for (int32_t i = 1; i <= u.p; ++i) s += lambda(h, u, i, f) * lambda(h, u, i, e) * w[static_cast<std::size_t>(i)];
      inv(r, u.p + e) = s;
    }
  }
}

// Steps 21 and 22: the log-determinant, the traces, the entries and
// record word 7.
void entries_and_traces(FormationHost& h, StructureRecord r, const XfaLayout& u, int64_t a, int64_t b) {
  const FormedObject none{storage_code::kNoDerivative, ScaleRef::none(), 0, 0};
  h.entry() =
      ResultEntry{{storage_code::kPacked, ScaleRef::none(), a, 0}, {storage_code::kPacked, ScaleRef::none(), b, 0}};
  // Eliminating the factor rows from G leaves Psi, so log det G is the sum of log |psi| and the
  // loadings do not enter it. That is also why their traces are 0.
  double logdet = 0.0;
  int32_t zeros = 0;
  for (int32_t i = 1; i <= u.p; ++i) {
    const int32_t q = u.psi(i);
    const double psi = h.gamma(q);
    h.trace(q) = psi != 0.0 ? 1.0 / psi : 0.0;
    if (psi != 0.0) logdet += std::log(std::fabs(psi));
    // The tolerance decides only the count and the parameter entry; the trace and log-determinant
    // above test for exact zero, as the weights in form_matrices do.
    if (std::fabs(psi) <= kZeroVariance) {
      ++zeros;
      h.parameter_entry(q) = ResultEntry{none, none};
      continue;
    }
    stlbri(h, q, {storage_code::kDiagonalUnitBase + i, ScaleRef::none(), 0, 0},
           {storage_code::kXfaBase + i, ScaleRef::none(), -b, u.p});
  }
  for (int32_t f = 1; f <= u.k; ++f)
    for (int32_t i = 1; i <= u.p; ++i) {
      const int32_t q = u.loading(i, f);
      h.trace(q) = 0.0;
      if (h.constraint(q) == constraint_code::kFixed) {
        h.parameter_entry(q) = ResultEntry{none, none};
        continue;
      }
      // Number of the loading within the structure, counted from 1 with the variances first: for p
      // = 4, loading (3, 2) gives 4 + 4 + 3 = 11.
      const int64_t m = q - u.first + 1;
      // The sign tells the reader of the entry whether the loading's trait has weight 0 in H.
      const int64_t s = h.gamma(u.psi(i)) == 0.0 ? -u.p : u.p;
      stlbri(h, q, {storage_code::kXfaBase + m, ScaleRef::none(), a, s},
             {storage_code::kXfaBase + m, ScaleRef::none(), -b, s});
    }
  h.logdet() = logdet;
  r.xfa_zero_variances() = zeros;
}

void diagnostic_listing(const FormationHost& h, const XfaLayout& u) {
  std::vector<double> column(static_cast<std::size_t>(u.p));
  for (int32_t i = 1; i <= u.p; ++i) column[static_cast<std::size_t>(i - 1)] = h.gamma(u.psi(i));
  fio::write_free(kLogUnit, " XFA PSI", column);
  for (int32_t f = 1; f <= u.k; ++f) {
    for (int32_t i = 1; i <= u.p; ++i) column[static_cast<std::size_t>(i - 1)] = lambda(h, u, i, f);
    fio::write_free(kLogUnit, " XFA Lam", f, column);
  }
}

}  // namespace

ClassOutcome q7vvxf(FormationHost& h, StructureRecord r) {
  const XfaLayout u{h.order, r.sub_kind(), h.order - r.sub_kind(), r.first_parameter()};
  // The k(k - 1)/2 rotational degrees of freedom, 3 for k = 3, are added on each call, before the
  // checks that can fail.
  h.args.factor_constraint_count += u.k * (u.k - 1) / 2;
  if (h.args.unit == kLogUnit)
    fio::write(kLogUnit, "(A,8I8)", "XFA flags", h.args.iteration, h.args.xfa_options[0], h.args.xfa_options[1],
               r.first_parameter(), r.model_parameter_count(), xfa_schedule_word(r), r.term_column(),
               r.structure_column());
  if (r.model_parameter_count() == 1 || u.k < 1) return xfa_detail::fail_1015(h);
  // Set only by the first formation; on later iterations rotated() goes by the schedule word
  // instead.
  bool rotation_applies = false;
  if (h.args.iteration <= 1) {
    if (!xfa_detail::first_formation(h, r, u, rotation_applies)) return xfa_detail::fail_1015(h);
  } else {
    if (r.parameter_count() != u.count()) return xfa_detail::fail_1015(h);
    xfa_detail::later_formation(h, r, u);
  }
  const int64_t t = packed_length(u.n);
  // Both blocks come from one request, so they are adjacent: for n = 4, t is 10 and G starts 10
  // cells above H.
  const int64_t b = h.take(2 * t);
  if (b == 0) return ClassOutcome::kStop;
  const int64_t a = b + t;
  h.first_scale = ScaleRef::none();
  h.second_scale = ScaleRef::none();
  // Must come before the rotation test, because it can release held loadings and rotated() refuses
  // while loading (1, 1) is held.
  xfa_detail::near_zero_variances(h, u);
  if (xfa_detail::rotated(h, r, u, rotation_applies)) {
    // The rotation's work lies in the scratch cells from 1 on, below the
    // blocks of this and the earlier structures.
    const int64_t cells = xfa_rotation_work_cells(u.k);
    if (!h.scratch_fits(cells)) return ClassOutcome::kStop;
    q7vvxfar(h.args.gamma.subspan(static_cast<std::size_t>(u.loading(1, 1)), static_cast<std::size_t>(u.p * u.k)), u.p,
             u.k, h.args.work.subspan(1, static_cast<std::size_t>(cells)), kLogUnit);
    // The loadings to fix are chosen after the rotation, from the rotated values.
    xfa_detail::choose_fixed_loadings(h, u);
  }
  // Formed only once the schedule, the boundary moves and the rotation are done with the
  // parameters, so that G, H, the traces and the entries all belong to the same values.
  form_matrices(h, u, a, b);
  entries_and_traces(h, r, u, a, b);
  if (h.args.unit == -kLogUnit) diagnostic_listing(h, u);
  if (h.args.debug) {
    q7vplt(" XFA inv", h.args.work.subspan(static_cast<std::size_t>(b), static_cast<std::size_t>(t)), h.args.unit);
    q7vplt(" XFA TRDRRI", h.args.traces.subspan(static_cast<std::size_t>(u.first), static_cast<std::size_t>(u.count())),
           h.args.unit);
  }
  return ClassOutcome::kSkipFinish;
}

}  // namespace ostrel
