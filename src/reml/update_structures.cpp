// Structure-level steps of the parameter update: the positive-definiteness
// checks of unstructured (US) matrices, with the halved step and the
// pull-back towards the previous iteration, and the steps the update calls
// at fixed points.
#include <algorithm>
#include <cmath>
#include <vector>

#include "reml/update_em.h"
#include "reml/update_kernels.h"
#include "reml/update_steps.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"
#include "shared/span1.h"

namespace ostrel::update_detail {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

constexpr int32_t kHeldLoading = 11;

// The parameters of a US structure: its order (the dimension over the
// block divisor) and its n(n+1)/2 parameters from the first one.
struct UsMatrix {
  int32_t structure = 0;
  int32_t order = 0;
  int32_t first = 0;
  int32_t last = 0;
  int32_t divisor = 1;
};

UsMatrix us_matrix(const StructureTable& table, int32_t s) {
  const StructureRecord rec = table.record(s);
  UsMatrix u;
  u.structure = s;
  u.divisor = std::max(rec.level_divisor(), 1);
  u.order = rec.dimension() / u.divisor;
  u.first = rec.first_parameter();
  u.last = u.first + static_cast<int32_t>(packed_length(u.order)) - 1;
  return u;
}

bool is_us(const StructureTable& table, int32_t s) { return table.record(s).form_class() == form_class::kUs; }

// Pivot counts of the generalised inverse of the matrix's current values.
struct Definiteness {
  int32_t singular = 0;
  int32_t negative = 0;
  double product = 0.0;  // first element of the inverse times the first value
};

Definiteness definiteness(UpdateRun& r, const UsMatrix& u) {
  const int64_t np = packed_length(u.order);
  std::vector<double> area(cell(np + 2 * int64_t{u.order}) + 1, 0.0);
  std::vector<int32_t> list(cell(u.order) + 1, 0);
  for (int32_t p = u.first; p <= u.last; ++p) area[cell(p - u.first)] = r.gamma(p);
  Definiteness d;
  double logdet = 0.0;
  q7vsmige(area.data(), 0, np, logdet, list.data(), d.singular, u.order, d.negative);
  d.product = area[0] * r.gamma(u.first);
  return d;
}

bool any_code(UpdateRun& r, const UsMatrix& u, int32_t lo, int32_t hi) {
  for (int32_t p = u.first; p <= u.last; ++p)
    if (r.code(p) >= lo && r.code(p) <= hi) return true;
  return false;
}

// Every value of the matrix two thirds of the way back to the previous
// iteration's.
void pull_back(UpdateRun& r, const UsMatrix& u) {
  for (int32_t p = u.first; p <= u.last; ++p) r.gamma(p) = (2.0 * r.ref(p) + r.gamma(p)) / 3.0;
}

bool em_forced(const UpdateRun& r) { return r.a.iteration <= r.a.em_option / 10; }

// Whether the packed matrix of the US parameters, taken from `values`
// (by parameter number), is positive definite.
bool positive_definite(const UsMatrix& u, const std::vector<double>& values) {
  const int64_t np = packed_length(u.order);
  std::vector<double> area(cell(np + 2 * int64_t{u.order}) + 1, 0.0);
  std::vector<int32_t> list(cell(u.order) + 1, 0);
  for (int32_t p = u.first; p <= u.last; ++p) area[cell(p - u.first)] = values[cell(p)];
  int32_t singular = 0, negative = 0;
  double logdet = 0.0;
  q7vsmige(area.data(), 0, np, logdet, list.data(), singular, u.order, negative);
  return singular == 0 && negative == 0;
}

// A US matrix of unbounded parameters some of which the rules held: the
// steps of the others, solved given the held values, can leave the
// parameter space (a covariance far beyond the shrunken variances), where
// V is no longer positive definite and the next iteration has no
// log-likelihood.  When the values the iteration used were positive
// definite, the matrix is pulled two thirds of the way back to them until
// it is positive definite again, and every parameter of it is held for the
// rest of the update.
bool pull_back_until_definite(UpdateRun& r, const UsMatrix& u) {
  constexpr int32_t kMaxPullBacks = 10;
  if (!positive_definite(u, r.entry)) return false;
  std::vector<double> now(cell(u.last) + 1, 0.0);
  const auto current = [&] {
    for (int32_t p = u.first; p <= u.last; ++p) now[cell(p)] = r.gamma(p);
    return positive_definite(u, now);
  };
  if (current()) return false;
  for (int32_t pass = 1; pass <= kMaxPullBacks && !current(); ++pass)
    for (int32_t p = u.first; p <= u.last; ++p) r.gamma(p) = (2.0 * r.entry[cell(p)] + r.gamma(p)) / 3.0;
  for (int32_t p = u.first; p <= u.last; ++p)
    if (r.code(p) < 10) r.code(p) += kHeldMark;
  if (r.a.trace) fio::write(r.a.trace_channel, "(A,I6)", " US pulled back to positive definite", u.first);
  return true;
}

void keep_unbounded_matrix_definite(UpdateRun& r, const UsMatrix& u) { pull_back_until_definite(r, u); }

// The EM update of a US matrix that left the parameter space.  When no EM
// update is made the Newton values would stay outside the space, where
// the next iteration has no log-likelihood: the matrix is pulled back
// towards the values the iteration used until it is positive definite.
Next em_update(UpdateRun& r, const UsMatrix& u, EmOccasion occasion) {
  const Next next = em_fallback(r, u.structure, occasion);
  if (next == Next::kNewPass) return next;
  pull_back_until_definite(r, u);
  return Next::kFinalise;
}

// A held parameter's US matrix after a first pass with changed steps.
// kNewPass when the step factor was halved.
Next check_held_matrix(UpdateRun& r, const UsMatrix& u) {
  for (int32_t p = u.first; p <= u.last; ++p) {
    const int32_t c = r.code(p);
    if (c != constraint_code::kPositive && c < 10) {
      q7verror("No EM update of constrained US structure", 1);
      return Next::kFinalise;
    }
  }
  const Definiteness d = definiteness(r, u);
  if (r.a.trace)
    fio::write(r.a.trace_channel, "(A,6I6,2G14.6)", " Check ", 0, r.a.iteration, u.first, d.singular, d.negative,
               u.order, r.gamma(u.first), d.product);
  const bool accepted = (d.singular == 0 && d.negative == 0 && (r.a.em_option == 0 || d.product < 1000.0)) ||
                        (d.negative == 0 && u.divisor == 2);
  if (accepted) return Next::kFinalise;
  if (r.a.step_factor > sp(0.8f)) {
    r.a.step_factor /= 2.0;
    return Next::kNewPass;
  }
  bool restricted = false;
  for (int32_t p = u.first; p <= u.last; ++p) restricted = restricted || r.code(p) % 10 > 3;
  if (restricted) {
    pull_back(r, u);
    for (int32_t p = u.first; p <= u.last; ++p)
      if (r.code(p) < 10) r.code(p) += kHeldMark;
    return Next::kFinalise;
  }
  if (r.a.trace) fio::write(r.a.trace_channel, "(A)", "Calling EMU-A");
  ++r.a.em_counter;
  return em_update(r, u, EmOccasion::kHeld);
}

bool qualifies_as_held(const UpdateRun& r, int32_t c) {
  return (c >= kHeldMark + 1 && c <= kHeldMark + 3) || c == kHeldAtZero || (r.a.em_option > 0 && em_forced(r));
}

// One US matrix in the structure loop.  kFinaliseNow after a pull-back.
Next check_matrix(UpdateRun& r, const UsMatrix& u) {
  const int32_t c = r.code(u.first);
  if (c > kEmMark || c % 10 != constraint_code::kPositive || u.order < 2) return Next::kFinalise;
  if (em_forced(r)) return em_update(r, u, EmOccasion::kStructureLoop);
  if (any_code(r, u, constraint_code::kFixed, constraint_code::kConstrained)) return Next::kFinalise;
  const Definiteness d = definiteness(r, u);
  if ((d.singular == 0 && d.negative == 0) || (d.negative == 0 && u.divisor == 2)) return Next::kFinalise;
  if (r.a.trace) fio::write_free(r.a.trace_channel, d.singular, d.negative, " negative roots", u.first);
  ++r.a.em_counter;
  if (any_code(r, u, constraint_code::kFixed, constraint_code::kBoundary)) {
    pull_back(r, u);
    if (r.a.trace) fio::write(r.a.trace_channel, "(A)", " US regressed back");
    return Next::kFinaliseNow;
  }
  return em_update(r, u, EmOccasion::kStructureLoop);
}

// XFAIF = (IF% + 100) x 0.01 in single precision.
double inflation_from_percent(int32_t percent) {
  return static_cast<double>(static_cast<float>(percent + 100) * 0.01f);
}

// The loadings of an XFA structure moved by more than their size in the
// pass (largest relative change above 1, or the first factor's steps
// summing to more than its loadings): their pivots are inflated further
// and, in a first pass, the pass is solved again.  The first factor's
// loadings follow the p specific variances; the test is made once per
// factor, each raise counting as a change.
void reinflate_loadings(UpdateRun& r, StructureRecord rec) {
  const int32_t k = rec.sub_kind();
  const int32_t traits = rec.dimension() - k;
  const int32_t start = r.position(rec.first_parameter() + traits);
  if (k < 1 || traits < 1 || start < 1 || start + traits - 1 > r.a.na) return;
  double steps = 0.0, values = 0.0;
  for (int32_t pos = start; pos < start + traits; ++pos) {
    steps += std::fabs(r.delta[cell(pos)]);
    values += std::fabs(r.restore[cell(r.parameter(pos))]);
  }
  int32_t& percent = r.a.words.inflation_percent;
  for (int32_t f = 1; f <= k; ++f) {
    if (!(r.maxrel > 1.0 || steps > values) || r.inflation > r.inflation_limit) continue;
    percent = percent > 0 ? static_cast<int32_t>(100.1 * (r.inflation - 1.0) + 10.0) : 15;
    r.inflation = inflation_from_percent(percent);
    trace_inflation_raised(r);
    ++r.a.change_status;
    ++r.reinflations;
  }
}

// Iteration 1: 1/2 s'As of the scores over the matrix's positions.
void record_score_quadratic(UpdateRun& r, const UsMatrix& u) {
  Span1<double> values = r.a.structure_values;
  if (cell(u.structure) >= values.size()) return;
  const int32_t k = r.position(u.first);
  const int32_t m = r.position(u.last);
  if (k < 1 || m < k) return;
  q7vsct(values[u.structure], r.a.scores, r.kept, k, m);
}

}  // namespace

