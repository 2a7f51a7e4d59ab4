// q7vvxfar: the loadings of an XFA structure rotated to the principal
// axes of L'L.
#include "varstruct/xfa_rotation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/fio/write.h"
#include "shared/messages.h"
#include "varstruct/q7vvev.h"

namespace ostrel {
namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Lists T (column order) with the label "XFArot": four values a line for
// k = 2 and k = 4, three for k = 3, nothing for other orders.
void list_rotation(const EigenArrays& x, int32_t k, int32_t unit) {
  const int32_t per_line = (k == 2 || k == 4) ? 4 : (k == 3 ? 3 : 0);
  if (per_line == 0) return;
  const std::string format = "(A," + std::to_string(per_line) + "F10.5)";
  for (int32_t first = 1; first <= k * k; first += per_line) {
    std::vector<double> line;
    for (int32_t c = first; c < first + per_line; ++c) line.push_back(x.a[at(c)]);
    fio::write(unit, format, "XFArot", line);
  }
}

// Arranges the eigenvectors T (columns of x.a) so that each diagonal
// element is the largest of its column from the diagonal down and is
// positive, by exchanging columns.
void arrange(const EigenArrays& x, int32_t k, int32_t unit) {
  const auto t = [&](int32_t i, int32_t j) -> double& { return x.a[at(static_cast<int64_t>(j - 1) * k + i)]; };
  for (int32_t j = 1; j <= k; ++j) {
    for (;;) {
      double mx = 0.0;
      for (int32_t i = j; i <= k; ++i) mx = std::max(mx, std::fabs(t(i, j)));
      if (std::fabs(t(j, j)) >= mx) {
        if (t(j, j) < 0.0)
          for (int32_t i = 1; i <= k; ++i) t(i, j) = -t(i, j);
        break;
      }
      int32_t h = 0;
      for (int32_t c = j + 1; c <= k && h == 0; ++c)
        if (std::fabs(t(j, c)) > std::fabs(t(j, j))) h = c;
      if (h == 0) {
        list_rotation(x, k, unit);
        q7verror("Failed to rotate XFA loadings", 3);
        break;
      }
      for (int32_t i = 1; i <= k; ++i) std::swap(t(i, j), t(i, h));
    }
  }
}

}  // namespace

void q7vvxfar(std::span<double> loadings, int32_t p, int32_t k, std::span<double> work, int32_t unit) {
  if (k < 1 || p < 1) return;
  const EigenArrays x = eigen_arrays_over(work, k, k);
  const auto l = [&](int32_t i, int32_t f) -> double& { return loadings[at(static_cast<int64_t>(f - 1) * p + i - 1)]; };
  for (int32_t f = 1; f <= k; ++f)
    for (int32_t g = 1; g <= k; ++g) {
      double s = 0.0;
      for (int32_t i = 1; i <= p; ++i) s += l(i, f) * l(i, g);
      x.a[at(static_cast<int64_t>(g - 1) * k + f)] = s;
    }
  if (q7vvev(k, k, k, x) > 0) return;
  arrange(x, k, unit);
  const auto t = [&](int32_t i, int32_t j) { return x.a[at(static_cast<int64_t>(j - 1) * k + i)]; };
  // The row of L is copied to the eigenvalue cells before it is replaced.
  for (int32_t i = 1; i <= p; ++i) {
    for (int32_t f = 1; f <= k; ++f) x.values[at(f)] = l(i, f);
    for (int32_t g = 1; g <= k; ++g) {
      double s = 0.0;
      for (int32_t f = 1; f <= k; ++f) s += x.values[at(f)] * t(f, g);
      l(i, g) = s;
    }
  }
  for (int32_t f = 1; f <= k; ++f) {
    int32_t positive = 0;
    for (int32_t i = 1; i <= p; ++i) positive += l(i, f) > 0.0 ? 1 : 0;
    if (positive < p / 2)
      for (int32_t i = 1; i <= p; ++i) l(i, f) = -l(i, f);
  }
}

}  // namespace ostrel
