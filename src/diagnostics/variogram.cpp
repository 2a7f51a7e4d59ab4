/*
 * Computes semivariograms in two ways, prints them to a unit and returns them for plotting. For a
 * grid, s2dsvg sums squared differences of pairs of present cells by classes of row and column
 * lag, turns the sums into semivariances and prints a character map; grid_surface wraps that
 * result as a surface for the plots. For scattered points, spatvg sorts pairs into 13 distance
 * classes and up to 8 directions, then has write_point_table and point_plot report them. Sums
 * become semivariances in place, so accumulation, division and printing must keep their order.
 */
#include "diagnostics/variogram.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/write.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Eleven symbols from the smallest value to the largest; s2dsvg clamps its level to 1..11 before
// indexing, so the length and the clamp must change together.
constexpr std::string_view kLevels = "<LOo-.+xXH>";
// As a row class this ends the scan in s2dsvg; as a column class it is accumulated but lies
// outside the reported extent.
constexpr int32_t kHiddenClass = 21;
constexpr int32_t kMaxClass = 20;
// Column classes of the accumulation run from -20 to 21: offset and width.
constexpr int32_t kColumnOffset = 21;
// Classes -20..21 shift to slots 1..42, so slot 0 stays unused.
constexpr int32_t kColumnWidth = 43;

