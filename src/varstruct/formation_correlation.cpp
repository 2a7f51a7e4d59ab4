// CORU, CORB and CORG: the uniform correlation in closed form, the banded
// and general correlations through the packed inverse, with the shrinking
// repair of a general correlation that is not positive definite.
#include "varstruct/formation_correlation.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "shared/debugprint.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

// A uniform correlation this close to +-1 is moved to +-0.999.
const double kUniformEdge = sp(1e-4f);
const double kUniformLimit = sp(0.999f);
// A general correlation that is exactly 0 on the first iteration starts here.
const double kZeroCorrelationStart = sp(0.01f);
// Each repair of a general correlation shrinks it by this factor ...
const double kShrink = sp(0.99f);
// ... at most this many times in one formation.
constexpr int32_t kMaxRepairs = 10;

// Values p .. p + count - 1 of a 1-based vector (for the listings).
std::span<const double> run(std::span<const double> v, int64_t p, int64_t count) {
  return v.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(count));
}

ClassOutcome fail(FormationHost& h) { return h.cannot_form(form_class::kCorrelation); }

// ---- CORU ----------------------------------------------------------------

ClassOutcome form_uniform(FormationHost& h, StructureRecord r) {
  const int32_t n = h.order;
  const int32_t f = r.first_parameter();
  h.type(f) = type_code::kCorrelation;
  double& rho = h.gamma(f);
  if (std::fabs(1.0 - std::fabs(rho)) < kUniformEdge) rho = rho >= 0.0 ? kUniformLimit : -kUniformLimit;
  // K = (1 - rho) I + rho J is positive definite only while 1 + (n - 1) rho
  // is positive; beyond that its inverse and log-determinant mean nothing.
  const double spread = 1.0 + (n - 1) * rho;
  if (spread <= 0.0) return fail(h);
  const int64_t p = h.take(4 * static_cast<int64_t>(n));
  if (p == 0) return ClassOutcome::kStop;
  // K^-1 = a I + b J; K^-1 (J - I) K^-1 = -a^2 I + (a^2 + (n - 1) b (2a + n b)) J.
  const double a = 1.0 / (1.0 - rho);
  const double b = -rho / (spread * (1.0 - rho));
  const double c = (n - 1) * b * (2.0 * a + n * b);
  const int64_t sandwich = p, derivative = p + n, inverse = p + 2 * n, matrix = p + 3 * n;
  for (int64_t j = 0; j < n; ++j) {
    const bool diagonal = j == 0;
    h.x(matrix + j) = diagonal ? 1.0 : rho;
    h.x(inverse + j) = diagonal ? a + b : b;
    h.x(derivative + j) = diagonal ? 0.0 : 1.0;
    h.x(sandwich + j) = diagonal ? c : a * a + c;
  }
  h.entry() = ResultEntry{{storage_code::kToeplitz, h.first_scale, matrix, 0},
                          {storage_code::kToeplitz, h.second_scale, inverse, 0}};
  stlbri(h, f, {storage_code::kToeplitz, h.first_scale, derivative, 0},
         {storage_code::kToeplitz, h.second_scale, sandwich, 0});
  h.trace(f) = static_cast<double>(n) * (n - 1) * b;
  h.logdet() = (n - 1) * std::log(std::fabs(1.0 - rho)) + std::log(std::fabs(spread));
  if (h.args.debug) q7vplt("UC", std::span<const double>(&rho, 1), h.args.unit);
  return ClassOutcome::kFinish;
}

// ---- CORB and CORG -----------------------------------------------------

struct Layout {
  bool general = false;
  int32_t n = 0;
  int32_t first = 0;    // first correlation's parameter
  int32_t count = 0;    // correlations
  int64_t packed = 0;   // m = n(n + 1)/2
  int64_t inverse = 0;  // K^-1 packed (K before the inversion)
  int64_t kept = 0;     // CORG: K packed; CORB: first row of K

  // The correlation of element (i, j), i > j.
  int32_t parameter(int32_t i, int32_t j) const {
    return general ? first + static_cast<int32_t>(packed_index(i - 1, j)) - 1 : first + (i - j) - 1;
  }
};

struct Pivots {
  int32_t singular = 0;
  int32_t negative = 0;
};

// Constraint and type codes and the first iteration's starting moves.
void prepare_codes(FormationHost& h, const Layout& u) {
  const bool first_iteration = h.args.iteration == 1;
  for (int32_t k = u.first; k < u.first + u.count; ++k) {
    h.type(k) = type_code::kCorrelation;
    if (h.constraint(k) == constraint_code::kZero && (!u.general || first_iteration)) {
      h.constraint(k) = constraint_code::kFixed;
      h.gamma(k) = 0.0;
    }
    if (u.general && first_iteration && h.gamma(k) == 0.0 && h.constraint(k) < constraint_code::kFixed)
      h.gamma(k) = kZeroCorrelationStart;
  }
}

// K packed from the parameters at position p (and, for CORB, its first row).
void fill(FormationHost& h, const Layout& u, int64_t p) {
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j < i; ++j) h.x(p + packed_index(i, j) - 1) = h.gamma(u.parameter(i, j));
    h.x(p + packed_index(i, i) - 1) = 1.0;
  }
  if (u.general) return;
  h.x(u.kept) = 1.0;
  for (int32_t t = 1; t < u.n; ++t) h.x(u.kept + t) = h.gamma(u.first + t - 1);
}

