// Correlation-scale check and repair of unstructured variance matrices.
#include "varstruct/q7vvpd.h"

#include <algorithm>
#include <cmath>

#include "shared/numbers.h"
#include "varstruct/q7vvev.h"
#include "varstruct/work_check.h"

namespace ostrel {
namespace {

constexpr double kSmallestVariance = 1e-8;
const double kPassRatio = sp(1e-5f);
constexpr double kLargestBend = 0.999;

// The parts of the work array, each a 1-based vector.
struct CheckWork {
  std::span<double> correlation;  // n x n, column order
  EigenArrays eigen;
  std::span<double> sd;
};

CheckWork split_work(std::span<double> work, int32_t n) {
  const auto cells = [&](int64_t first, int64_t length) {
    return work.subspan(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(length + 1));
  };
  const int64_t nn = static_cast<int64_t>(n) * n;
  CheckWork w;
  w.correlation = cells(1, nn);
  w.eigen.a = w.correlation;
  w.eigen.values = cells(nn + 1, n);
  w.eigen.loadings = cells(nn + n + 1, nn);
  w.eigen.d = cells(2 * nn + n + 1, n);
  w.eigen.e = cells(2 * nn + 2 * n + 1, n);
  w.eigen.w1 = cells(2 * nn + 3 * n + 2, n);
  w.eigen.w2 = cells(2 * nn + 4 * n + 2, n);
  w.sd = cells(2 * nn + 5 * n + 3, n);
  return w;
}

// Fills the standard deviations and the correlation matrix; false when a
// variance is below the smallest accepted (the rows after it are not read).
bool correlations(std::span<const double> a, int32_t n, const CheckWork& w) {
  const auto r = [&](int32_t i, int32_t k) -> double& {
    return w.correlation[static_cast<std::size_t>(k - 1) * n + i];
  };
  for (int32_t i = 1; i <= n; ++i) {
    const double v = a[packed_index(i, i)];
    if (!(v >= kSmallestVariance)) return false;
    w.sd[i] = std::sqrt(v);
    for (int32_t k = 1; k < i; ++k) r(i, k) = r(k, i) = a[packed_index(i, k)] / w.sd[i] / w.sd[k];
    r(i, i) = 1.0;
  }
  return true;
}

// Bends the eigenvalues towards their mean and rebuilds the covariance
// matrix from the bent correlation matrix and the standard deviations.
void repair(std::span<double> a, int32_t n, const CheckWork& w, double factor) {
  std::span<double> lambda = w.eigen.values;
  double sum = 0.0;
  for (int32_t j = 1; j <= n; ++j) sum += lambda[j];
  const double mean = sum / n;
  const double phi = std::min(std::fabs(factor), kLargestBend);
  const double smallest = lambda[n];
  for (int32_t j = 1; j <= n; ++j) lambda[j] = mean + phi * mean * (lambda[j] - mean) / (mean - smallest);
  const auto v = [&](int32_t i, int32_t j) { return w.correlation[static_cast<std::size_t>(j - 1) * n + i]; };
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = 1; k <= i; ++k) {
      double c = 0.0;
      for (int32_t j = 1; j <= n; ++j) c += v(i, j) * lambda[j] * v(k, j);
      a[packed_index(i, k)] = w.sd[i] * w.sd[k] * c;
    }
}

// The common check: -1, 0, `mode` (when check_only) or 1 after a repair.
int32_t check(std::span<double> a, std::span<double> work, int32_t n, bool check_only, int32_t mode, double factor,
              const char* routine) {
  if (n < 1) return 0;
  require_cells(routine, "the matrix", a.size(), packed_length(n) + 1);
  require_cells(routine, "the work array", work.size(), q7vvpd_work_cells(n) + 1);
  const CheckWork w = split_work(work, n);
  if (!correlations(a, n, w)) return -1;
  const int32_t decomposed = q7vvev(n, n, n, w.eigen);
  if (decomposed > 0) return -decomposed;
  const std::span<const double> lambda = w.eigen.values;
  if (lambda[n] > kPassRatio * lambda[1] / n) return 0;
  if (check_only) return mode;
  repair(a, n, w, factor);
  return 1;
}

}  // namespace

void q7vvpd(std::span<double> a, std::span<double> work, int32_t n, int32_t& status, int32_t mode, double factor) {
  status = check(a, work, n, mode > 1, mode, factor, "q7vvpd");
}

void q7vvus(std::span<double> a, std::span<double> work, int32_t n, int32_t& status, int32_t /*unused*/,
            double factor, int32_t& count) {
  status = check(a, work, n, false, 0, factor, "q7vvus");
  if (status == 1) ++count;
}

}  // namespace ostrel