std::string trimmed(const std::string& s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Also cuts a longer string, so the result has exactly n characters.
std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// The largest lag of row class r: j - 2 for the first j with class(j) > r.
int32_t row_lag_label(const std::vector<int32_t>& classes, int32_t r) {
  // The index k is itself a lag, so the entry before the first larger class is the answer: for r =
  // 10 the first class 11 is at k = 14, which gives 13.
  for (std::size_t k = 0; k < classes.size(); ++k)
    if (classes[k] > r) return static_cast<int32_t>(k) - 1;
  return static_cast<int32_t>(classes.size()) - 1;
}

void grid_heading(const GridVariogramArgs& a, double low, double high) {
  const std::string name = trimmed(a.name);
  // The part up to and including the first dot names what the rows relate to: "yield.row" gives
  // "yield.".
  const auto dot = name.find('.');
  if (dot != std::string::npos)
    fio::write(a.unit,
               "(' Abbreviated Variogram of ',A,'; rows relate to ',A,/,' range',F12.3,' <LOo-.+xXH>',F12.3,"
               "' as Percent of max')",
               name, name.substr(0, dot + 1), low, high);
  else
    fio::write(a.unit,
               "(' Abbreviated Variogram of ',A,';',/,' range',F12.3,' <LOo-.+xXH>',F12.3,' as Percent of max')", name,
               low, high);
}

// One character row: the row label, the map characters and the
// percentages of the largest value; percentages beyond the 25 of the
// record go on continuation lines.
void grid_row(const GridVariogramArgs& a, int32_t label, const std::string& chars, const std::vector<int32_t>& pct) {
  const std::size_t first = std::min<std::size_t>(pct.size(), 25);
  fio::write(a.unit, "(' Lag',I3,' ',A,1X,25I4)", label, chars,
             std::vector<int32_t>(pct.begin(), pct.begin() + static_cast<std::ptrdiff_t>(first)));
  for (std::size_t k = first; k < pct.size(); k += 25) {
    const std::size_t end = std::min(pct.size(), k + 25);
    fio::write(a.unit, "(8X,25I4)",
               std::vector<int32_t>(pct.begin() + static_cast<std::ptrdiff_t>(k),
                                    pct.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

}  // namespace

// Entry k holds the class of lag k. Lags 0 to 8 have a class each; from there the classes widen,
// and they never decrease, which the scan in s2dsvg and row_lag_label rely on.
std::vector<int32_t> variogram_lag_classes(int32_t n) {
  std::vector<int32_t> c(at(std::max(n, 0)));
  for (int32_t j = 1; j <= n; ++j) {
    if (j <= 9) {
      c[at(j - 1)] = j;
      continue;
    }
    const int32_t u = c[at(j - 2)];
    // Class u ends at j = u + (u - 8)^2: class 9 at 10, class 10 at 14, class 20 at 164. So j =
    // 165, lag 164, is the first of the hidden class.
    const int32_t next = j > u + (u - 8) * (u - 8) ? u + 1 : u;
    c[at(j - 1)] = next > kMaxClass ? kHiddenClass : next;
  }
  return c;
}

// Returns early, without setting made, when the field is empty, y is shorter than rows times
// columns, or the well-filled cells show no spread.
GridVariogram s2dsvg(const GridVariogramArgs& a) {
  GridVariogram g;
  const int32_t R = a.rows, C = a.columns;
  if (R < 1 || C < 1 || a.y.size() < at(int64_t{R} * C)) return g;
  const std::vector<int32_t> cls = variogram_lag_classes(std::max(R, C));
  const auto y = [&](int32_t i, int32_t j) { return a.y[at(int64_t{i - 1} * C + j - 1)]; };

  // Sums and counts by row class 1..20 and column class -20..21.
  std::vector<double> sums(at(kMaxClass + 1) * kColumnWidth, 0.0);
  std::vector<int64_t> counts(sums.size(), 0);
  const auto cell = [&](int32_t r, int32_t c) { return at(r) * kColumnWidth + at(c + kColumnOffset); };
  for (int32_t i = 1; i <= R; ++i)
    for (int32_t j = 1; j <= C; ++j) {
      const double yij = y(i, j);
      if (yij == a.missing) continue;
      // Earlier rows from the nearest; row lags of class 21 end the scan.
      for (int32_t k = i; k >= 1; --k) {
        const int32_t cr = cls[at(i - k)];
        // Classes grow with the lag, so rows still farther away are hidden too.
        if (cr == kHiddenClass) break;
        // The window bounds the work per cell: lag 164 is already in class 21, so wider lags would
        // add nothing that is reported.
        for (int32_t l = std::max(1, j - 164); l <= std::min(C, j + 164); ++l) {
          const double ykl = y(k, l);
          if (ykl == a.missing) continue;
          const int32_t d = j - l;
          const int32_t width = cls[at(std::abs(d))];
          // Two-sided classes are centred on lag 0: a column lag of +1 or -1 has width 2 and
          // becomes class 1 or -1. One-sided classes ignore the sign and start at 1 for lag 0.
          const int32_t cc = a.two_sided ? (d > 0 ? width - 1 : d < 0 ? 1 - width : 0) : width;
          const double diff = yij - ykl;
          sums[cell(cr, cc)] += diff * diff;
          // Within one row a pair is met from both of its ends, so one-sided counts there include
          // it twice; the sum doubles as well and the semivariance is unchanged.
          counts[cell(cr, cc)] += 1;
        }
      }
    }

  // Extent: the class of the largest lag is left out.
  int32_t nr = std::clamp(cls[at(R - 1)] - 1, 1, kMaxClass);
  // Both extents stay at least 1: 20 columns have a largest lag of 19 in class 11, so m = 10,
  // while a single column still gives m = 1.
  const int32_t m = std::clamp(cls[at(C - 1)] - 1, 1, kMaxClass);
  g.lo = a.two_sided ? -(m - 1) : 1;
  g.hi = a.two_sided ? m - 1 : m;
  // Row lag 0 with column lag 0 holds nothing but cells paired with themselves; their zero
  // differences would otherwise pull vmin to 0.
  counts[cell(1, a.two_sided ? 0 : 1)] = 0;  // removes the self-pairs

  // Semivariances in units of scale^2 and their range over cells of more
  // than 5 pairs (starting values the single-precision 1e12).
  double vmin = 999999995904.0, vmax = -999999995904.0;
  for (int32_t r = 1; r <= nr; ++r)
    for (int32_t c = g.lo; c <= g.hi; ++c) {
      const int64_t n = counts[cell(r, c)];
      if (n <= 0) continue;
      double& s = sums[cell(r, c)];
      // The test avoids division by zero. Cells with 1 to 5 pairs are converted too, though they
      // do not affect the range.
      if (a.scale * static_cast<double>(n) > 0.0) s = s * 0.5 / (a.scale * a.scale) / static_cast<double>(n);
      if (n > 5) {
        vmin = std::min(vmin, s);
        vmax = std::max(vmax, s);
      }
    }
  if (!(vmin < vmax)) return g;
  if (a.print) grid_heading(a, vmin * a.scale * a.scale, vmax * a.scale * a.scale);
  // A tiny spread would blow up the level factor below; the widened vmax is also the one returned,
  // while the heading shows the measured one.
  if (vmax <= vmin + static_cast<double>(1e-8f)) vmax = vmin + 1.0;

  // With 10.99 rather than 11 the largest value gives 11.99 and truncates to level 11; the
  // smallest gives level 1, and the midpoint 6.495 gives level 6, '.'.
  const double spread = static_cast<double>(10.99f) / (vmax - vmin);
  for (int32_t r = 1; r <= nr; ++r) {
    std::string chars;
    std::vector<int32_t> pct;
    bool any = false;
    for (int32_t c = g.lo; c <= g.hi; ++c) {
      const int64_t n = counts[cell(r, c)];
      const double v = sums[cell(r, c)];
      if (n <= 5) {
        chars += '*';
      } else {
        any = true;
        const auto k = std::clamp<int64_t>(static_cast<int64_t>((v - vmin) * spread + 1.0), 1, 11);
        chars += kLevels[at(k - 1)];
      }
      // Cells shown as '*' get a percentage as well, and it may exceed 100 because vmax leaves
      // them out.
      pct.push_back(static_cast<int32_t>(std::lround(100.0 * v / vmax)));
    }
    if (!any) {
      // The first row without a well-filled cell ends the map; later rows are dropped from the
      // print and the result.
      nr = r - 1;
      break;
    }
    if (a.print) grid_row(a, row_lag_label(cls, r), chars, pct);
  }

  if (a.print) {
    fio::write(a.unit,
               "(' Legend: The characters <, L, O, o, -, ., +, x, X, H and > each represent',/,24X,"
               "'9% of the range; * represents NA.')");
    // Brings the values near 1 to suit F5.2: a range of 20 to 60 gives f = 0.025 and prints 0.50
    // to 1.50.
    const double f = vmax > 1.0 && vmax < 10.0 ? 1.0 : 2.0 / (vmin + vmax);
    fio::write(a.unit, "(' Variogram values (times ',G11.4,')')", f);
    for (int32_t r = 1; r <= nr; ++r) {
      std::vector<double> row;
      for (int32_t c = g.lo; c <= g.hi; ++c) row.push_back(f * sums[cell(r, c)]);
      fio::write(a.unit, "(' Lag',I3,41F5.2)", row_lag_label(cls, r), row);
    }
  }

  g.made = true;
  g.row_classes = nr;
  g.vmin = vmin;
  g.vmax = vmax;
  for (int32_t r = 1; r <= nr; ++r) {
    std::vector<double> gr;
    std::vector<int64_t> nr_row;
    for (int32_t c = g.lo; c <= g.hi; ++c) {
      gr.push_back(sums[cell(r, c)]);
      nr_row.push_back(counts[cell(r, c)]);
    }
    g.gamma.push_back(std::move(gr));
    g.count.push_back(std::move(nr_row));
  }
  return g;
}

VariogramSurface grid_surface(const GridVariogram& g, int32_t columns) {
  VariogramSurface v;
  v.first = g.lo;
  v.last = g.hi;
  v.columns = columns;
  v.rows = g.row_classes;
  v.vmax = g.vmax;
  // The lambda refers to g, so g must outlive the surface. Indices outside the stored classes read
  // as 0.
  v.value = [&g](int32_t j, int32_t i) {
    if (i < 1 || i > std::ssize(g.gamma) || j < g.lo || j > g.hi) return 0.0;
    return g.gamma[at(i - 1)][at(j - g.lo)];
  };
  return v;
}

namespace {

// Direction class of a pair with slope t among D sectors (thresholds in
// single precision: the tangents of the sector edges).
int32_t direction_class(double t, int32_t directions) {
  const auto f = [](float v) { return static_cast<double>(v); };
  if (directions == 4) {
    if (std::fabs(t) > f(2.42f)) return 2;
    if (t > f(0.42f)) return 3;
    if (t < -f(0.42f)) return 1;
    return 4;
  }
  if (directions == 6) {
    if (std::fabs(t) > f(3.732f)) return 3;
    if (t > 1.0) return 4;
    if (t > f(0.268f)) return 5;
    if (t > -f(0.268f)) return 6;
    if (t < -1.0) return 2;
    return 1;
  }
  // For 8 directions, and the tests must stay in this order, since each relies on the earlier ones
  // having taken the steeper slopes.
  if (std::fabs(t) > 5.0) return 4;
  if (t > f(1.5f)) return 5;
  if (t > f(0.67f)) return 6;
  if (t > f(0.2f)) return 7;
  if (t > -f(0.2f)) return 8;
  if (t > -f(0.67f)) return 1;
  if (t > -f(1.5f)) return 2;
  return 3;
}

void write_point_table(const PointVariogramArgs& a, const PointVariogram& p, double mean_square) {
  const int32_t q = 180 / p.directions;
  for (int32_t k = 1; k <= p.directions; ++k) {
    std::vector<double> pct;
    std::vector<int64_t> n;
    for (int32_t e = 0; e < 13; ++e) {
      // Empty cells carry -1 and are printed as 0; the count line below tells them apart.
      const double v = std::max(p.gamma[at(k - 1)][at(e)], 0.0);
      pct.push_back(mean_square > 0.0 ? 100.0 * v / mean_square : 0.0);
      n.push_back(p.count[at(k - 1)][at(e)]);
    }
    fio::write(a.unit, "(I4,13F7.1)", (p.directions - 1) * q - (k - 1) * q, pct);
    fio::write(a.unit, "(2X,13I7)", n);
  }
}

// The character plot: digit k on the line of each non-negative cell, the
// lines 35 down to 1 written from the first that holds a mark.
void point_plot(const PointVariogramArgs& a, PointVariogram& p) {
  p.plot.assign(35, std::string(78, ' '));
  double largest = 0.0;
  for (const auto& row : p.gamma)
    for (double v : row) largest = std::max(largest, v);
  const double h = 3.0 * largest / 100.0;
  for (int32_t k = 1; k <= p.directions; ++k)
    for (int32_t e = 1; e <= 13; ++e) {
      const double v = p.gamma[at(k - 1)][at(e - 1)];
      if (v < 0.0) continue;
      // With no spread every mark stands on the lowest line.
      const int64_t line = h > 0.0 ? std::min<int64_t>(static_cast<int64_t>(v / h + 1.0), 35) : 1;
      // Columns reach at most 1 + 72 + 4 = 77 of 0..77. Directions 2 and 3 share a column, as do 4
      // and 5, and 6 and 7; on the same line the later digit replaces the earlier.
      p.plot[at(line - 1)][at(1 + 6 * (e - 1) + k / 2)] = static_cast<char>('0' + k);
    }
  bool started = false;
  for (int32_t line = 35; line >= 1; --line) {
    const std::string& text = p.plot[at(line - 1)];
    started = started || text.find_first_not_of(' ') != std::string::npos;
    if (started) fio::write(a.unit, "(I5,1X,A)", 3 * line - 1, text);
  }
}

}  // namespace

PointVariogram spatvg(const PointVariogramArgs& a) {
  PointVariogram p;
  // Yields 4, 6 or 8, the counts direction_class knows: 0 gives 4, 7 gives 6, 12 gives 8.
  p.directions = 2 * std::min(std::max(a.vgs / 2, 2), 4);
  if (a.section > 0) fio::write(a.unit, "(/,' Spatial variogram for section ',I3)", a.section);
  else fio::write(a.unit, "(/,' Spatial variogram for ',A)", padded(a.name, 48));

  const int64_t G = std::max<int64_t>(0, std::min<int64_t>(a.points, static_cast<int64_t>(a.values.size())));
  double mean_square = 0.0;
  for (int64_t i = 0; i < G; ++i) mean_square += a.values[at(i)] * a.values[at(i)];
  if (G > 0) mean_square /= static_cast<double>(G);

  const int32_t n = a.per_point;
  // Without usable coordinates no pairs are formed, but the table and plot are still written.
  const bool usable = (n == 1 || n == 2) && a.coords.size() >= at(G * n);
  double s = 0.0;
  if (usable) {
    if (n == 1) p.directions = 1;
    std::array<double, 2> lo{1e300, 1e300}, hi{-1e300, -1e300};
    for (int64_t i = 0; i < G; ++i)
      for (int32_t c = 0; c < n; ++c) {
        lo[at(c)] = std::min(lo[at(c)], a.coords[at(i * n + c)]);
        hi[at(c)] = std::max(hi[at(c)], a.coords[at(i * n + c)]);
      }
    const double range = n == 1 ? hi[0] - lo[0] : std::max(hi[0] - lo[0], hi[1] - lo[1]);
    if (range > 0.0) {
      // In two dimensions a range of 24 gives s = 0.5, so distance 7 falls in class 3. In one
      // dimension the factor below 12 puts the full range in class 11.
      s = (n == 1 ? static_cast<double>(11.988f) : 12.0) / range;
    } else if (G > 1) {
      fio::write_line(a.unit, " Notice: the points do not spread: every pair is in the first distance class.");
    }
    for (int64_t i = 0; i < G; ++i)
      for (int64_t j = i + 1; j < G; ++j) {
        const double dx = a.coords[at(i * n)] - a.coords[at(j * n)];
        const double dy = n == 2 ? a.coords[at(i * n + 1)] - a.coords[at(j * n + 1)] : 0.0;
        const double d = n == 1 ? std::fabs(dx) : std::hypot(dx, dy);
        // A diagonal distance can exceed the larger side, so the index is capped at the last
        // class.
        const auto e = std::min<int64_t>(static_cast<int64_t>(d * s), 12);
        // Equal x coordinates count as a steep slope, which avoids division by zero. Swapping the
        // points leaves dy / dx unchanged, so the pair order does not matter.
        const int32_t k = n == 1 ? 1 : direction_class(dx == 0.0 ? 1000.0 : dy / dx, p.directions);
        const double diff = a.values[at(i)] - a.values[at(j)];
        p.gamma[at(k - 1)][at(e)] += diff * diff;
        p.count[at(k - 1)][at(e)] += 1;
      }
  }
  for (int32_t k = 0; k < p.directions; ++k)
    for (int32_t e = 0; e < 13; ++e) {
      const int64_t c = p.count[at(k)][at(e)];
      double& v = p.gamma[at(k)][at(e)];
      // Empty cells beyond the first distance class become -1, which point_plot and
      // draw_semivariogram skip; an empty first class is not marked, as the drawn line starts
      // there.
      if (c > 0) v = v * 0.5 / static_cast<double>(c);
      else if (e > 0) v = -1.0;
    }
  write_point_table(a, p, mean_square);
  point_plot(a, p);
  if (p.directions == 4) fio::write_line(a.unit, " Angles: 135  90  45  0");
  else if (p.directions == 6) fio::write_line(a.unit, " Angles:  150  120   90   60   30   0");
  else fio::write_line(a.unit, " Angles: 157  135  112  90  68  45  22  0");

  // Replaces the lowest line of the stored plot, so it must follow point_plot, which has already
  // written that line with its marks.
  p.plot[0] = a.section > 0 ? fio::format("('Residuals in Section',I3)", a.section) : trimmed(a.name) + " predictors";
  // Zero when there is no spread, for which draw_semivariogram draws no distance scale.
  p.last_distance = s > 0.0 ? 12.0 / s : 0.0;
  return p;
}

}  // namespace ostrel
