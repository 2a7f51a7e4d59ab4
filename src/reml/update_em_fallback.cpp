// The EM route of the parameter update for a US matrix: q7vemu in the EM
// option's mode, or the update's own single EM step from the scores.
#include <algorithm>

#include "reml/update_em.h"
#include "reml/update_em_steps.h"
#include "reml/update_kernels.h"
#include "reml/update_steps.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using update_detail::kHeldAtZero;
using update_detail::kHeldMark;
using update_detail::Next;
using update_detail::UpdateRun;

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

constexpr int32_t kRegressions = 4;

struct Matrix {
  int32_t structure = 0;
  int32_t q = 0;
  int32_t np = 0;
  int32_t f = 0;
};

Matrix matrix_of(const StructureTable& table, int32_t s) {
  const StructureRecord rec = table.record(s);
  Matrix u;
  u.structure = s;
  u.q = rec.dimension() / std::max(rec.level_divisor(), 1);
  u.np = static_cast<int32_t>(packed_length(u.q));
  u.f = rec.first_parameter();
  return u;
}

// The partner's dimension: the record after the US matrix when a term's
// product starts with it, else the record before.
int32_t partner_levels(const UpdateRun& r, int32_t s) {
  const StructureTable& table = *r.a.structures;
  bool first_of_term = false;
  if (r.a.em_model != nullptr) {
    const EmModel& m = *r.a.em_model;
    for (int32_t t = 1; t <= m.term_count; ++t)
      first_of_term = first_of_term || (m.term_codes[t] > 20000 && m.term_codes[t] % 10000 == s);
  }
  const int32_t partner = first_of_term || s == 1 ? s + 1 : s - 1;
  return partner >= 1 && partner <= table.count() ? std::max(table.record(partner).dimension(), 1) : 1;
}

bool definite(UpdateRun& r, const Matrix& u) {
  em_detail::Packed g(cell(u.np) + 1, 0.0);
  for (int32_t k = 1; k <= u.np; ++k) g[cell(k)] = r.gamma(u.f + k - 1);
  return em_detail::invert_packed(g, u.q).regular();
}

// The single EM step from the scores into the values, regressed towards
// the entry values while not positive definite; the matrix is then held
// and the other scores corrected for its change.
void single_step(UpdateRun& r, const Matrix& u) {
  if (r.a.trace) fio::write(r.a.trace_channel, "(A)", "Single Step");
  std::vector<double> s(cell(u.np) + 1, 0.0), g0(cell(u.np) + 1, 0.0), g1(cell(u.np) + 1, 0.0);
  std::vector<double> w(cell(u.q) + 1, 0.0);
  for (int32_t k = 1; k <= u.np; ++k) {
    const int32_t pos = r.position(u.f + k - 1);
    s[cell(k)] = pos >= 1 ? r.a.scores[pos] : 0.0;
    g0[cell(k)] = r.restore[cell(u.f + k - 1)];
  }
  for (int32_t i = 1; i <= u.q; ++i) s[cell(packed_index(i, i))] *= 2.0;
  q7vemp(g1, g0, s, w, u.q);
  const double n = static_cast<double>(partner_levels(r, u.structure));
  for (int32_t k = 1; k <= u.np; ++k) r.gamma(u.f + k - 1) = g1[cell(k)] / n + g0[cell(k)];
  for (int32_t k = 1; k <= kRegressions && !definite(r, u); ++k) {
    if (log_lines_on(r)) fio::write(r.a.trace_channel, "(A)", "Regress back");
    for (int32_t p = u.f; p < u.f + u.np; ++p) r.gamma(p) = (r.gamma(p) + r.entry[cell(p)]) / 2.0;
  }
  for (int32_t p = u.f; p < u.f + u.np; ++p) r.code(p) += kHeldMark;
  for (int32_t p = u.f; p < u.f + u.np; ++p) {
    const int32_t pi = r.position(p);
    if (pi < 1) continue;
    const double h = r.gamma(p) - r.restore[cell(p)];
    for (int32_t j = 1; j <= r.a.na; ++j)
      if (j != pi && r.code(r.parameter(j)) < 10) r.a.scores[j] -= r.kept_at(j, pi) * h;
  }
  r.a.change_status += u.np;
  for (int32_t p = u.f; p < u.f + u.np; ++p) r.restore[cell(p)] = r.gamma(p);
}

// q7vemu on the run's copies, restricted to the matrix; the number of
// updates it made.
int32_t call_q7vemu(UpdateRun& r, const Matrix& u, int32_t counter) {
  EmArgs e;
  e.mode = r.a.em_option % 10;
  e.update_counter = counter;
  e.restriction = u.f;
  e.r_first = true;
  e.structures = r.a.structures;
  e.model = r.a.em_model;
  e.constraint = r.a.parameters.constraint;
  e.na = r.a.na;
  e.position_of = r.a.position_of;
  e.parameter_at = r.a.parameter_at;
  e.ai = r.kept;
  e.scores = r.a.scores;
  e.new_values = r.restore;
  e.current_values = r.entry;
  e.change_status = r.a.change_status;
  e.trace = r.a.trace;
  e.trace_channel = r.a.trace_channel;
  q7vemu(e);
  r.a.change_status = e.change_status;
  // The values follow the restore copy, whether or not a new pass starts
  // from it.
  for (int32_t p = u.f; p < u.f + u.np; ++p) r.gamma(p) = r.restore[cell(p)];
  return e.update_counter;
}

}  // namespace

Next em_fallback(UpdateRun& r, int32_t structure, EmOccasion occasion) {
  if (r.a.structures == nullptr) return Next::kFinalise;
  const Matrix u = matrix_of(*r.a.structures, structure);
  const int32_t m = r.a.em_option % 10;
  // Without the model's terms and inverse the single step is the only EM
  // update there is.
  if (r.a.em_model == nullptr || (occasion == EmOccasion::kStructureLoop && m < 1 && r.a.iteration < 3)) {
    single_step(r, u);
    return Next::kFinalise;
  }
  if (occasion == EmOccasion::kHeld) {
    call_q7vemu(r, u, -1);
    return Next::kFinalise;
  }
  for (int32_t p = u.f; p < u.f + u.np; ++p)
    if (r.code(p) == kHeldAtZero) r.code(p) = kHeldMark + 1;
  if (r.a.trace) fio::write(r.a.trace_channel, "(A)", "CALLING EMU-B");
  const int32_t updates = call_q7vemu(r, u, 0);
  return updates >= 1 && r.a.em_option <= 10 ? Next::kNewPass : Next::kFinalise;
}

}  // namespace ostrel
