// The pattern inverses of a US residual in a multivariate analysis with
// missing traits: each record sees V only at its present traits, so each
// pattern of present traits has its own inverse, and the log-determinant
// and traces are sums over the records.
#include <cmath>
#include <cstdint>

#include "shared/debugprint.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/formation_us.h"
#include "varstruct/formation_us_layout.h"
#include "varstruct/q7vvpd.h"
#include "varstruct/structure_tables.h"
#include "varstruct/work_check.h"

namespace ostrel {
namespace {

// The bending factor of the repair before the patterns.
const double kBendFactor = sp(0.99f);

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A first parameter constrained positive: V is bent to positive definite
// first, with the scratch at the bottom of the work area.  False, with the
// error word 6, when the scratch does not fit.
bool bend(FormationHost& h, StructureRecord r, const UsLayout& u) {
  FormationArgs& a = h.args;
  const int64_t cells = q7vvpd_work_cells(u.n);
  if (!h.scratch_fits(cells)) return false;
  int32_t status = 0;
  q7vvus(a.gamma.subspan(at(u.first - 1), at(u.count + 1)), a.work.subspan(0, at(cells + 1)), u.n, status, 0,
         kBendFactor, a.repair_count);
  if (status != 1) return true;
  if (a.repair_listing)
    fio::write_free(a.unit, a.repair_count, h.structure, r.model_parameter_count(), r.us_step_backs(),
                    " pre US (2) failed/modified");
  if (a.debug) q7vplt(" USpst", u.values(h), a.unit);
  return true;
}

// The present traits of a pattern word into the mask (1 present, 0
// absent): bit j - 1 stands for trait n - j + 1.  Returns the number of
// absent traits.
int32_t fill_mask(std::span<double> mask, int32_t n, int32_t present) {
  const auto bits = static_cast<uint32_t>(present);
  int32_t absent = 0;
  for (int32_t t = 1; t <= n; ++t) {
    const int32_t bit = n - t;
    const bool here = bit < 32 && ((bits >> bit) & 1u) != 0;
    mask[at(t)] = here ? 1.0 : 0.0;
    if (!here) ++absent;
  }
  return absent;
}

struct PatternInverse {
  double logdet = 0.0;
  int32_t singular = 0;
};

// The inverse of V with the absent traits' rows and columns zero, in
// scratch 1 .. T, in the input order (the absent rows are its singular
// rows).
PatternInverse invert_pattern(FormationHost& h, const UsLayout& u, std::span<const double> mask, int32_t* ints) {
  for (int32_t i = 1; i <= u.n; ++i)
    for (int32_t j = 1; j <= i; ++j) h.x(packed_index(i, j)) = mask[at(i)] * h.gamma(u.parameter(i, j)) * mask[at(j)];
  PatternInverse p;
  int32_t mode = kVsmiInputOrder;
  int32_t order = u.n;
  int32_t negative = 0;
  q7vsmi(&h.args.work[1], 0, u.work_offset(), p.logdet, ints, ints + u.n, mode, order, negative);
  p.singular = mode;
  if (h.args.debug) q7vplt(" USinv", h.args.work.subspan(1, at(u.count)), h.args.unit);
  return p;
}

// Adds pattern p's share to log det V and the traces: its record count,
// or with weighting its record weight (and the "!ADJUST" value where the
// pattern's block is regular).  Diagonal traces get twice their share
// here and are halved at the end.
void add_pattern(FormationHost& h, const UsLayout& u, int32_t p, const PatternInverse& inv) {
  const ResidualPatternArgs& res = h.args.residual;
  double share = 0.0;
  if (res.weighted_count > 0 && res.weighting_mode != 0) {
    share = res.record_weights[at(p)];
    if (inv.singular == 0) share += res.adjustment;
    if (inv.singular > 0 && res.adjustment != 0.0) q7verror(" You must use the !ASUV form with !ADJWTS", 3);
  } else {
    share = static_cast<double>(res.patterns[at(p)].structure_and_count % kPatternStructureFactor);
  }
  h.logdet() += share * inv.logdet;
  for (int64_t k = 1; k <= u.count; ++k) h.trace(u.parameter(k)) += 2.0 * share * h.x(k);
}

}  // namespace

ClassOutcome us_pattern_inverses(FormationHost& h, StructureRecord r) {
  FormationArgs& a = h.args;
  ResidualPatternArgs& res = a.residual;
  const UsLayout u(h.order, r.first_parameter());
  require_cells("us_pattern_inverses", "the pattern mask", res.mask.size(), u.n + 1);
  for (int64_t k = 1; k <= u.count; ++k) h.trace(u.parameter(k)) = 0.0;
  if (h.constraint(u.first) == constraint_code::kPositive && !bend(h, r, u)) return ClassOutcome::kStop;
  h.logdet() = 0.0;
  if (u.count * res.count >= a.free_mark) {
    a.error = formation_error::kWorkspace;
    return ClassOutcome::kStop;
  }
  int32_t* ints = us_integer_scratch(h, u);
  if (ints == nullptr) return ClassOutcome::kStop;
  int32_t patterns = 0;
  int64_t last = 0;
  for (int32_t p = 1; p <= res.count; ++p) {
    ResidualPattern& pattern = res.patterns[at(p)];
    if (pattern.structure_and_count / kPatternStructureFactor != h.structure) continue;
    const int64_t position = h.take(u.count);
    if (position == 0) return ClassOutcome::kStop;
    const int32_t absent = fill_mask(res.mask, u.n, pattern.present);
    const PatternInverse inv = invert_pattern(h, u, res.mask, ints);
    add_pattern(h, u, p, inv);
    // The absent traits, and only they, must be singular.
    if (inv.singular != absent) return h.cannot_form(form_class::kUs);
    for (int64_t k = 1; k <= u.count; ++k) h.x(position + k - 1) = h.x(k);
    pattern.inverse = FormedObject{storage_code::kPacked, ScaleRef::none(), position, 0};
    last = position;
    ++patterns;
  }
  for (int32_t i = 1; i <= u.n; ++i) h.trace(u.parameter(i, i)) /= 2.0;
  h.entry() = ResultEntry{{storage_code::kIdentityMultiple, h.first_scale, patterns + 1, 0},
                          {storage_code::kPacked, h.second_scale, last, 0}};
  return ClassOutcome::kFinish;
}

}  // namespace ostrel
