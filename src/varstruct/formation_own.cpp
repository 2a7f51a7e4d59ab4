// The OWN formation q7vown and the driver's case for form class 7.
#include "varstruct/formation_own.h"

#include <algorithm>
#include <cmath>

#include "shared/debugprint.h"
#include "shared/linalg/packed_products.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Where the formed objects lie: L values each, V at the top of the block
// taken below the old mark F, then V^-1, then per parameter dV/dk and
// V^-1 (dV/dk) V^-1 (positions F - (2k + 1)L + 1 and F - (2k + 2)L + 1).
struct OwnSlots {
  int64_t old_mark = 0;
  int64_t length = 0;

  int64_t matrix() const { return old_mark - length + 1; }
  int64_t inverse() const { return old_mark - 2 * length + 1; }
  int64_t derivative(int32_t k) const { return old_mark - (2 * k + 1) * length + 1; }
  int64_t sandwich(int32_t k) const { return old_mark - (2 * k + 2) * length + 1; }
};

// The scratch of layout 9 at the bottom of the work area: the matrix being
// inverted at 1..T, the inverse's work cells from T + 1, the square work
// matrix from 3T, then two integer lists of n in the integer view of the
// real words behind the square matrix.
struct OwnScratch {
  int64_t t = 0;
  int64_t n = 0;

  int64_t work_offset() const { return t; }
  int64_t square() const { return 3 * t; }
  int64_t list_word() const { return 3 * t + n * n; }
  int64_t words() const { return list_word() + n; }
};

// The 1-based span whose element [1] is real position p.
std::span<double> from(const FormationHost& h, int64_t p) { return h.args.work.subspan(at(p - 1)); }

void copy_values(FormationHost& h, int64_t to, const OwnAnswer& a, int32_t x) {
  for (int64_t i = 1; i <= a.length(); ++i) h.x(to + i - 1) = a.value(x, i);
}

void copy_block(FormationHost& h, int64_t to, int64_t from_position, int64_t count) {
  for (int64_t i = 0; i < count; ++i) h.x(to + i) = h.x(from_position + i);
}

void list(const FormationHost& h, const char* label, int64_t p, int64_t count) {
  if (h.args.debug) q7vplt(label, h.args.work.subspan(at(p), at(count)), h.args.unit);
}

// The first and the last derivative are listed.
void list_derivative(const FormationHost& h, int32_t k, int32_t q, int64_t p, int64_t count) {
  if (k % q == 0 || k % q == 1) list(h, " OWN dR", p, count);
}

void store_entries(FormationHost& h, const OwnSlots& s, int64_t code, int32_t first, int32_t q) {
  h.entry() = ResultEntry{{code, h.first_scale, s.matrix(), 0}, {code, h.second_scale, s.inverse(), 0}};
  for (int32_t k = 1; k <= q; ++k)
    stlbri(h, first + k - 1, {code, h.first_scale, s.derivative(k), 0}, {code, h.second_scale, s.sandwich(k), 0});
}

// Inverts the packed matrix at scratch 1..T in place; the integer lists
// lie in the scratch.  False when a row is singular.
bool invert_scratch(FormationHost& h, const OwnScratch& sc, double& logdet) {
  int32_t* lists = &h.args.iwork[at(2 * sc.list_word() - 1)];
  int32_t mode = kVsmiInputOrder;
  int32_t order = static_cast<int32_t>(sc.n);
  int32_t negative = 0;
  q7vsmi(&h.args.work[1], 0, sc.work_offset(), logdet, lists, lists + sc.n, mode, order, negative);
  return mode == 0;
}

// The given matrix (V, or G = V^-1 in the inverse form) goes to slot
// `given` and is inverted in the scratch into slot `inverted`; both are
// listed (" OWN" V, " OWN Ri" V^-1).  False when a row is singular.
bool invert_given(FormationHost& h, const OwnAnswer& a, const OwnScratch& sc, int64_t given, int64_t inverted,
                  double& logdet) {
  const int64_t t = a.length();
  copy_values(h, given, a, 0);
  copy_values(h, 1, a, 0);
  const bool regular = invert_scratch(h, sc, logdet);
  copy_block(h, inverted, 1, t);
  const bool inverse_form = a.inverse_form();
  list(h, " OWN", inverse_form ? inverted : given, t);
  list(h, " OWN Ri", inverse_form ? given : inverted, t);
  return regular;
}

// Layout 9, V given: V^-1 by the packed inverse, then per parameter the
// trace tr(V^-1 dV/dk) and the sandwich V^-1 (dV/dk) V^-1.
int32_t form_packed(FormationHost& h, const OwnAnswer& a, const OwnSlots& s, const OwnScratch& sc, int32_t first) {
  const int64_t t = a.length();
  double logdet = 0.0;
  if (!invert_given(h, a, sc, s.matrix(), s.inverse(), logdet)) return own_status::kSingular;
  h.logdet() = logdet;
  store_entries(h, s, storage_code::kPacked, first, a.q);
  for (int32_t k = 1; k <= a.q; ++k) {
    copy_values(h, s.derivative(k), a, k);
    list_derivative(h, k, a.q, s.derivative(k), t);
    h.trace(first + k - 1) = q7vvtr(from(h, s.inverse()), from(h, s.derivative(k)), a.n);
    q7vvaa(from(h, s.sandwich(k)), from(h, s.inverse()), from(h, s.derivative(k)), from(h, sc.square()), a.n);
  }
  return own_status::kFormed;
}

