// Blocked sweeps over a packed positive-definite triangle.
#include "shared/linalg/spd_inverse.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shared/linalg/syrk.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Rows swept together: the block and its two m x kBlock buffers stay
// small beside the triangle, and the rank-k updates are long enough for
// the tile kernel.
constexpr int64_t kBlock = 64;

std::size_t at(int64_t i, int64_t j) {
  return static_cast<std::size_t>(i >= j ? packed_index(i, j) - 1 : packed_index(j, i) - 1);
}
std::size_t idx(int64_t k) { return static_cast<std::size_t>(k); }

// Sweeps the dense b x b block k (by rows) on each of its pivots from the
// last to the first: afterwards k holds minus its inverse.  False when a
// pivot falls below `floor`.
bool sweep_block(std::vector<double>& k, int64_t b, double floor, double& logdet) {
  for (int64_t p = b - 1; p >= 0; --p) {
    const double d = k[idx(p * b + p)];
    if (!(d >= floor)) return false;
    logdet += std::log(d);
    for (int64_t i = 0; i < b; ++i) {
      if (i == p) continue;
      const double f = k[idx(i * b + p)] / d;
      if (f == 0.0) continue;
      for (int64_t j = 0; j < b; ++j)
        if (j != p) k[idx(i * b + j)] -= f * k[idx(p * b + j)];
    }
    for (int64_t i = 0; i < b; ++i) {
      if (i == p) continue;
      k[idx(i * b + p)] /= d;
      k[idx(p * b + i)] /= d;
    }
    k[idx(p * b + p)] = -1.0 / d;
  }
  return true;
}

}  // namespace

bool invert_spd_packed(std::span<double> a, int64_t n, double floor, std::span<double> backup, double& logdet) {
  const std::size_t length = static_cast<std::size_t>(packed_length(n));
  std::copy_n(a.begin(), length, backup.begin());
  std::vector<double> k, q, p;
  double sum = 0.0;
  for (int64_t hi = n; hi >= 1; hi -= kBlock) {
    const int64_t lo = std::max<int64_t>(1, hi - kBlock + 1), b = hi - lo + 1, m = n - b;
    k.assign(idx(b * b), 0.0);
    for (int64_t i = 0; i < b; ++i)
      for (int64_t j = 0; j < b; ++j) k[idx(i * b + j)] = a[at(lo + i, lo + j)];
    if (!sweep_block(k, b, floor, sum)) {
      std::copy_n(backup.begin(), length, a.begin());
      return false;
    }
    // The other rows r = 1..m, row r of the matrix being g(r).
    const SyrkRows g{0, lo, b};
    if (m > 0) {
      // q = A_RK (by columns), p = -A_RK H with H = -k the block's inverse.
      q.assign(idx(m * b), 0.0);
      p.assign(idx(m * b), 0.0);
      for (int64_t j = 0; j < b; ++j) {
        const double* row = &a[at(lo + j, 1)];
        for (int64_t r = 1; r < lo; ++r) q[idx(j * m + r - 1)] = row[r - 1];
      }
      for (int64_t r = lo; r <= m; ++r) {
        const double* row = &a[at(r + b, lo)];
        for (int64_t j = 0; j < b; ++j) q[idx(j * m + r - 1)] = row[j];
      }
      for (int64_t j = 0; j < b; ++j)
        for (int64_t l = 0; l < b; ++l) {
          const double h = k[idx(l * b + j)];  // -H(l, j)
          if (h == 0.0) continue;
          const double* ql = &q[idx(l * m)];
          double* pj = &p[idx(j * m)];
          for (int64_t r = 0; r < m; ++r) pj[r] += ql[r] * h;
        }
      // A_RR -= A_RK H A_KR, then A_RK = A_RK H.
      syrk_lower_add(a, m, p, q, b, g);
      for (int64_t j = 0; j < b; ++j)
        for (int64_t r = 1; r <= m; ++r) a[at(g(r), lo + j)] = -p[idx(j * m + r - 1)];
    }
    for (int64_t i = 0; i < b; ++i)
      for (int64_t j = 0; j <= i; ++j) a[at(lo + i, lo + j)] = k[idx(i * b + j)];
  }
  // The sweeps leave minus the inverse.
  for (std::size_t e = 0; e < length; ++e) a[e] = -a[e];
  logdet += sum;
  return true;
}

}  // namespace ostrel
