#include "predict/turning_points.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "shared/fio/write.h"

namespace ostrel {

namespace {

// A fitted curve over a window, as a polynomial in u = (x - centre) / width.
struct Curve {
  std::array<double, 4> c{};  // coefficients of 1, u, u^2, u^3
  double centre = 0.0, width = 1.0;

  double at(double x) const {
    const double u = (x - centre) / width;
    return c[0] + u * (c[1] + u * (c[2] + u * c[3]));
  }
};

// The least-squares cubic through the rows [f, l] (four or five rows) by
// the normal equations in centred and scaled abscissae; false when they
// are singular (repeated abscissae).
bool cubic_fit(std::span<const TurningRow> r, int f, int l, Curve& curve) {
  double lo = r[static_cast<std::size_t>(f)].x, hi = lo;
  for (int i = f; i <= l; ++i) {
    lo = std::min(lo, r[static_cast<std::size_t>(i)].x);
    hi = std::max(hi, r[static_cast<std::size_t>(i)].x);
  }
  curve.centre = 0.5 * (lo + hi);
  curve.width = hi > lo ? 0.5 * (hi - lo) : 1.0;
  std::array<std::array<double, 5>, 4> a{};  // augmented normal equations
  for (int i = f; i <= l; ++i) {
    const double u = (r[static_cast<std::size_t>(i)].x - curve.centre) / curve.width;
    const std::array<double, 4> p = {1.0, u, u * u, u * u * u};
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) a[j][k] += p[j] * p[k];
      a[j][4] += p[j] * r[static_cast<std::size_t>(i)].y;
    }
  }
  for (int j = 0; j < 4; ++j) {
    int pivot = j;
    for (int i = j + 1; i < 4; ++i)
      if (std::fabs(a[i][j]) > std::fabs(a[pivot][j])) pivot = i;
    if (std::fabs(a[pivot][j]) < 1e-12) return false;
    std::swap(a[j], a[pivot]);
    for (int i = 0; i < 4; ++i) {
      if (i == j) continue;
      const double m = a[i][j] / a[j][j];
      for (int k = j; k < 5; ++k) a[i][k] -= m * a[j][k];
    }
  }
  for (int j = 0; j < 4; ++j) curve.c[static_cast<std::size_t>(j)] = a[j][4] / a[j][j];
  return true;
}

int sign(double v) { return (v > 0.0) - (v < 0.0); }

struct Search {
  std::span<const TurningRow> rows;  // rows 1..n at [1..n]
  int n = 0;
  std::vector<TurningPoint> found;

  double y(int i) const { return rows[static_cast<std::size_t>(i)].y; }
  double e(int i) const { return rows[static_cast<std::size_t>(i)].e; }
  double x(int i) const { return rows[static_cast<std::size_t>(i)].x; }
  void report(double at, double value) { found.push_back({at, value}); }
  void report_row(int i) { report(x(i), y(i)); }

  // y(i) / y(j) strictly between 0 and 1: the values fall towards row i.
  bool falling(int i, int j) const {
    if (y(j) == 0.0) return false;
    const double q = y(i) / y(j);
    return q > 0.0 && q < 1.0;
  }

  // A window of three rows whose slopes have one sign: its end row when
  // the table runs into it; true when the window is settled so.
  bool end_row(int f, bool ends_at_n) {
    const double s1 = (y(f + 1) - y(f)) / (x(f + 1) - x(f));
    const double s2 = (y(f + 2) - y(f + 1)) / (x(f + 2) - x(f + 1));
    if (sign(s1) == 0 || sign(s1) != sign(s2)) return false;
    if (!ends_at_n && sign(y(f + 2)) == -sign(s1) && std::fabs(s2) < 1.1 * std::fabs(s1)) {
      report_row(f);
      return true;
    }
    if (ends_at_n && sign(y(f)) == sign(s1) && std::fabs(s2) > 0.9 * std::fabs(s1)) {
      report_row(f + 2);
      return true;
    }
    return false;
  }

  // The vertex of the quadratic through three rows.
  void quadratic(int f, bool ends_at_n) {
    const double x1 = x(f), x2 = x(f + 1), x3 = x(f + 2);
    const double s1 = (y(f + 1) - y(f)) / (x2 - x1);
    const double a = ((y(f + 2) - y(f + 1)) / (x3 - x2) - s1) / (x3 - x1);
    if (!(std::fabs(a) > 1e-8)) return;
    double at = 0.5 * (x1 + x2) - s1 / (2.0 * a);
    double value = y(f) + s1 * (at - x1) + a * (at - x1) * (at - x2);
    if (!(value / y(f + 1) > 1.0)) return;
    if (!ends_at_n) {
      if (at < x1) at = x1, value = y(f);
      if (at > 1.1 * x2) return;
    } else {
      if (at > x3) at = x3, value = y(f + 2);
      if (at < 0.2 * x1 + 0.8 * x2) return;
    }
    if (at < 0.0) return;
    report(at, value);
  }

