#include "predict/q7vprz.h"

#include <algorithm>

#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr double kSingularPivot = 1e-8;

// V(g, h) of two rows of the table, either order.
double cov(const PredictionResults& res, int64_t g, int64_t h) { return g >= h ? res.v(g, h) : res.v(h, g); }

bool estimable(const MarginTable& t, int64_t k) { return t.results.pcode.group(t.e + k) > 0; }

// Row and column means of a complete table; the variance of a mean is the
// sum of the variance block of its cells over the square of their count.
void balanced_margins(const MarginTable& t, std::span<double> out) {
  const int32_t r = t.r, s = t.s;
  const auto& res = t.results;
  auto block_sum = [&](auto cell, int32_t count) {
    double sum = 0.0;
    for (int32_t x = 1; x <= count; ++x) {
      for (int32_t y = 1; y < x; ++y) sum += cov(res, t.e + cell(x), t.e + cell(y));
      sum += 0.5 * res.v(t.e + cell(x), t.e + cell(x));
    }
    return 2.0 * sum;
  };
  for (int32_t a = 1; a <= r; ++a) {
    auto cell = [&](int32_t b) { return static_cast<int64_t>(b - 1) * r + a; };
    double sum = 0.0;
    for (int32_t b = 1; b <= s; ++b) sum += res.value(t.e + cell(b));
    out[a - 1] = sum / s;
    out[r + s + a - 1] = block_sum(cell, s) / (static_cast<double>(s) * s);
  }
  for (int32_t b = 1; b <= s; ++b) {
    auto cell = [&](int32_t a) { return static_cast<int64_t>(b - 1) * r + a; };
    double sum = 0.0;
    for (int32_t a = 1; a <= r; ++a) sum += res.value(t.e + cell(a));
    out[r + b - 1] = sum / r;
    out[2 * r + s + b - 1] = block_sum(cell, r) / (static_cast<double>(r) * r);
  }
}

// The design row of local row k over the p = r + s - 1 effect columns
// (mean, r - 1 inner, s - 1 outer, deviation coding).
void design_row(const MarginTable& t, int64_t k, std::span<double> x) {
  const int32_t r = t.r, s = t.s;
  const int32_t a = static_cast<int32_t>((k - 1) % r) + 1, b = static_cast<int32_t>((k - 1) / r) + 1;
  std::fill(x.begin(), x.end(), 0.0);
  x[0] = 1.0;
  for (int32_t c = 1; c < r; ++c) x[c] = a < r ? (c == a ? 1.0 : 0.0) : -1.0;
  for (int32_t c = 1; c < s; ++c) x[r - 1 + c] = b < s ? (c == b ? 1.0 : 0.0) : -1.0;
}

// Sweeps the effect columns 2..m of the packed matrix of order m (column 1
// the response), last column first.  Afterwards the effect block holds
// -(X'X)^-1 and row 1 the least-squares estimates.  Returns the number of
// pivots at or below the singularity threshold (those are not swept).
int32_t sweep_effects(std::span<double> a, int32_t m) {
  auto at = [&](int32_t i, int32_t j) -> double& { return a[static_cast<std::size_t>(packed_index(i, j) - 1)]; };
  int32_t singular = 0;
  for (int32_t k = m; k >= 2; --k) {
    const double d = at(k, k);
    if (d <= kSingularPivot) {
      ++singular;
      continue;
    }
    for (int32_t i = 1; i <= m; ++i) {
      if (i == k) continue;
      const double aik = at(i, k);
      for (int32_t j = 1; j <= i; ++j) {
        if (j != k) at(i, j) -= aik * at(j, k) / d;
      }
    }
    for (int32_t i = 1; i <= m; ++i) {
      if (i != k) at(i, k) /= d;
    }
    at(k, k) = -1.0 / d;
  }
  return singular;
}

struct FitAreas {
  std::span<double> cross;                    // packed, order p + 1 (response first)
  std::span<double> xvx;                      // packed, order p
  std::span<double> xrow, yrow, vrow, l, ml;  // p each
};

FitAreas fit_areas(std::span<double> scratch, int32_t p) {
  FitAreas f;
  const auto tri = [](int64_t n) { return static_cast<std::size_t>(n * (n + 1) / 2); };
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    auto part = scratch.subspan(at, n);
    at += n;
    return part;
  };
  f.cross = take(tri(p + 1));
  f.xvx = take(tri(p));
  f.xrow = take(p);
  f.yrow = take(p);
  f.vrow = take(p);
  f.l = take(p);
  f.ml = take(p);
  return f;
}

