// CHOL and ANTE structures: the first iteration's band and starting
// factors, the matrix and its inverse from the factor pair, the four
// blocks below the mark, the factor-element entries and the traces.
#include "varstruct/formation_chol.h"

#include <cmath>

#include "shared/debugprint.h"
#include "shared/linalg/ldl_kernels.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "varstruct/formation_us_layout.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

// Factor elements carry the type code u.
constexpr int32_t kFactorElementType = type_code::kMatern;
// A CHOL pivot below this fixes its column.
const double kSmallPivot = sp(1e-6f);
// A free CHOL factor element that is exactly 0 starts here.
const double kZeroElementStart = sp(1e-4f);
// An ANTE diagonal above this is fixed on the first iteration ...
constexpr double kFixedAnteDiagonal = 1e6;
// ... and held at this on later ones.
constexpr double kHeldAnteDiagonal = 1e5;

// The four blocks of T values below the mark, from the lowest up.
struct FactorBlocks {
  int64_t fourth = 0, third = 0, second = 0, first = 0;
};

bool take_blocks(FormationHost& h, const UsLayout& u, FactorBlocks& b) {
  const int64_t p = h.take(4 * u.count);
  if (p == 0) return false;
  b = {p, p + u.count, p + 2 * u.count, p + 3 * u.count};
  return true;
}

// Copies the T scratch values 1 .. T to the block at p.
void copy_scratch(FormationHost& h, const UsLayout& u, int64_t p) {
  for (int64_t k = 1; k <= u.count; ++k) h.x(p + k - 1) = h.x(k);
}

void copy_parameters_to_scratch(FormationHost& h, const UsLayout& u) {
  for (int64_t k = 1; k <= u.count; ++k) h.x(k) = h.gamma(u.parameter(k));
}

std::span<double> from(FormationHost& h, int64_t p) { return h.args.work.subspan(static_cast<std::size_t>(p - 1)); }

void list(FormationHost& h, std::string_view label, int64_t p, const UsLayout& u) {
  if (h.args.debug)
    q7vplt(label, h.args.work.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(u.count)), h.args.unit);
}

// The entries of the factor elements (base 6000 or 7000): the row of
// element (i, j) is -i on the diagonal and i below it; fixed elements
// have no values.
void store_element_entries(FormationHost& h, const UsLayout& u, int64_t base, int64_t first_position,
                           int64_t second_position) {
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const int64_t k = packed_index(i, j);
      const int32_t q = u.parameter(k);
      if (h.constraint(q) == constraint_code::kFixed) {
        stlbri(h, q, {base + 1, h.first_scale, 0, 0}, {base + 1, h.second_scale, 0, 0});
        continue;
      }
      const int64_t row = i == j ? -i : i;
      stlbri(h, q, {base + k, ScaleRef::none(), first_position, row},
             {base + k, ScaleRef::none(), -second_position, row});
    }
  }
}

// CHOL, first iteration: the band, the factors of a starting covariance
// matrix, fixed and zero elements.  False when the error word was set.
bool chol_first_iteration(FormationHost& h, StructureRecord r, const UsLayout& u, int32_t* ints) {
  const int32_t t = r.sub_kind();
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const int32_t q = u.parameter(i, j);
      const bool outside = t > 0 ? j <= i - t : (j < i && j >= -t);
      if (outside) h.constraint(q) = constraint_code::kZero;
      h.type(q) = kFactorElementType;
      h.x(packed_index(i, j)) = h.gamma(q);
    }
    int32_t& diagonal = h.constraint(u.parameter(i, i));
    if (diagonal == constraint_code::kUnbounded) diagonal = h.constraint(u.first);
  }
  if (r.factor_flag() == 0) {
    list(h, " GV init", 1, u);
    int32_t mode = kVsmiFactors, n = u.n, negative = 0;
    q7vsmi(&h.args.work[1], 0, u.work_offset(), h.logdet(), ints, ints + u.n, mode, n, negative);
    if (negative != 0 && h.constraint(u.first) == constraint_code::kPositive) {
      h.args.error = formation_error::kChol;
      return false;
    }
  }
  list(h, " GV LD", 1, u);
  for (int64_t k = 1; k <= u.count; ++k) {
    int32_t& code = h.constraint(u.parameter(k));
    if (code == constraint_code::kZero) {
      h.x(k) = 0.0;
      code = constraint_code::kFixed;
    } else if (h.x(k) == 0.0) {
      h.x(k) = kZeroElementStart;
    }
  }
  return true;
}