  // A stationary point of the least-squares cubic of four or five rows.
  void cubic(int f, int l) {
    if (!(std::fabs(y(f + 2)) > e(f + 2))) return;
    Curve curve;
    if (!cubic_fit(rows, f, l, curve)) return;
    // Stationary points in u: c1 + 2 c2 u + 3 c3 u^2 = 0.  A cubic term
    // lost in rounding (a quadratic table) leaves the single root of the
    // linear derivative; its far twin would be an artefact.
    const double qa = 3.0 * curve.c[3], qb = 2.0 * curve.c[2], qc = curve.c[1];
    std::array<double, 2> roots{};
    if (std::fabs(qa) <= 1e-9 * (std::fabs(qb) + std::fabs(qc))) {
      if (qb == 0.0) return;
      roots = {-qc / qb, -qc / qb};
    } else {
      const double disc = qb * qb - 4.0 * qa * qc;
      if (disc < 0.0) return;
      const double q = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
      double r1 = q / qa, r2 = q != 0.0 ? qc / q : r1;
      if (r1 > r2) std::swap(r1, r2);
      roots = {r1, r2};
    }
    for (double& u : roots) u = curve.centre + u * curve.width;
    int peak = f;
    while (peak < l && y(peak) != 0.0 && y(peak + 1) / y(peak) > 1.0) ++peak;
    double at = roots[0];
    if (curve.at(roots[1]) / y(peak) > 1.0) {
      at = roots[1];
    } else if (curve.at(roots[0]) / y(peak) > 1.0) {
      at = roots[0];
    } else if (std::fabs(roots[1] - x(peak)) < std::fabs(roots[0] - x(peak))) {
      at = roots[1];
    }
    if (at < x(f)) return report_row(f);
    if (at > x(l)) return report_row(l);
    report(at, curve.at(at));
  }

  void fit(int f, int l) {
    const int m = l - f + 1;
    const bool ends_at_n = l == n;
    if (m == 3) {
      if (!end_row(f, ends_at_n)) quadratic(f, ends_at_n);
    } else if (m >= 4) {
      cubic(f, l);
    }
  }

  // The window around peak b, fitted; its first and last rows.
  std::pair<int, int> peak(int b) {
    if (std::fabs(y(b)) < e(b)) return {b, b};
    int f = std::max(1, b - 2), l = std::min(n, b + 2);
    if (f == b - 2 && std::fabs(y(f)) > 1.1 * std::fabs(y(f + 1))) ++f;
    if (l == b + 2 && std::fabs(y(l)) > 1.1 * std::fabs(y(l - 1))) --l;
    fit(f, l);
    return {f, l};
  }

  void run() {
    int b = 1;
    for (int i = 2; i <= n; ++i)
      if (std::fabs(y(i)) > std::fabs(y(b))) b = i;
    const auto [first, last] = peak(b);
    // Leftwards: down the falling flank; where it rises again, the largest
    // value further left is the next peak.
    for (int from = first; from > 1;) {
      int i = from;
      while (i > 1 && falling(i - 1, i)) --i;
      if (i == 1) break;
      int next = i - 1;
      for (int j = i - 2; j >= 1; --j)
        if (std::fabs(y(j)) > std::fabs(y(next))) next = j;
      from = peak(next).first;
    }
    for (int to = last; to < n;) {
      int i = to;
      while (i < n && falling(i + 1, i)) ++i;
      if (i == n) break;
      int next = i + 1;
      for (int j = i + 2; j <= n; ++j)
        if (std::fabs(y(j)) > std::fabs(y(next))) next = j;
      to = peak(next).second;
    }
  }
};

}  // namespace

std::vector<TurningPoint> find_turning_points(std::span<const TurningRow> rows) {
  const int n = static_cast<int>(rows.size());
  if (n < 3) return {};
  double sum_y = 0.0, sum_e = 0.0;
  for (const TurningRow& r : rows) sum_y += std::fabs(r.y), sum_e += r.e;
  if (sum_y < 0.1 * sum_e) return {};
  std::vector<TurningRow> shifted(rows.size() + 1);  // 1-based
  std::copy(rows.begin(), rows.end(), shifted.begin() + 1);
  Search s{shifted, n, {}};
  s.run();
  return s.found;
}

std::string turning_point_notice(const TurningPoint& p, const std::string& name) {
  return fio::format("(' Notice: A turning point is at',F8.4,' M; value is',F10.4,' for ',A)", p.x, p.value, name);
}

}  // namespace ostrel
