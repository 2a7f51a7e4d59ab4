// smifwd, smirev, smspvp: block sweeps of packed symmetric inverses.
#include "report/screen_sweeps.h"

#include <algorithm>

#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

double& cell(std::vector<double>& m, int32_t i, int32_t j) {
  return m[at(packed_index(std::max(i, j), std::min(i, j)))];
}

}  // namespace

int32_t invert_packed(std::vector<double>& b, int32_t d) {
  const int64_t packed = packed_index(d, d);
  std::vector<double> a(at(packed + 2 * d));
  std::copy(b.begin() + 1, b.begin() + 1 + packed, a.begin());
  std::vector<int32_t> order(at(d)), list(at(d));
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, n = d, nneg = 0;
  q7vsmi(a.data(), 0, packed, logdet, order.data(), list.data(), mode, n, nneg);
  std::copy(a.begin(), a.begin() + packed, b.begin() + 1);
  return mode;
}

int32_t smifwd(std::vector<double>& m, int32_t a, int32_t d) {
  // X = A^-1 B (a x d, B the new rows' part against the old rows) and the
  // Schur complement S = C - B' X of the new block.
  std::vector<double> x(at(a) * at(d));
  const auto X = [&](int32_t i, int32_t k) -> double& { return x[at(i - 1) * at(d) + at(k - 1)]; };
  for (int32_t i = 1; i <= a; ++i)
    for (int32_t k = 1; k <= d; ++k) {
      double s = 0.0;
      for (int32_t j = 1; j <= a; ++j) s += cell(m, i, j) * cell(m, a + k, j);
      X(i, k) = s;
    }
  std::vector<double> s(at(packed_index(d, d)) + 1, 0.0);
  for (int32_t k = 1; k <= d; ++k)
    for (int32_t l = 1; l <= k; ++l) {
      double v = cell(m, a + k, a + l);
      for (int32_t j = 1; j <= a; ++j) v -= cell(m, a + k, j) * X(j, l);
      cell(s, k, l) = v;
    }
  const int32_t singular = invert_packed(s, d);
  if (singular > 0) return singular;
  // Y = X S^-1; the new inverse is [A^-1 + Y X', -Y; -Y', S^-1].
  std::vector<double> y(x.size());
  const auto Y = [&](int32_t i, int32_t k) -> double& { return y[at(i - 1) * at(d) + at(k - 1)]; };
  for (int32_t i = 1; i <= a; ++i)
    for (int32_t k = 1; k <= d; ++k) {
      double v = 0.0;
      for (int32_t l = 1; l <= d; ++l) v += X(i, l) * cell(s, l, k);
      Y(i, k) = v;
    }
  for (int32_t i = 1; i <= a; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      double v = 0.0;
      for (int32_t k = 1; k <= d; ++k) v += Y(i, k) * X(j, k);
      cell(m, i, j) += v;
    }
  for (int32_t k = 1; k <= d; ++k) {
    for (int32_t i = 1; i <= a; ++i) cell(m, a + k, i) = -Y(i, k);
    for (int32_t l = 1; l <= k; ++l) cell(m, a + k, a + l) = cell(s, k, l);
  }
  return 0;
}

int32_t smirev(std::vector<double>& m, int32_t a, int32_t d) {
  std::vector<double> r(at(packed_index(d, d)) + 1, 0.0);
  for (int32_t k = 1; k <= d; ++k)
    for (int32_t l = 1; l <= k; ++l) cell(r, k, l) = cell(m, a + k, a + l);
  const int32_t singular = invert_packed(r, d);
  if (singular > 0) return singular;
  // A^-1 = P - Q R^-1 Q', Q the old rows' part against the dropped rows.
  std::vector<double> q(at(a) * at(d));
  for (int32_t i = 1; i <= a; ++i)
    for (int32_t k = 1; k <= d; ++k) {
      double v = 0.0;
      for (int32_t l = 1; l <= d; ++l) v += cell(m, a + l, i) * cell(r, l, k);
      q[at(i - 1) * at(d) + at(k - 1)] = v;
    }
  for (int32_t i = 1; i <= a; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      double v = 0.0;
      for (int32_t k = 1; k <= d; ++k) v += q[at(i - 1) * at(d) + at(k - 1)] * cell(m, a + k, j);
      cell(m, i, j) -= v;
    }
  m.resize(at(packed_index(a, a)) + 1);
  return 0;
}

void smspvp(std::vector<double>& m, int32_t s1, int32_t s2, int32_t s3) {
  const int32_t n = s1 + s2 + s3;
  // Each row of the last block moves up past the middle block by swaps
  // with its neighbour.
  for (int32_t t = 0; t < s3; ++t)
    for (int32_t p = s1 + s2 + 1 + t; p > s1 + 1 + t; --p) q7vsmp(m.data() + 1, 0, p - 1, p, n);
}

}  // namespace ostrel
