// Refresh of the special log-determinants.
#include "varstruct/special_logdet.h"

#include <cmath>
#include <cstdlib>

#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/giv_logdet.h"

namespace ostrel {

namespace {

constexpr double kPairTolerance = 1e-12;  // pairs with |b - a^2| at or below it are left out

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Where one special matrix lies in the special stores.
struct SpecialPlace {
  int32_t kind = 0;       // 3, 7, 8, 9, 10 or another code
  int32_t order = 0;      // m
  int64_t slot = 0;       // supplied-value slot in the real store (0: none)
  int64_t values = 0;     // first value in the real store
  double supplied = 0.0;  // the slot's value (0 without a slot)
};

bool special_kind(int32_t kind) { return kind == 3 || kind == 7 || kind == 8 || kind == 9; }

SpecialPlace place_of(const FormationArgs& a, const SpecialMatrixEntry& entry) {
  SpecialPlace p;
  p.order = entry.order();
  p.kind = entry.kind();
  int64_t shift = 0;
  if (p.kind > 10 && special_kind(p.kind - 10)) {
    p.kind -= 10;
    shift = p.order;
  }
  if (!special_kind(p.kind)) return p;
  p.values = entry.real_position() + shift;
  p.slot = p.values - 1;
  if (p.slot >= 1 && p.slot < static_cast<int64_t>(a.special_reals.size())) p.supplied = a.special_reals[at(p.slot)];
  return p;
}

// Kind 3: m pairs (a, b) from the values on.
double pair_logdet(const FormationArgs& a, const SpecialPlace& p) {
  double sum = 0.0;
  for (int64_t i = 1; i <= p.order; ++i) {
    const double x = a.special_reals[at(p.values + 2 * i - 2)];
    const double y = a.special_reals[at(p.values + 2 * i - 1)];
    const double d = std::fabs(y - x * x);
    if (d > kPairTolerance) sum += std::log(d);
  }
  return -sum;
}

// Kind 3 with K > 1 in word 5: the band of a cumulative multinomial, m
// analysis records (rows), so m / K records of K thresholds, each record a
// K x K tri-diagonal block of R^-1 held as
// 2K values (the diagonal of threshold l at 2(l - 1), its coupling to
// l + 1 at 2l - 1).  The determinant of a block comes from the
// three-term recursion f_l = a_l f_(l-1) - c_(l-1)^2 f_(l-2), kept as
// ratios so that it does not overflow.  A block that is not positive
// definite (a record of weight 0) is left out, as a zero weight is.
double band_logdet(const FormationArgs& a, const SpecialPlace& p, int32_t k) {
  double sum = 0.0;
  for (int64_t r = 0; r < p.order / k; ++r) {
    const int64_t base = p.values + 2 * static_cast<int64_t>(k) * r;
    double block = 0.0, ratio = 0.0, previous_ratio = 1.0;  // f_l / f_(l-1)
    bool positive = true;
    for (int32_t l = 1; l <= k && positive; ++l) {
      const double diagonal = a.special_reals[at(base + 2 * (l - 1))];
      const double coupling = l > 1 ? a.special_reals[at(base + 2 * l - 3)] : 0.0;
      ratio = l > 1 ? diagonal - coupling * coupling / previous_ratio : diagonal;
      positive = ratio > 0.0;
      block += positive ? std::log(ratio) : 0.0;
      previous_ratio = ratio;
    }
    if (positive) sum += block;
  }
  return -sum;
}

// Kind 8: the m diagonal values of the inverse.
double diagonal_logdet(const FormationArgs& a, const SpecialPlace& p) {
  double sum = 0.0;
  for (int64_t i = 0; i < p.order; ++i) {
    const double d = a.special_reals[at(p.values + i)];
    if (d != 0.0) sum += std::log(std::fabs(d));
  }
  return -sum;
}

// The log-determinant of a factored matrix (kinds 7 and 9), its sign
// already reversed, and the singular pivots found.
struct Factored {
  bool ok = false;
  double logdet = 0.0;
  int32_t singular = 0;
};

// Kind 9: the packed triangle is copied above position m of the work area
// and factored there; positions 1 .. m hold the pivot vectors.
Factored factor_packed(FormationArgs& a, const SpecialPlace& p) {
  const int64_t m = p.order;
  const int64_t needed = m + packed_length(m) + 2 * m - 1;
  Factored f;
  if (needed > a.free_mark) return f;
  GivCheckArgs g;
  g.n = p.order;
  g.packed = std::span<const double>(a.special_reals).subspan(at(p.values - 1), at(packed_length(m) + 1));
  g.work = a.work.subspan(0, at(needed + 1));
  g.iwork = a.iwork.subspan(0, at(2 * m + 1));
  g.mode = 9;
  g.unit = a.unit;
  f.ok = q7vvsd(g, f.logdet, f.singular) == 0;
  f.logdet = -f.logdet;
  return f;
}

// Kind 7: stored rows.  Their row pointers start at word 4, or one later
// where a leading 0 stands before them; the integer work (row counts, row
// order, then the node store up to the mark) lies from M = F/2 - m of the
// integer view, the real work below it.
Factored factor_rows(FormationArgs& a, const SpecialMatrixEntry& entry, const SpecialPlace& p) {
  const int64_t m = p.order;
  const auto ints = std::span<const int32_t>(a.special_ints);
  int64_t w = entry.integer_position();
  if (at(w + m + 1) < ints.size() && ints[at(w + 1)] == 0 && ints[at(w + m)] > ints[at(w + m + 1)]) ++w;
  const int64_t M = a.free_mark / 2 - m;
  const int64_t top = 2 * a.free_mark;  // last integer of the free part
  Factored f;
  if (M < 3 || M + 2 * m > top || at(top) >= a.iwork.size()) return f;
  const StoredRows rows{std::span<const double>(a.special_reals).subspan(at(p.values - 1)), ints.subspan(at(w - 1)),
                        ints.subspan(at(w + m - 1))};
  const Ld7Work work{a.work.subspan(0, at((M - 1) / 2 + 1)), a.iwork.subspan(at(M - 1), at(m + 1)),
                     a.iwork.subspan(at(M + m - 1), at(m + 1)),
                     a.iwork.subspan(at(M + 2 * m - 1), at(top - M - 2 * m + 2))};
  f.ok = q7vld7(p.order, rows, work, f.logdet, f.singular, a.unit) == 0;
  f.logdet = -f.logdet;
  return f;
}

// Kinds 7 and 9: a supplied value is the log-determinant; otherwise the
// matrix is factored, and the result also goes into the slot so that the
// unchanged matrix is not factored again.  False when the work space is
// too small.
bool factored_logdet(FormationArgs& a, const SpecialMatrixEntry& entry, const SpecialPlace& p, double& stored) {
  const double v = p.supplied;
  // A slot holding the missing value (a G-inverse read from a file) has
  // no log-determinant yet: the matrix is factored.
  const bool supplied =
      v != kMissing && (p.kind == 9 ? entry.integer_position() != 0 && v != 0.0 && v != a.supplied_marker
                                    : std::fabs(v) < 5.0 * p.order && v != a.supplied_marker);
  if (supplied) {
    stored = v;
    return true;
  }
  stored = 0.0;
  const Factored f = p.kind == 9 ? factor_packed(a, p) : factor_rows(a, entry, p);
  if (!f.ok) {
    a.error = formation_error::kWorkspace;
    return false;
  }
  if (f.singular > entry.fifth_word()) q7verror("GIV matrix not positive definite: Singular pivots ", 1);
  stored = f.logdet;
  if (p.slot >= 1) a.special_reals[at(p.slot)] = stored;
  return true;
}

}  // namespace

bool refresh_special_logdets(FormationArgs& a, int32_t& last_order) {
  last_order = 0;
  const int32_t count = a.specials.count();
  if (a.iteration <= 1) {
    for (int32_t e = 1; e <= count; ++e) a.special_logdets[at(e)] = 0.0;
  }
  for (int32_t e = 1; e <= count; ++e) {
    const SpecialMatrixEntry entry = a.specials.entry(e);
    if (entry.order() <= 0 || entry.kind() == special_kind::kSubSection) continue;
    const SpecialPlace p = place_of(a, entry);
    double& stored = a.special_logdets[at(e)];
    if (p.supplied != 0.0 && p.supplied == stored) continue;  // unchanged since the last refresh
    switch (p.kind) {
      case 3: stored = entry.fifth_word() > 1 ? band_logdet(a, p, entry.fifth_word()) : pair_logdet(a, p); break;
      case 8: stored = p.supplied < 0.0 && p.supplied > -10.0 * p.order ? p.supplied : diagonal_logdet(a, p); break;
      case 7:
      case 9:
        if (!factored_logdet(a, entry, p, stored)) return false;
        break;
      default: stored = 0.0; break;
    }
    last_order = entry.order();
    if (a.debug) {
      fio::write(a.unit, "(A,6I10,ES16.8)", "LOG DET FIXED: ", e, entry.order(), entry.kind(), entry.real_position(),
                 entry.integer_position(), entry.fifth_word(), stored);
    }
  }
  return true;
}

}  // namespace ostrel
