// The incremental Kenward-Roger step over the tested terms.
#include "report/kenward_roger_terms.h"

#include <algorithm>
#include <cstddef>

#include "report/kenward_roger.h"
#include "report/wald_tests.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// W: the inverse of the information (generalised: zero rows at singular
// parameters); empty when every pivot is singular.
std::vector<double> weights(std::span<const double> information, int32_t r) {
  const int64_t packed = packed_length(r);
  std::vector<double> a(at(packed + 2 * r + static_cast<int64_t>(r) * r), 0.0);
  for (int64_t k = 1; k <= packed; ++k) a[at(k - 1)] = information[at(k)];
  std::vector<int32_t> order(at(r)), list(at(r));
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, n = r, nneg = 0;
  q7vsmi(a.data(), 0, packed, logdet, order.data(), list.data(), mode, n, nneg);
  if (mode >= r) return {};
  std::vector<double> w(at(packed) + 1, 0.0);
  for (int64_t k = 1; k <= packed; ++k) w[at(k)] = a[at(k - 1)];
  return w;
}

std::string name48(const std::string& name) {
  std::string n = name.substr(0, 48);
  n.resize(48, ' ');
  return n;
}

}  // namespace

KrTestResult kenward_roger_incremental(const KrTestArgs& a) {
  KrTestResult out;
  const int32_t t_count = a.tested, e = a.order;
  const auto r = static_cast<int32_t>(a.p.size()) - 1;
  out.lambda.assign(at(t_count) + 1, 1.0);
  out.dendf.assign(at(t_count) + 1, 0.0);
  const std::vector<double> w = weights(a.information, r);
  if (w.empty()) return out;
  out.formed = true;
  // The augmented matrix of the omitting step: unit scale, no solutions.
  const int32_t n = e + 1;
  std::vector<double> aug(at(packed_length(n)) + 1, 0.0), work(at(n) + 1, 0.0);
  aug[1] = 1.0;
  for (int32_t i = 1; i <= e; ++i)
    for (int32_t j = 1; j <= i; ++j) aug[at(packed_index(i + 1, j + 1))] = a.variance[at(packed_index(i, j))];
  std::vector<double> phi(at(packed_length(e)) + 1, 0.0);
  int32_t first = 0;  // equations of the terms before k
  for (int32_t k = 1; k <= t_count; ++k) {
    if (k > 1) q7vkdr(aug, work, n, first - a.sizes[at(k - 1)] + 2, first + 1);
    const int32_t size = a.sizes[at(k)], l = a.numdf[at(k)];
    if (l > 0 && first + size <= e) {
      for (int32_t i = 1; i <= e; ++i)
        for (int32_t j = 1; j <= i; ++j) phi[at(packed_index(i, j))] = aug[at(packed_index(i + 1, j + 1))];
      std::vector<std::vector<double>> blocks(at(r) + 1);
      KrInputs in;
      in.phi = phi;
      in.order = e;
      in.w = w;
      in.nu = a.nu;
      in.default_dendf = a.nu - r;
      in.derivatives.assign(at(r) + 1, {});
      for (int32_t i = 1; i <= r; ++i) {
        blocks[at(i)] = kr_derivative_block(phi, a.p[at(i)], e);
        in.derivatives[at(i)] = blocks[at(i)];
      }
      const KrTermResult res = kr_term(in, first, size, l);
      const std::string& name = at(k) < a.names.size() ? a.names[at(k)] : std::string();
      if (res.scale_problem) q7verror("Scale problem calculating DenDF for " + name48(name), 1);
      if (res.breakdown) q7verror("Rounding errors calculating DenDF for " + name48(name), 1);
      out.lambda[at(k)] = res.lambda;
      out.dendf[at(k)] = res.dendf;
      out.largest_m = std::max(out.largest_m, res.uncut_m);
    }
    first += size;
  }
  return out;
}

}  // namespace ostrel