// CHOL, every iteration: a pivot below 1e-6 fixes itself and its column of
// L at 0; a fixed or singular pivot fixes its column where it stands.
void chol_column_rule(FormationHost& h, const UsLayout& u) {
  for (int32_t i = 1; i <= u.n; ++i) {
    int32_t& diagonal = h.constraint(u.parameter(i, i));
    const bool small = std::fabs(h.x(packed_index(i, i))) < kSmallPivot;
    if (!small && diagonal != constraint_code::kFixed && diagonal <= constraint_code::kConstrained) continue;
    if (small && diagonal < constraint_code::kFixed) diagonal = constraint_code::kFixed;
    for (int32_t row = i + 1; row <= u.n; ++row) {
      h.constraint(u.parameter(row, i)) = constraint_code::kFixed;
      if (small) h.x(packed_index(row, i)) = 0.0;
    }
  }
}

// CHOL with level divisor 2: V itself takes the place of the inverse.
ClassOutcome chol_pass_on(FormationHost& h, const UsLayout& u, const FactorBlocks& b) {
  h.entry() = ResultEntry{{storage_code::kIdentityMultiple, h.first_scale, b.second, 0},
                          {storage_code::kPacked, h.first_scale, b.first, 0}};
  list(h, " GV LD", b.second, u);
  store_element_entries(h, u, storage_code::kCholBase, b.second, b.fourth);
  return ClassOutcome::kSkipFinish;
}

// ANTE, first iteration: the band, the factors of the inverse of a
// starting covariance matrix, large diagonals fixed.  False when the error
// word was set.
bool ante_first_iteration(FormationHost& h, StructureRecord r, const UsLayout& u, int32_t* ints) {
  const int32_t t = r.sub_kind();
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const int32_t q = u.parameter(i, j);
      if (j <= i - t) h.constraint(q) = constraint_code::kFixed;
      h.type(q) = kFactorElementType;
      h.x(packed_index(i, j)) = h.gamma(q);
    }
    h.constraint(u.parameter(i, i)) = h.constraint(u.first);
  }
  if (r.factor_flag() == 0) {
    list(h, " GV init", 1, u);
    int32_t mode = kVsmiFactorInverse, n = u.n, negative = 0;
    double logdet = 0.0;
    q7vsmi(&h.args.work[1], 0, u.work_offset(), logdet, ints, ints + u.n, mode, n, negative);
    if (mode + negative != 0) {
      h.args.error = formation_error::kAnte;
      return false;
    }
  }
  list(h, " ANTE UD", 1, u);
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const int64_t k = packed_index(i, j);
      const int32_t q = u.parameter(k);
      if (i == j && h.x(k) > kFixedAnteDiagonal) h.constraint(q) = constraint_code::kFixed;
      if (j <= i - t) h.x(k) = 0.0;
      h.gamma(q) = h.x(k);
    }
  }
  return true;
}

// ANTE, later iterations: a diagonal of 1e5 or more is held there.
void ante_hold_diagonals(FormationHost& h, const UsLayout& u) {
  for (int32_t i = 1; i <= u.n; ++i) {
    const int32_t q = u.parameter(i, i);
    if (h.gamma(q) >= kHeldAnteDiagonal && h.constraint(q) < constraint_code::kFixed) {
      h.constraint(q) = constraint_code::kConstrained;
      h.gamma(q) = kHeldAnteDiagonal;
    }
  }
}

}  // namespace

