// q7vemu: the single EM step of the US matrices of the residual sections
// and of the random terms, the inner iterations of a term with an
// identity partner (update_em_inner.cpp), and the correction of the other
// scores for the change (adjscr).
#include <cmath>

#include "reml/update_em_steps.h"
#include "reml/update_kernels.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel::em_detail {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

constexpr int32_t kTermWithProduct = 20000;

bool in_matrix(int32_t p, const EmMatrix& u) { return p >= u.f && p < u.f + u.np; }

// G1 = G0 + G0 (2S) G0 / n into the new values, S from the scores of the
// matrix's positions (the score of an off-diagonal parameter covers both
// of its elements, hence the doubled diagonal).
void single_step(EmArgs& a, const EmMatrix& u) {
  Packed s(cell(u.np) + 1, 0.0);
  for (int32_t k = 0; k < u.np; ++k) {
    const int32_t pos = a.position_of[cell(u.f + k)];
    s[k + 1] = pos >= 1 ? a.scores[pos] : 0.0;
  }
  for (int32_t i = 1; i <= u.q; ++i) s[packed_index(i, i)] *= 2.0;
  const Packed g0 = take_values(a.current_values, u);
  Packed g1(cell(u.np) + 1, 0.0);
  std::vector<double> w(cell(u.q) + 1, 0.0);
  q7vemp(g1, g0, s, w, u.q);
  const double n = static_cast<double>(u.n);
  for (int32_t k = 1; k <= u.np; ++k) g1[cell(k)] = g0[cell(k)] + g1[cell(k)] / n;
  put_values(a.new_values, u, g1);
  ++a.update_counter;
}

// The R sections: an identity record followed by a US record.  True when
// the routine ends (restricted to a matrix that was updated).
bool residual_sections(EmArgs& a, int32_t p0) {
  const StructureTable& table = *a.structures;
  const std::span<const int32_t> sections = a.model->r_structures;
  for (std::size_t k = 1; k < sections.size(); ++k) {
    const int32_t s = sections[k];
    if (s < 1 || s + 1 > table.count()) continue;
    const StructureRecord first = table.record(s);
    const StructureRecord second = table.record(s + 1);
    if (first.form_class() != form_class::kIdentity || second.form_class() != form_class::kUs) continue;
    EmMatrix u;
    u.n = first.dimension();
    u.q = second.dimension();
    u.np = second.parameter_count();
    u.f = second.first_parameter();
    if (p0 >= 1 && !in_matrix(p0, u)) continue;
    single_step(a, u);
    if (a.trace) {
      fio::write(a.trace_channel, "(10X,A)", "Single step EM update of R structure done;");
      fio::write(a.trace_channel, "(10X,A)", "Iterated (PX)EM is not available for R structures");
    }
    adjscr(a, u, kMarkNormal);
    if (p0 >= 1) return true;
  }
  return false;
}

// The US record of a term's first two records and its partner; false when
// neither is a US matrix.
bool term_matrix(const StructureTable& table, int32_t s, EmMatrix& u, int32_t& us, int32_t& partner) {
  if (s < 1 || s + 1 > table.count()) return false;
  if (table.record(s).form_class() == form_class::kUs) {
    us = s;
    partner = s + 1;
  } else if (table.record(s + 1).form_class() == form_class::kUs) {
    us = s + 1;
    partner = s;
  } else {
    return false;
  }
  const StructureRecord rec = table.record(us);
  u.q = rec.dimension() / std::max(rec.level_divisor(), 1);
  u.np = rec.parameter_count();
  u.f = rec.first_parameter();
  u.n = table.record(partner).dimension();
  u.us_first = us == s;
  return true;
}

}  // namespace

Inversion invert_packed(Packed& m, int32_t q) {
  const int64_t np = packed_length(q);
  std::vector<double> area(cell(np + 2 * int64_t{q}) + 1, 0.0);
  std::vector<int32_t> list(cell(q) + 1, 0);
  for (int64_t k = 1; k <= np; ++k) area[cell(k - 1)] = m[k];
  Inversion r;
  q7vsmige(area.data(), 0, np, r.logdet, list.data(), r.singular, q, r.negative);
  for (int64_t k = 1; k <= np; ++k) m[k] = area[cell(k - 1)];
  return r;
}

Packed take_values(Span1<const double> by_parameter, const EmMatrix& u) {
  Packed g(cell(u.np) + 1, 0.0);
  for (int32_t k = 1; k <= u.np; ++k) g[cell(k)] = by_parameter[u.f + k - 1];
  return g;
}

bool put_values(Span1<double> by_parameter, const EmMatrix& u, const Packed& g) {
  for (int32_t k = 1; k <= u.np; ++k)
    if (!std::isfinite(g[cell(k)])) return false;
  for (int32_t k = 1; k <= u.np; ++k) by_parameter[u.f + k - 1] = g[cell(k)];
  return true;
}

void adjscr(EmArgs& a, const EmMatrix& u, int32_t mark) {
  int32_t held = 0;
  for (int32_t p = u.f; p < u.f + u.np; ++p)
    if (a.constraint[p] >= 51) ++held;
  a.change_status += u.np - held;
  for (int32_t p = u.f; p < u.f + u.np; ++p) a.constraint[p] += mark - 1;
  for (int32_t j = u.f; j < u.f + u.np; ++j) {
    const int32_t pj = a.position_of[cell(j)];
    if (pj < 1) continue;
    const double change = a.new_values[j] - a.current_values[j];
    for (int32_t i = 1; i <= a.na; ++i) {
      if (i == pj || a.constraint[a.parameter_at[cell(i)]] >= 10) continue;
      a.scores[i] -= a.ai[packed_index(std::max(i, pj), std::min(i, pj))] * change;
    }
  }
}

}  // namespace ostrel::em_detail

namespace ostrel {

using namespace em_detail;

void q7vemu(EmArgs& a) {
  if (a.structures == nullptr || a.model == nullptr) return;
  const int32_t m = a.mode == 0 ? 5 : a.mode;
  const int32_t p0 = (m == 3 || m == 4) ? 0 : a.restriction;
  if (a.r_first && residual_sections(a, p0)) return;
  const EmModel& model = *a.model;
  int32_t e = 1;
  for (int32_t t = 1; t <= model.term_count; e += model.term_sizes[t], ++t) {
    const int32_t code = model.term_codes[t];
    EmMatrix u;
    int32_t us = 0, partner = 0;
    if (code < kTermWithProduct || !term_matrix(*a.structures, code % 10000, u, us, partner)) continue;
    if (p0 >= 1 && !in_matrix(p0, u)) continue;
    u.first_equation = e;
    single_step(a, u);
    if (m == 5) {
      adjscr(a, u, kMarkNormal);
      if (p0 >= 1) return;
      continue;
    }
    if (a.structures->record(partner).form_class() == form_class::kIdentity && model.inverse) {
      adjscr(a, u, inner_iterations(a, u, m));
      return;
    }
    adjscr(a, u, kMarkNormal);
  }
}

}  // namespace ostrel