// Cross products of the estimable cells' design rows with their predicted
// values, and X'VX.
void cross_products(const MarginTable& t, const FitAreas& f, int32_t p) {
  const int64_t n = static_cast<int64_t>(t.r) * t.s;
  const auto& res = t.results;
  std::fill(f.cross.begin(), f.cross.end(), 0.0);
  std::fill(f.xvx.begin(), f.xvx.end(), 0.0);
  for (int64_t x = 1; x <= n; ++x) {
    if (!estimable(t, x)) continue;
    design_row(t, x, f.xrow);
    const double y = res.value(t.e + x);
    f.cross[0] += y * y;
    for (int32_t i = 1; i <= p; ++i) {
      f.cross[packed_index(i + 1, 1) - 1] += f.xrow[i - 1] * y;
      for (int32_t j = 1; j <= i; ++j) f.cross[packed_index(i + 1, j + 1) - 1] += f.xrow[i - 1] * f.xrow[j - 1];
    }
    // vrow = sum over estimable y of V(x, y) times y's design row.
    std::fill(f.vrow.begin(), f.vrow.end(), 0.0);
    for (int64_t z = 1; z <= n; ++z) {
      if (!estimable(t, z)) continue;
      design_row(t, z, f.yrow);
      const double vxz = cov(res, t.e + x, t.e + z);
      for (int32_t i = 0; i < p; ++i) f.vrow[i] += vxz * f.yrow[i];
    }
    for (int32_t i = 1; i <= p; ++i) {
      for (int32_t j = 1; j <= i; ++j) f.xvx[packed_index(i, j) - 1] += f.xrow[i - 1] * f.vrow[j - 1];
    }
  }
}

// Margin and sandwich variance for the coefficient vector f.l.
void margin_of(const FitAreas& f, int32_t p, double& value, double& variance) {
  auto m = [&](int32_t i, int32_t j) { return -f.cross[packed_index(i + 1, j + 1) - 1]; };  // (X'X)^-1
  value = 0.0;
  for (int32_t i = 1; i <= p; ++i) value += f.l[i - 1] * f.cross[packed_index(i + 1, 1) - 1];
  for (int32_t i = 1; i <= p; ++i) {
    double sum = 0.0;
    for (int32_t j = 1; j <= p; ++j) sum += m(i, j) * f.l[j - 1];
    f.ml[i - 1] = sum;
  }
  variance = 0.0;
  for (int32_t i = 1; i <= p; ++i) {
    for (int32_t j = 1; j <= p; ++j) variance += f.ml[i - 1] * f.xvx[packed_index(i, j) - 1] * f.ml[j - 1];
  }
}

int32_t additive_margins(const MarginTable& t, std::span<int32_t> codes, std::span<double> work) {
  const int32_t r = t.r, s = t.s, p = r + s - 1;
  const FitAreas f = fit_areas(work.subspan(static_cast<std::size_t>(2 * (r + s))), p);
  cross_products(t, f, p);
  const int32_t singular = sweep_effects(f.cross, p + 1);
  if (singular > 0) return singular;
  for (int32_t a = 1; a <= r; ++a) {
    std::fill(f.l.begin(), f.l.end(), 0.0);
    f.l[0] = 1.0;
    for (int32_t c = 1; c < r; ++c) f.l[c] = a < r ? (c == a ? 1.0 : 0.0) : -1.0;
    margin_of(f, p, work[a - 1], work[r + s + a - 1]);
  }
  for (int32_t b = 1; b <= s; ++b) {
    std::fill(f.l.begin(), f.l.end(), 0.0);
    f.l[0] = 1.0;
    for (int32_t c = 1; c < s; ++c) f.l[r - 1 + c] = b < s ? (c == b ? 1.0 : 0.0) : -1.0;
    margin_of(f, p, work[r + b - 1], work[2 * r + s + b - 1]);
  }
  // Each margin carries the smallest code of the cells it spans.
  for (int32_t m = 1; m <= r + s; ++m) codes[2 * (m - 1)] = 1;
  const int64_t n = static_cast<int64_t>(r) * s;
  for (int64_t k = 1; k <= n; ++k) {
    const int32_t group = t.results.pcode.group(t.e + k);
    const int32_t a = static_cast<int32_t>((k - 1) % r) + 1, b = static_cast<int32_t>((k - 1) / r) + 1;
    int32_t& inner = codes[2 * (a - 1)];
    int32_t& outer = codes[2 * (r + b - 1)];
    inner = std::min(inner, group);
    outer = std::min(outer, group);
  }
  return 0;
}

}  // namespace

int64_t q7vprz_work_size(int32_t r, int32_t s) {
  const int64_t p = static_cast<int64_t>(r) + s - 1;
  return 2 * (p + 1) + (p + 1) * (p + 2) / 2 + p * (p + 1) / 2 + 5 * p;
}

int32_t q7vprz(const MarginTable& table, std::span<int32_t> codes, int32_t capacity, std::span<double> work) {
  const int32_t r = table.r, s = table.s;
  if (r + s > capacity) return -1;
  const int64_t n = static_cast<int64_t>(r) * s;
  int64_t count = 0;
  for (int64_t k = 1; k <= n; ++k) count += estimable(table, k) ? 1 : 0;
  if (count < n) return additive_margins(table, codes, work);
  balanced_margins(table, work);
  for (int32_t m = 1; m <= r + s; ++m) codes[2 * (m - 1)] = 1;
  return 0;
}

}  // namespace ostrel