Next check_held_unstructured(UpdateRun& r) {
  const StructureTable* table = r.a.structures;
  if (table == nullptr) return Next::kFinalise;
  std::vector<char> checked(cell(table->count()) + 1, 0);
  for (int32_t k = 1; k <= r.a.na; ++k) {
    const int32_t p = r.parameter(k);
    if (!qualifies_as_held(r, r.code(p))) continue;
    for (int32_t s = 1; s <= table->count(); ++s) {
      if (checked[cell(s)] || !is_us(*table, s)) continue;
      const UsMatrix u = us_matrix(*table, s);
      if (p < u.first || p > u.last) continue;
      if (r.code(u.first) % 10 == constraint_code::kUnbounded && u.divisor == 1) {
        checked[cell(s)] = 1;
        keep_unbounded_matrix_definite(r, u);
        continue;
      }
      if (r.code(u.first) % 10 != constraint_code::kPositive) continue;
      checked[cell(s)] = 1;
      if (check_held_matrix(r, u) == Next::kNewPass) return Next::kNewPass;
    }
  }
  return Next::kFinalise;
}

Next structure_loop(UpdateRun& r) {
  r.a.change_status = 0;
  r.reinflations = 0;
  std::fill(r.a.structure_values.begin(), r.a.structure_values.end(), 0.0);
  const StructureTable* table = r.a.structures;
  const int32_t count = table == nullptr ? 0 : table->count();
  for (int32_t s = 1; s <= count; ++s) {
    if (table->record(s).form_class() == form_class::kXfa) {
      if (r.inflation > 1.0) reinflate_loadings(r, table->record(s));
      continue;
    }
    if (!is_us(*table, s)) continue;
    const UsMatrix u = us_matrix(*table, s);
    if (r.a.iteration == 1) record_score_quadratic(r, u);
    if (r.a.trace) {
      const StructureRecord rec = table->record(s);
      fio::write(r.a.trace_channel, "(A,6I6,G14.6)", "Check ", s, rec.all().first(4), r.code(u.first),
                 r.gamma(u.first));
    }
    const Next next = check_matrix(r, u);
    if (next != Next::kFinalise) return next;
  }
  return r.first_pass && r.a.change_status > 0 ? Next::kNewPass : Next::kFinalise;
}

void limit_loading_step(UpdateRun& r) {
  int32_t& percent = r.a.words.inflation_percent;
  if (r.a.iteration == 1 && r.maxrel > 5.0 * r.pass_step) {
    percent = std::max(percent + 10, 40);
    r.inflation = inflation_from_percent(percent);
    r.a.step_factor = sp(0.3f) * r.pass_step;
  }
  limit_step_for_loadings(r);
}

void limit_step_for_loadings(UpdateRun& r) {
  if (r.maxrel <= 3.0 || r.a.words.inflation_percent <= 0) return;
  r.a.step_factor = std::min(r.a.step_factor, 0.75);
  r.inflation = std::max(r.inflation, 1.1);
}

void release_held_loadings(UpdateRun& r) {
  const int32_t hold = r.a.words.loading_hold_iteration == 0 ? 1 : r.a.words.loading_hold_iteration;
  if (r.a.iteration != hold) return;
  bool any = false;
  for (int32_t p = 1; p <= r.a.ngam; ++p) {
    if (r.code(p) != kHeldLoading) continue;
    r.code(p) = constraint_code::kPositive;
    any = true;
  }
  if (any) q7vcormsg("XFA model; all loadings now updated each iteration.", 1);
}

}  // namespace ostrel::update_detail
