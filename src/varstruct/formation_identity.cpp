// IDEN, the special-matrix structures and DIAG.
#include "varstruct/formation_identity.h"

#include <algorithm>
#include <cmath>

#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr int64_t kIdentityRoom = 4;  // positions the identity classes need below the mark

// The scales of the structure's objects go with every entry it writes.
void scale_entry(ResultEntry& e, const FormationHost& h) {
  e.first.scale = h.first_scale;
  e.second.scale = h.second_scale;
}

// Rank of gamma G for the structure on special-matrix entry e: its order
// less the singular pivots the entry allows, at most n.
int32_t special_rank(const FormationHost& h, int32_t e) {
  const SpecialMatrixEntry entry = h.args.specials.entry(e);
  return std::min(h.order, entry.order() - entry.fifth_word());
}

}  // namespace

int32_t q7vva0(ResultEntry& entry, std::span<double> work, int64_t& free_mark, double x, double y) {
  const int64_t f = free_mark;
  if (f - 2 <= 0 || f >= static_cast<int64_t>(work.size())) return formation_error::kWorkspace;
  work[static_cast<std::size_t>(f)] = x;
  work[static_cast<std::size_t>(f - 1)] = y;
  entry = ResultEntry{{storage_code::kIdentityMultiple, ScaleRef::none(), f, 0},
                      {storage_code::kIdentityMultiple, ScaleRef::none(), f - 1, 0}};
  free_mark = f - 2;
  return 0;
}

ClassOutcome form_identity(FormationHost& h, StructureRecord r) {
  FormationArgs& a = h.args;
  const int32_t cls = std::min(r.form_class(), form_class::kIdentity);
  const int32_t f = r.first_parameter();
  const int32_t c = r.model_parameter_count();
  if (c > 1) return h.cannot_form(cls);
  const bool special = cls < form_class::kIdentity;
  const int32_t e = -cls;
  if (special && e > a.specials.count()) return h.cannot_form(cls);
  const bool has_parameter = f > 0 && c == 1;
  const double g = has_parameter ? h.gamma(f) : 1.0;
  if (g == 0.0) return h.cannot_form(cls);
  if (a.free_mark <= kIdentityRoom) {
    a.error = formation_error::kWorkspace;
    return ClassOutcome::kStop;
  }
  int32_t status = q7vva0(h.entry(), a.work, a.free_mark, g, 1.0 / g);
  scale_entry(h.entry(), h);
  // R = gamma I has rank n; gamma G the rank of G.
  const int32_t rank = special ? special_rank(h, e) : h.order;
  if (has_parameter && status == 0) {
    status = q7vva0(h.parameter_entry(f), a.work, a.free_mark, 1.0, 1.0 / (g * g));
    scale_entry(h.parameter_entry(f), h);
    h.type(f) = h.variance_type;
    h.trace(f) = rank / g;
  }
  if (status != 0) {
    a.error = status;
    return ClassOutcome::kStop;
  }
  h.logdet() = rank * std::log(std::fabs(g));
  if (special) h.logdet() += a.special_logdets[static_cast<std::size_t>(e)];
  return ClassOutcome::kFinish;
}

ClassOutcome form_diag(FormationHost& h, StructureRecord r) {
  const int32_t n = h.order;
  const int32_t f = r.first_parameter();
  if (r.model_parameter_count() != n) return h.cannot_form(form_class::kDiag);
  const bool passed_on = r.level_divisor() == 2;
  if (!passed_on) {
    for (int32_t j = 0; j < n; ++j) {
      if (h.gamma(f + j) == 0.0) return h.cannot_form(form_class::kDiag);
    }
  }
  // Reciprocals at p .. p + n - 1, variances at p + n .. p + 2n - 1.
  const int64_t p = h.take(2 * static_cast<int64_t>(n));
  if (p == 0) return ClassOutcome::kStop;
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t k = f + j - 1;
    stlbri(h, k, {storage_code::kDiagonalUnitBase + j, h.first_scale, 0, 0},
           {storage_code::kDiagonalUnitBase + j, h.second_scale, p, 0});
    if (passed_on) {
      // The matrix itself goes in the place of the inverse; a variance
      // constrained to zero is fixed at zero.
      if (h.constraint(k) == constraint_code::kZero) {
        h.constraint(k) = constraint_code::kFixed;
        h.gamma(k) = 0.0;
      }
      h.x(p + j - 1) = h.gamma(k);
      continue;
    }
    const double g = h.gamma(k);
    h.logdet() += std::log(std::fabs(g));
    h.trace(k) = 1.0 / g;
    h.x(p + n + j - 1) = g;
    h.x(p + j - 1) = 1.0 / g;
  }
  h.entry() =
      ResultEntry{{storage_code::kDiagonal, h.first_scale, p + n, 0}, {storage_code::kDiagonal, h.second_scale, p, 0}};
  return ClassOutcome::kFinish;
}

}  // namespace ostrel
