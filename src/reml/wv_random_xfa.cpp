// The XFA preparation of a direct-product random term (a trait with a zero
// specific variance is carried by the factor part): the log-determinant
// correction, the scratch vector, the replacement of those traits through
// the structure at the other end, and the fill from the loadings.
#include <algorithm>

#include "reml/wv_random_steps.h"
#include "shared/messages.h"
#include "shared/span1.h"

namespace ostrel::wv_random_detail {

XfaShape xfa_shape(const RandomTermVariates& a, const TermProduct& t) {
  const StructureRecord x = a.formed->record(t.x_structure());
  XfaShape s;
  s.nx = x.dimension();
  s.k = x.sub_kind();
  s.p = s.nx - s.k;
  s.f = x.first_parameter();
  return s;
}

namespace {

// (I x G_s x I) of `from` along structure s with layout (outer, d, inner).
int32_t along_matrix(RandomTermVariates& a, int32_t s, int64_t outer, int64_t inner, std::span<const double> from,
                     std::span<double> to, int32_t& error) {
  const AlongStructure along{a.formed, s, a.formed->entry(s).first, 0, 0, 1.0};
  return q7vwvp(from, inner, a.formed->record(s).dimension(), outer, to, along, a.row, error);
}

// Step 4a: the factor part of X counts the other structures only through
// the traits, so their log-determinants are corrected by kappa.
void logdet_correction(RandomTermVariates& a, const TermProduct& t, const XfaShape& x) {
  const FormedStructures& formed = *a.formed;
  const int32_t kappa = formed.record(t.x_structure()).xfa_zero_variances();
  const int64_t no = formed.record(t.other_structure()).dimension();
  a.logdet_sum -= static_cast<double>(kappa * ((t.length / x.nx) / no)) * formed.logdet(t.other_structure());
  if (t.count == 3 && formed.record(t.first + 1).first_parameter() > 0)
    a.logdet_sum -= static_cast<double>(no * kappa) * formed.logdet(t.first + 1);
}

}  // namespace

void q7vwvo(const RandomTermVariates& a, const XfaShape& x, int64_t outer, int64_t inner, Span1<const double> from,
            Span1<double> to) {
  for (int64_t i = 0; i < x.p; ++i) {
    if (x.psi(a, i) != 0.0) continue;
    for (int64_t b = 0; b < outer; ++b)
      for (int64_t c = 0; c < inner; ++c) {
        const int64_t at = (b * x.nx + i) * inner + c + 1;
        to[at] = from[at];
      }
  }
}

void q7vwvf(const RandomTermVariates& a, const TermProduct& t, int32_t mode) {
  const XfaShape x = xfa_shape(a, t);
  const Span1<double> s = t.u_of(a);
  // Mode 1: blocks of L / n_X elements, trait index slowest; mode 2: the
  // trait index fastest in blocks of n_X.
  const int64_t outer = mode == 1 ? 1 : t.length / x.nx;
  const int64_t inner = mode == 1 ? t.length / x.nx : 1;
  const auto at = [&](int64_t b, int64_t row, int64_t c) { return (b * x.nx + row) * inner + c + 1; };
  for (int64_t i = 0; i < x.p; ++i) {
    if (x.psi(a, i) != 0.0) continue;
    for (int64_t b = 0; b < outer; ++b)
      for (int64_t c = 0; c < inner; ++c) {
        double sum = 0.0;
        for (int64_t l = 0; l < x.k; ++l) sum += x.loading(a, i, l) * s[at(b, x.p + l, c)];
        s[at(b, i, c)] = sum;
      }
  }
}

int32_t xfa_prepare(RandomTermVariates& a, const TermProduct& t, int32_t& error) {
  const FormedStructures& formed = *a.formed;
  const XfaShape x = xfa_shape(a, t);
  logdet_correction(a, t, x);
  const std::span<double> s = t.u_of(a);
  const std::span<double> scratch = a.e;
  const bool middle = t.count == 3 && formed.record(t.first + 1).first_parameter() > 0;
  if (middle) {
    const int64_t inner = formed.record(t.first + 2).dimension();
    if (along_matrix(a, t.first + 1, formed.record(t.first).dimension(), inner, s, scratch, error) != 0) return 1;
  } else if (t.length >= 1) {
    std::copy_n(s.begin() + 1, t.length, scratch.begin() + 1);
  }
  if (t.count > 2 && formed.record(t.first + 1).form_class() < 0) {
    q7verror("NRM/GRM term must be last in XFA.S.GRM structure", 3);
    error = wv_error::kXfaPosition;
    return 1;
  }
  const int32_t o = t.other_structure();
  const int64_t no = formed.record(o).dimension();
  if (formed.record(o).form_class() < 0) return q7vwvq(a, t, t.xfa > 0 ? 2 : 1, scratch, error);
  const std::span<double> w = a.f;
  if (t.xfa > 0) {
    if (along_matrix(a, o, 1, t.length / no, scratch, w, error) != 0) return 1;
    q7vwvo(a, x, t.length / x.nx, 1, w, s);
  } else {
    if (along_matrix(a, o, t.length / no, 1, scratch, w, error) != 0) return 1;
    q7vwvo(a, x, 1, t.length / x.nx, w, s);
  }
  return 0;
}

}  // namespace ostrel::wv_random_detail
