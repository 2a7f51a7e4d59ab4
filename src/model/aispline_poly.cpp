// Orthonormal polynomials over a set of points by the three-term recurrence.
#include <cmath>

#include "model/aispline.h"
#include "shared/numbers.h"

namespace ostrel {

// Builds each orthonormal polynomial from the two before it; p and q carry the recurrence from
// call to call, so the caller must leave both untouched between degrees.
void gorpol(int32_t k, const double* x, double* p, double* q, int32_t n, double* r, int32_t& ifail) {
  // Below this sum of squares a new polynomial counts as vanished.
  const double kVanish = sp(1e-6f);
  double s = 0.0;
  if (k <= 0) {
    const double c = 1.0 / std::sqrt(static_cast<double>(n));
    for (int32_t i = 0; i < n; ++i) p[i] = q[i] = c;
    for (int32_t i = 1; i < n; ++i) {
      for (int32_t j = 0; j < i; ++j) {
        if (x[i] == x[j]) {
          ifail = 2;
          return;
        }
      }
    }
    ifail = 0;
    for (int32_t i = 0; i < n; ++i) r[i] = 1.0;
    return;
  }
  if (k == 1) {
    double m = 0.0;
    for (int32_t i = 0; i < n; ++i) m += x[i];
    m /= n;
    q[n + 1] = m;
    for (int32_t i = 0; i < n; ++i) {
      p[i] = x[i] - m;
      s += p[i] * p[i];
    }
  } else {
    if (static_cast<int32_t>(q[n]) != k - 1) {
      ifail = 1;
      return;
    }
    const double m = q[n + 1];
    // a and b are the parts of y times p that lie along p and q. Taking them out leaves the new
    // polynomial orthogonal to both.
    double a = 0.0, b = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double y = x[i] - m;
      a += y * p[i] * p[i];
      b += q[i] * y * p[i];
    }
    for (int32_t i = 0; i < n; ++i) {
      const double y = x[i] - m;
      const double nw = (y - a) * p[i] - b * q[i];
      // q must take the old p before p is overwritten. With x = 1, 2, 3 degree 2 comes out near
      // 0.236, -0.471, 0.236 before scaling.
      q[i] = p[i];
      p[i] = nw;
      s += nw * nw;
    }
    if (s - kVanish <= 0.0) {
      ifail = 3;
      return;
    }
  }
  ifail = 0;
  const double root = std::sqrt(s);
  for (int32_t i = 0; i < n; ++i) {
    r[i] = p[i];
    p[i] = p[i] / root;
  }
  q[n] = k;
}

}  // namespace ostrel
