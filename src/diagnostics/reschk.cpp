/*
 * Checks the residuals of one section trait by trait and writes the findings as text, with
 * graphics on request. For each trait, reschk first finds the ranges of residuals and fitted
 * values, which set the axes of the character plot and the regions used for the second slope. The
 * scale and slopes go into the result object, and the scale is read back when large residuals are
 * listed, so the trait loop must run before that listing. The histograms stand apart:
 * residual_classes makes its own pass over the values to find their range, and prdist reaches the
 * same code for any array of the same layout.
 */
#include "diagnostics/reschk.h"

#include <array>
#include <algorithm>
#include <cmath>

#include "diagnostics/resplots.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/prhist.h"

namespace ostrel {

namespace {

constexpr int32_t kColumns = 60;
constexpr int32_t kRows = 25;
constexpr double kFittedLimit = 1e10;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// An index outside the span reads as missing, so an empty trace array can be passed through the
// same loops as the residuals. With nt = 3, trait 2 of record 4 is at (4 - 1) * 3 + 2 - 1 = 10.
double value_of(std::span<const double> v, int64_t i, int32_t t, int32_t nt) {
  const int64_t k = (i - 1) * nt + t - 1;
  return k >= 0 && at(k) < v.size() ? v[at(k)] : kMissing;
}

// Sums of a regression of y on x: count, y, x, x^2, xy.
struct Regression {
  double m = 0, sy = 0, sx = 0, sxx = 0, sxy = 0;
  void add(double x, double y) {
    m += 1;
    sy += y;
    sx += x;
    sxx += x * x;
    sxy += x * y;
  }
  // Divides by m, so at least one point must have been added; scale_and_slopes tests m before it
  // calls this or slope().
  double sxx_corrected() const { return sxx - sx * sx / m; }
  // Least-squares slope with intercept. The points (0, 0), (1, 0.5), (2, 1) give sy = 1.5, sx = 3,
  // sxx = 5, sxy = 2.5, hence (2.5 - 1.5) / (5 - 3) = 0.5.
  double slope() const { return (sxy - sy * sx / m) / sxx_corrected(); }
};

struct Ranges {
  double rmin = 0, rmax = 0, fmin = 1e25, fmax = -1e25;
};

// Residual range always holding 0; fitted range over the present
// residuals; each widened when it is empty.
Ranges ranges(const ResidualCheck& a, int32_t t) {
  Ranges g;
  for (int64_t i = 1; i <= a.n; ++i) {
    const double r = value_of(a.residuals, i, t, a.nt);
    if (r == kMissing) continue;
    const double f = value_of(a.fitted, i, t, a.nt);
    g.rmin = std::min(g.rmin, r);
    g.rmax = std::max(g.rmax, r);
    g.fmin = std::min(g.fmin, f);
    g.fmax = std::max(g.fmax, f);
  }
  const double e = sp(1e-5f);
  // With no present residual the starting limits survive to this point and fmax becomes about
  // 1e25, which makes reschk pass the trait over. In the widening, fmax must be set first because
  // it uses the fmin not yet lowered.
  if (g.fmax - e < g.fmin) {
    g.fmax = g.fmin + e;
    g.fmin = g.fmin - e;
  }
  if (g.rmax - e < g.rmin) {
    g.rmax = g.rmin + e;
    g.rmin = g.rmin - e;
  }
  return g;
}

void character_plot(const ResidualCheck& a, int32_t t, const Ranges& g, const std::string& label) {
  std::vector<int32_t> grid(at(kColumns * kRows), 0);  // cell (c, q) at q * 60 + c - 1
  for (int64_t i = 1; i <= a.n; ++i) {
    const double r = value_of(a.residuals, i, t, a.nt);
    if (r == kMissing) continue;
    const double f = value_of(a.fitted, i, t, a.nt);
    // The factor 59.99 keeps the largest fitted value in the last column: fmin gives 1 and fmax
    // gives 60.99, cut to 60. Rows work the same way with 24.99, from 0 for rmin to 24 for rmax.
    // The clamps guard against rounding at the ends.
    const auto c = std::clamp<int64_t>(static_cast<int64_t>((f - g.fmin) * 59.99 / (g.fmax - g.fmin) + 1), 1, kColumns);
    const auto q = std::clamp<int64_t>(static_cast<int64_t>((r - g.rmin) * 24.99 / (g.rmax - g.rmin)), 0, kRows - 1);
    ++grid[at(q * kColumns + c - 1)];
  }
  fio::write(a.unit, "(/,' Plot of Residuals [',2F10.4,'] vs Fitted values [',2F10.4,'] ',A6)", g.rmin, g.rmax, g.fmin,
             g.fmax, label.substr(0, 6));
  // Printed row, counted from the top, of the line for residual zero. With rmin = 0 this is 25,
  // which no row matches, and the bottom border stands for zero; with rmax = 0 it is 0, the top
  // border.
  const int64_t zero_line = kRows - nint(-25.0 * g.rmin / (g.rmax - g.rmin));
  for (int32_t j = 0; j < kRows; ++j) {
    std::string line(kColumns, ' ');
    if (j == 0 || j == kRows - 1 || j == zero_line) {
      line.assign(kColumns, '-');
    } else {
      line.front() = line.back() = '.';
    }
    // Grid rows count upwards from the smallest residual while lines print from the top, so the
    // order is reversed here.
    const int32_t q = kRows - 1 - j;
    for (int32_t c = 1; c <= kColumns; ++c) {
      const int32_t v = grid[at(q * kColumns + c - 1)];
      // A cell shows its number of points up to 9 and a star from 10 on; counts overwrite borders
      // and the zero line, and empty cells leave them standing.
      if (v > 9.5) line[at(c - 1)] = '*';
      else if (v >= 1) line[at(c - 1)] = "123456789"[v - 1];
    }
    fio::write(a.unit, "(5X,A60)", line);
  }
}

// Scale and slopes of trait t; `notice` is set by a first slope above 0.4.
void scale_and_slopes(const ResidualCheck& a, int32_t t, const Ranges& g, ResidualCheckResult& out, bool& notice) {
  Regression sums;
  double count = 0, spread = 0;
  std::array<double, 9> region_count{}, region_f{}, region_r2{};
  for (int64_t i = 1; i <= a.n; ++i) {
    const double r = value_of(a.residuals, i, t, a.nt);
    // Zero residuals are left out because their logarithm does not exist; they also do not count
    // towards the scale. The negated form skips a NaN too.
    if (!(std::fabs(r) > 1e-37 && std::fabs(r) > 1e-11)) continue;
    const double f = value_of(a.fitted, i, t, a.nt);
    count += 1;
    spread += std::fabs(r);
    // Logarithms need positive fitted values, so one fitted value at or below zero in the trait's
    // range keeps the whole trait out of both regressions.
    if (g.fmin > 0 && f > 0) {
      sums.add(std::log(f), std::log(std::fabs(r)));
      // Fitted values are cut into tenths of their range, and the clamp merges the end ones:
      // region 1 holds the lowest two tenths, region 8 the highest two, regions 2 to 7 one tenth
      // each. For a range of 1 to 11, a value of 2.5 gives 1 and a value of 11 gives 10, clamped
      // to 8.
      const auto k = std::clamp<int64_t>(static_cast<int64_t>(10.0 * (f - g.fmin) / (g.fmax - g.fmin)), 1, 8);
      region_count[at(k)] += 1;
      region_f[at(k)] += f;
      region_r2[at(k)] += r * r;
    }
  }
  // For normal residuals the mean absolute value is about 0.8 standard deviations, so dividing by
  // 0.8 estimates the standard deviation: a mean of 1.6 gives 2. A trait without usable residuals
  // gets 1, which keeps later divisions by the scale valid.
  out.scale[at(t)] = spread == 0.0 ? 1.0 : (spread / std::max(1.0, count)) / sp(0.8f);
  // Slopes are fitted only when every counted residual entered the sums and there are at least 10;
  // otherwise both stay at their initial 0.
  if (!(sums.m >= count - sp(0.05f) && sums.m >= 10)) return;
  if (sums.sxx_corrected() > 1e-37) {
    out.slope1[at(t)] = sums.slope();
    if (out.slope1[at(t)] > sp(0.4f)) notice = true;
  }
  Regression regions;
  for (int k = 1; k <= 8; ++k) {
    // Regions with fewer than two residuals are dropped, and at least three must remain for a
    // second slope.
    if (region_count[at(k)] <= 1) continue;
    // Half the log of the mean square is the log of the root mean square residual, taken about
    // zero rather than about the region's own mean.
    regions.add(std::log(region_f[at(k)] / region_count[at(k)]),
                0.5 * std::log(region_r2[at(k)] / region_count[at(k)]));
  }
  // Regions whose mean fitted values coincide leave no spread to regress on.
  if (regions.m > 2 && regions.sxx_corrected() > 1e-37) out.slope2[at(t)] = regions.slope();
}

void slope_report(const ResidualCheck& a, const ResidualCheckResult& out, bool notice) {
  // Element 0 is unused and must not be printed, so the span starts at trait 1.
  const auto traits = std::span<const double>(out.slope1).subspan(1);
  const std::string first =
      fio::format("(' SLOPES FOR LOG(ABS(RES)) on LOG(PV) for Section',I4,20(/,10F7.2))", a.section, traits);
  fio::write_line(a.unit, first);
  fio::write(a.unit, "(' SLOPES FOR LOG(SDi) on LOG(PVBari) for Section',I4,20(/,10F7.2))", a.section,
             std::span<const double>(out.slope2).subspan(1));
  if (!notice) return;
  fio::write_line(a.report_channel, first);
  const std::string indent(9, ' ');
  fio::write_line(a.unit, " Notice: The second [set of] slope[s] are derived after splitting");
  for (const char* text : {"the X (PV) space into 8 regions and regressing the",
                           "log(StandardDeviation within region) against log(Mean PV in region)",
                           "One-slope is a suggested power transformation to remove any dependence",
                           "of variance on mean: i.e. 0==> OK, 0.5 ==> SQRT, 1.0 ==> log.",
                           "Transformation will not reduce the slope if the heterogeneity", "is not mean dependent."})
    fio::write_line(a.unit, indent + text);
}

// The histogram of one trait; false when it cannot be made.
bool trait_histogram(PlotContext& plots, std::span<const double> values, int64_t n, int32_t nt, int32_t t, int unit,
                     bool stats_line, bool plot, const std::string& label) {
  const ResidualClasses c = residual_classes(values, n, nt, t);
  if (c.counts.empty()) return false;
  // The trait letter repeats after 26 traits: trait 27 is A again.
  const std::string title = label + "_" + static_cast<char>('A' + (t - 1) % 26);
  prhist(title, c.counts, unit, c.low, c.high);
  if (plot) plothist(plots, title + "  ", c.counts, *std::max_element(c.counts.begin(), c.counts.end()), c.low, c.high);
  if (stats_line) {
    fio::write(unit, "(' Min Mean Max ',3G12.5,' omitting',I6,' zeros')", c.low, c.mean, c.high, c.zeros);
    fio::write_line(unit, "");
  }
  return true;
}

std::string trimmed_label(std::string label) {
  if (!label.empty() && label.front() == '_') label.erase(0, 1);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

void large_residuals(const ResidualCheck& a, ResidualCheckResult& out) {
  const std::string layout = "(' STND RES',I7,G13.5,8F10.2,10(:,/,3X,12F6.2))";
  for (int64_t i = 1; i <= a.n; ++i) {
    bool flagged = false;
    for (int32_t t = 1; t <= a.nt && !flagged; ++t) {
      const double r = value_of(a.residuals, i, t, a.nt);
      // Only a trait with a positive fitted value can flag a record, and the first one found ends
      // the search. With a scale of 2 the residual must exceed 7.4 in size.
      flagged =
          std::fabs(r) > 1e-37 && value_of(a.fitted, i, t, a.nt) > 0 && std::fabs(r) > sp(3.7f) * out.scale[at(t)];
    }
    if (!flagged || !a.listing) continue;
    ++out.listed;
    // Residual plus fitted value restores the data value, taken from trait 1 whichever trait
    // caused the flag.
    const double data = value_of(a.residuals, i, 1, a.nt) + value_of(a.fitted, i, 1, a.nt);
    std::vector<double> scaled;
    for (int32_t t = 1; t <= a.nt; ++t) scaled.push_back(value_of(a.residuals, i, t, a.nt) / out.scale[at(t)]);
    fio::write(a.unit, layout, i, data, scaled);
    if (!a.trace || a.trace_level <= 2) continue;
    for (const std::span<const double> extra : {a.trace1, a.trace2}) {
      std::vector<double> v;
      for (int32_t t = 1; t <= a.nt; ++t) v.push_back(value_of(extra, i, t, a.nt));
      fio::write(a.unit, layout, i, data, v);
    }
  }
  if (out.listed < 1) return;
  fio::write(a.unit, "(' The preceding lines report the data record number,',/,5X,A,/,5X,A)",
             "a data value to help identify the record, and,",
             "the scaled (by an approximate standard deviation) residual.");
  const std::string line = fio::free_format(out.listed, " possible outliers: see .res file");
  fio::write_line(a.report_channel, line);
  fio::write_line(a.screen_channel, line);
}

}  // namespace

ResidualClasses residual_classes(std::span<const double> values, int64_t n, int32_t nt, int32_t t) {
  ResidualClasses c;
  double count = 0, low = 1e10, high = -1e10, sum = 0;
  for (int64_t i = 1; i <= n; ++i) {
    const double r = value_of(values, i, t, nt);
    if (r == kMissing) continue;
    count += 1;
    low = std::min(low, r);
    high = std::max(high, r);
    sum += r;
  }
  if (count < 10) return c;
  const int64_t classes = std::min<int64_t>(n / 2 + 5, 55);
  // The scale places low and high at the centres of the first and last class. With n = 20 there
  // are 15 classes; for values from -7 to 7 the scale is 1, and 0.6 gives 7.6 + 1.5 = 9.1, class
  // 9, centred on 1.
  const double s = static_cast<double>(classes - 1) / (high - low);
  // Equal values give an infinite scale: no histogram, as for an undefined one.
  if (!std::isfinite(s)) return c;
  c.counts.assign(at(classes), 0);
  for (int64_t i = 1; i <= n; ++i) {
    const double r = value_of(values, i, t, nt);
    if (r != kMissing && std::fabs(r) >= 1e-9) {
      const auto k = std::clamp<int64_t>(static_cast<int64_t>((r - low) * s + 1.5), 1, classes);
      ++c.counts[at(k - 1)];
    } else {
      ++c.zeros;
    }
  }
  c.low = low;
  c.high = high;
  // Missing values are not in the sum and near-zero ones add next to nothing, so the mean is in
  // effect that of the values placed in classes.
  c.mean = n > c.zeros ? sum / static_cast<double>(n - c.zeros) : 0.0;
  return c;
}

std::string reschk_label(int32_t section) {
  std::string label = fio::format("(I6)", section) + "  ";
  if (section == 0) {
    label = "_RvE    ";
  } else if (section >= 1 && section <= 9) {
    label = "_RvE_" + std::to_string(section) + "  ";
  } else if (section >= 10 && section <= 99) {
    label = "_RvE" + std::to_string(section) + "  ";
  } else if (section >= 100) {
    // The number is right-justified in six columns, so a three-digit section leaves exactly three
    // blanks for this prefix.
    label.replace(0, 3, "RvE");
    if (label[3] == ' ') label[3] = '_';
  }
  if (label[4] == ' ' && label[5] != ' ') label[4] = '_';
  return label;
}

ResidualCheckResult reschk(PlotContext& plots, const ResidualCheck& a) {
  ResidualCheckResult out;
  const int32_t nt = std::max(a.nt, 0);
  // One extra element lets the vectors be indexed by trait number from 1; the initial values stand
  // for traits that are passed over.
  out.scale.assign(at(nt) + 1, 1.0);
  out.slope1.assign(at(nt) + 1, 0.0);
  out.slope2.assign(at(nt) + 1, 0.0);
  const std::string label = reschk_label(a.section);
  if (a.graphics) airesp(plots, a.residuals, a.fitted, nt, a.n, kMissing, label);
  bool notice = false;
  for (int32_t t = 1; t <= nt; ++t) {
    const Ranges g = ranges(a, t);
    // A trait with huge fitted values is passed over: slope 0, scale 1.
    if (g.fmax > kFittedLimit) continue;
    character_plot(a, t, g, label);
    scale_and_slopes(a, t, g, out, notice);
  }
  slope_report(a, out, notice);
  if (a.n >= 10 && nt >= 1 && a.unit >= 6) {
    const std::string title = trimmed_label(label);
    for (int32_t t = 1; t <= nt; ++t)
      if (!trait_histogram(plots, a.residuals, a.n, nt, t, a.unit, true, a.graphics, title)) break;
  }
  // Compares against the scales set in the trait loop; a trait passed over there is judged with
  // scale 1, that is, on its raw residuals.
  large_residuals(a, out);
  return out;
}

void prdist(PlotContext& plots, std::span<const double> values, int64_t n, int32_t nt, int unit, bool stats_line,
            bool plot, const std::string& label) {
  // The same limits that reschk applies before its own histograms.
  if (n < 10 || unit < 6) return;
  const std::string title = trimmed_label(label);
  for (int32_t t = 1; t <= nt; ++t)
    if (!trait_histogram(plots, values, n, nt, t, unit, stats_line, plot, title)) return;
}

}  // namespace ostrel