// Layout 9, G = V^-1 given with H(k) = V^-1 (dV/dk) V^-1: V by the packed
// inverse, dV/dk = V H(k) V and tr(V^-1 dV/dk) = tr(V H(k)).
int32_t form_packed_inverse(FormationHost& h, const OwnAnswer& a, const OwnSlots& s, const OwnScratch& sc,
                            int32_t first) {
  const int64_t t = a.length();
  double logdet = 0.0;
  if (!invert_given(h, a, sc, s.inverse(), s.matrix(), logdet)) return own_status::kSingular;
  h.logdet() = -logdet;
  store_entries(h, s, storage_code::kPacked, first, a.q);
  const std::span<double> w = from(h, sc.square());
  for (int32_t k = 1; k <= a.q; ++k) {
    const int32_t parameter = first + k - 1;
    copy_values(h, s.sandwich(k), a, k);
    if (h.gamma(parameter) == 0.0) h.constraint(parameter) = constraint_code::kFixed;
    q7vvab(w, from(h, s.matrix()), from(h, s.sandwich(k)), a.n);
    std::fill_n(from(h, s.derivative(k)).begin() + 1, t, 0.0);
    q7vvast(from(h, s.derivative(k)), 1.0, from(h, s.matrix()), w, a.n);
    double trace = 0.0;
    for (int64_t i = 1; i <= a.n; ++i) trace += w[at(i + (i - 1) * a.n)];
    h.trace(parameter) = trace;
    list_derivative(h, k, a.q, s.derivative(k), t);
  }
  return own_status::kFormed;
}

// Layout 8: diagonal matrices; a zero value has the reciprocal 0 and adds
// nothing to the log-determinant.
int32_t form_diagonal(FormationHost& h, const OwnAnswer& a, const OwnSlots& s, int32_t first) {
  const int32_t n = a.n;
  const bool inverse = a.inverse_form();
  const auto reciprocal = [](double v) { return v == 0.0 ? 0.0 : 1.0 / v; };
  double logdet = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    const double g = a.value(0, i);
    const double d = inverse ? reciprocal(g) : g;
    h.x(s.matrix() + i - 1) = d;
    h.x(s.inverse() + i - 1) = inverse ? g : reciprocal(g);
    if (d != 0.0) logdet += std::log(std::fabs(d));
  }
  h.logdet() = logdet;
  list(h, " OWN", s.matrix(), n);
  list(h, " OWN Ri", s.inverse(), n);
  store_entries(h, s, storage_code::kDiagonal, first, a.q);
  for (int32_t k = 1; k <= a.q; ++k) {
    double trace = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
      const double d = h.x(s.matrix() + i - 1);
      const double r = h.x(s.inverse() + i - 1);
      const double given = a.value(k, i);
      const double derivative = inverse ? given * d * d : given;
      h.x(s.derivative(k) + i - 1) = derivative;
      h.x(s.sandwich(k) + i - 1) = inverse ? given : derivative * r * r;
      trace += r * derivative;
    }
    h.trace(first + k - 1) = trace;
    list_derivative(h, k, a.q, s.derivative(k), n);
  }
  return own_status::kFormed;
}

}  // namespace

int32_t q7vown(FormationHost& h, const OwnAnswer& a, int32_t first) {
  const OwnSlots s{h.args.free_mark, a.length()};
  if (h.take((2 * static_cast<int64_t>(a.q) + 2) * s.length) == 0) return own_status::kWorkspace;
  if (a.layout == own_layout::kDiagonal) return form_diagonal(h, a, s, first);
  // The scratch at the bottom must stay below the objects just taken.
  const OwnScratch sc{s.length, a.n};
  if (!h.scratch_fits(sc.words()) || 2 * sc.words() >= static_cast<int64_t>(h.args.iwork.size())) {
    h.args.error = formation_error::kWorkspace;
    return own_status::kWorkspace;
  }
  return a.inverse_form() ? form_packed_inverse(h, a, s, sc, first) : form_packed(h, a, s, sc, first);
}

ClassOutcome form_own(FormationHost& h, StructureRecord r) {
  FormationArgs& args = h.args;
  const int32_t kind = special_kind::kOwnBase + h.structure;
  for (int32_t e = 1; e <= args.specials.count(); ++e) {
    const SpecialMatrixEntry entry = args.specials.entry(e);
    if (entry.kind() != kind || entry.order() != h.order) continue;
    const int64_t ip = entry.integer_position();
    const int64_t rp = entry.real_position();
    if (ip < 1 || rp < 1 || at(ip + 1) >= args.special_ints.size() || at(rp) >= args.special_reals.size())
      return h.cannot_form(form_class::kOwn);
    OwnAnswer answer;
    answer.layout = args.special_ints[at(ip)];
    answer.fourth = args.special_ints[at(ip + 1)];
    answer.n = h.order;
    answer.q = r.parameter_count();
    const int64_t cells = (answer.q + 1) * answer.length();
    if (at(rp - 1 + cells) >= args.special_reals.size()) return h.cannot_form(form_class::kOwn);
    answer.matrices = std::span<const double>(args.special_reals).subspan(at(rp - 1), at(cells + 1));
    const int32_t status = q7vown(h, answer, r.first_parameter());
    if (status == own_status::kWorkspace) return ClassOutcome::kStop;
    if (status != own_status::kFormed) return h.cannot_form(form_class::kOwn);
    return ClassOutcome::kFinish;
  }
  return h.cannot_form(form_class::kOwn);
}

}  // namespace ostrel