// Inverts K in place at u.inverse (scratch below: the kernel's cells from 1,
// its two integer lists in the integer view of the real words n^2 + 1 on).
bool invert(FormationHost& h, const Layout& u, Pivots& p) {
  const int64_t n = u.n;
  if (!h.scratch_fits(n * n + n)) return false;
  const int64_t first_int = 2 * (n * n + 1) - 1;
  if (first_int + 2 * n > static_cast<int64_t>(h.args.iwork.size())) {
    h.args.error = formation_error::kWorkspace;
    return false;
  }
  int32_t* order = &h.args.iwork[static_cast<std::size_t>(first_int)];
  int32_t mode = 0;
  int32_t rank = u.n;
  int32_t negative = 0;
  q7vsmi(&h.args.work[1], u.inverse - 1, 0, h.logdet(), order, order + n, mode, rank, negative);
  p.singular = mode;
  p.negative = negative >= 0 ? negative : -negative - 1;
  return true;
}

bool acceptable(const FormationHost& h, const Layout& u, const Pivots& p) {
  if (p.singular > 0) return false;
  return p.negative == 0 || h.constraint(u.first) != constraint_code::kPositive;
}

// One repair of a general correlation: every correlation shrinks by 0.99
// and K is filled again.  False when the repairs are used up or a
// correlation exceeds 1.
bool shrink(FormationHost& h, const Layout& u, int32_t& repairs) {
  q7verror("Negative Definite CORG structure modified", 2);
  q7verror("Model may not converge to best solution", 1);
  if (++repairs > kMaxRepairs) return false;
  for (int32_t k = u.first; k < u.first + u.count; ++k) {
    h.gamma(k) *= kShrink;
    if (h.gamma(k) > 1.0) return false;
  }
  fill(h, u, u.kept);
  fill(h, u, u.inverse);
  return true;
}

// Warnings for a matrix accepted with negative pivots.
void warn_pivots(const Layout& u, const Pivots& p) {
  q7verror(" Non positive definite CORrelation structure matrix.", 2);
  char line[96];
  std::snprintf(line, sizeof line, "%4d singularities,%3d negative pivots; order %3d", p.singular, p.negative, u.n);
  std::string text(line);
  text.resize(72, ' ');
  q7verror(text, 2);
}

// The parameter entries and traces of the correlations: CORG element
// (i, j) has the unit pair of packed element (i, j), CORB band t the ones
// on the t-th off-diagonals; the trace is 2 K^-1 summed over the
// correlation's elements.
void write_entries(FormationHost& h, const Layout& u) {
  for (int32_t k = u.first; k < u.first + u.count; ++k) h.trace(k) = 0.0;
  for (int32_t i = 2; i <= u.n; ++i) {
    for (int32_t j = 1; j < i; ++j) {
      const int32_t k = u.parameter(i, j);
      h.trace(k) += 2.0 * h.x(u.inverse + packed_index(i, j) - 1);
      const int64_t code =
          u.general ? storage_code::kPackedUnitBase + packed_index(i, j) : storage_code::kBandUnitBase + (i - j);
      stlbri(h, k, {code, h.first_scale, 0, 0}, {code, h.second_scale, u.inverse, 0});
    }
  }
  if (h.args.debug) q7vplt(" CORRtr", run(h.args.traces, u.first, u.count), h.args.unit);
}

ClassOutcome form_packed(FormationHost& h, StructureRecord r, bool general) {
  Layout u;
  u.general = general;
  u.n = h.order;
  u.first = r.first_parameter();
  u.count = r.model_parameter_count();
  u.packed = packed_length(u.n);
  const int64_t p = h.take(general ? 2 * u.packed : u.packed + u.n);
  if (p == 0) return ClassOutcome::kStop;
  u.kept = p;
  u.inverse = general ? p + u.packed : p + u.n;
  prepare_codes(h, u);
  fill(h, u, u.inverse);
  if (general) {
    fill(h, u, u.kept);
    if (h.args.debug) q7vplt(" CORR", run(h.args.work, u.kept, u.packed), h.args.unit);
  }
  int32_t repairs = 0;
  Pivots pivots;
  for (;;) {
    if (!invert(h, u, pivots)) return ClassOutcome::kStop;
    if (acceptable(h, u, pivots)) break;
    if (!general || !shrink(h, u, repairs)) return fail(h);
  }
  if (h.args.debug) q7vplt(" CORRinv", run(h.args.work, u.inverse, u.packed), h.args.unit);
  if (pivots.singular + pivots.negative > 0) {
    warn_pivots(u, pivots);
    if (pivots.singular > 0 || h.constraint(u.first) == constraint_code::kPositive) return fail(h);
  }
  h.entry() = ResultEntry{{general ? storage_code::kPacked : storage_code::kToeplitz, h.first_scale, u.kept, 0},
                          {storage_code::kPacked, h.second_scale, u.inverse, 0}};
  write_entries(h, u);
  return ClassOutcome::kFinish;
}

}  // namespace

ClassOutcome form_correlation(FormationHost& h, StructureRecord r) {
  const int64_t n = h.order;
  const int64_t k = r.model_parameter_count();
  if (k == n * (n - 1) / 2) return form_packed(h, r, true);
  if (k == n - 1) return form_packed(h, r, false);
  if (k == 1) return form_uniform(h, r);
  return fail(h);
}

}  // namespace ostrel