ClassOutcome form_chol(FormationHost& h, StructureRecord r) {
  const UsLayout u(h.order, r.first_parameter());
  if (r.model_parameter_count() != u.count) return h.cannot_form(form_class::kChol);
  int32_t* ints = us_integer_scratch(h, u);
  if (ints == nullptr) return ClassOutcome::kStop;
  if (h.args.iteration <= 1) {
    if (!chol_first_iteration(h, r, u, ints)) return ClassOutcome::kStop;
  } else {
    copy_parameters_to_scratch(h, u);
  }
  chol_column_rule(h, u);
  for (int64_t k = 1; k <= u.count; ++k) h.gamma(u.parameter(k)) = h.x(k);
  FactorBlocks b;
  if (!take_blocks(h, u, b)) return ClassOutcome::kStop;
  copy_scratch(h, u, b.first);
  copy_scratch(h, u, b.second);
  q7vldl(from(h, b.first), u.n);
  list(h, " GV LDL", b.first, u);
  if (r.level_divisor() == 2) return chol_pass_on(h, u, b);
  q7vldi(h.args.work, h.logdet(), u.n);
  copy_scratch(h, u, b.fourth);
  list(h, " GV UD", b.fourth, u);
  q7vudu(h.args.work, u.n);
  list(h, " GV LDL inv", 1, u);
  copy_scratch(h, u, b.third);
  h.entry() = ResultEntry{{storage_code::kPacked, h.first_scale, b.first, 0},
                          {storage_code::kPacked, h.second_scale, b.third, 0}};
  store_element_entries(h, u, storage_code::kCholBase, b.second, b.fourth);
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) h.trace(u.parameter(i, j)) = i == j ? h.x(b.fourth + packed_index(i, i) - 1) : 0.0;
  }
  return ClassOutcome::kFinish;
}

ClassOutcome form_ante(FormationHost& h, StructureRecord r) {
  const UsLayout u(h.order, r.first_parameter());
  if (r.model_parameter_count() != u.count) return h.cannot_form(form_class::kAnte);
  int32_t* ints = us_integer_scratch(h, u);
  if (ints == nullptr) return ClassOutcome::kStop;
  if (h.args.iteration <= 1) {
    if (!ante_first_iteration(h, r, u, ints)) return ClassOutcome::kStop;
  } else {
    ante_hold_diagonals(h, u);
  }
  FactorBlocks b;
  if (!take_blocks(h, u, b)) return ClassOutcome::kStop;
  for (int64_t k = 1; k <= u.count; ++k) h.x(b.fourth + k - 1) = h.x(k) = h.gamma(u.parameter(k));
  // The factors of V = U^-1 E^-1 U^-T are (1/e, U^-1); log det V = -sum log e.
  double log_e = 0.0;
  q7vldi(h.args.work, log_e, u.n);
  h.logdet() = -log_e;
  copy_scratch(h, u, b.second);
  // V^-1 = U' E U from the parameters, then V by inversion.
  for (int64_t k = 1; k <= u.count; ++k) h.x(k) = h.x(b.fourth + k - 1);
  q7vudu(h.args.work, u.n);
  list(h, " GIV UDU", 1, u);
  copy_scratch(h, u, b.third);
  int32_t mode = kVsmiInputOrder, n = u.n, negative = 0;
  double unused = 0.0;
  q7vsmi(&h.args.work[1], 0, u.work_offset(), unused, ints, ints + u.n, mode, n, negative);
  if (mode != 0) return h.cannot_form(form_class::kAnte);
  copy_scratch(h, u, b.first);
  list(h, " GIV LDL ", b.first, u);
  h.entry() = ResultEntry{{storage_code::kPacked, h.first_scale, b.first, 0},
                          {storage_code::kPacked, h.second_scale, b.third, 0}};
  store_element_entries(h, u, storage_code::kAnteBase, b.second, b.fourth);
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j)
      h.trace(u.parameter(i, j)) = i == j ? -h.x(b.second + packed_index(i, i) - 1) : 0.0;
  }
  return ClassOutcome::kFinish;
}

}  // namespace ostrel
