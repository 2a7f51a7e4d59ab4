/*
 * Turns one residual field into a printed spatial report with optional plots. auto2d derives sigma
 * from the variance, and the local steps read the residuals through a Field view of the caller's
 * data. The autocorrelations are formed once and then printed either beside the character map or
 * as a table of their own, never both. The order of the steps is the order of the output. Early
 * returns cut the report short for a tiny field, a variance that is not positive, a field without
 * spread or a negative print level.
 */
#include "diagnostics/auto2d.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/resplots.h"
#include "diagnostics/rowplt.h"
#include "diagnostics/variogram.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Eleven classes from strongly negative to strongly positive; the blank in the middle (index 5)
// stands for residuals near zero.
constexpr std::string_view kScale = "<LOo- +xXH>";

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A view of the field stored row by row: it owns nothing, so the caller's vector must outlive it.
// Rows and columns count from 1. A cell beyond the end of a short vector reads as missing.
struct Field {
  std::span<const double> y;
  int32_t rows, columns;
  double cell(int64_t i, int64_t j) const {
    const int64_t k = (i - 1) * columns + j - 1;
    return k >= 0 && at(k) < y.size() ? y[at(k)] : kMissing;
  }
};

// Also cuts a text longer than n, so the result has exactly n characters.
std::string padded(std::string text, std::size_t n) {
  text.resize(n, ' ');
  return text;
}

void write_residual_line(const Auto2dArgs& a, int64_t j, int64_t i, double value) {
  fio::write(a.unit, "(' Residual [section',I3,', column ',I0,' (of ',I0,'), row ',I0,' (of ',I0,')] is',F6.2,' SD')",
             a.section, j, a.columns, i, a.rows, value);
}

// Returns the text instead of writing it, so that outlier_scan can repeat the last line on the
// report and the screen.
std::string residual_line(const Auto2dArgs& a, int64_t j, int64_t i, double value) {
  return fio::format("(' Residual [section',I3,', column ',I0,' (of ',I0,'), row ',I0,' (of ',I0,')] is',F6.2,' SD')",
                     a.section, j, a.columns, i, a.rows, value);
}

// The plot label of a section: max(section, 1) as I5 with three blanks,
// its blank third or fourth character made "_", its first two "Sn".
std::string plot_site(int32_t section) {
  // Section 3 gives "Sn__3" and section 12 gives "Sn_12", each with three blanks after it.
  std::string site = fio::format("(I5)", std::max(section, 1)) + "   ";
  for (std::size_t k : {std::size_t{2}, std::size_t{3}})
    if (site[k] == ' ') site[k] = '_';
  return site.replace(0, 2, "Sn");
}

// Step 6: residuals beyond 4.5 sigma, and the column and row means, which
// the plot of rows and columns shows.
void extreme_residuals(PlotContext& plots, const Auto2dArgs& a, const Field& f, double sigma) {
  const int64_t r = a.rows, c = a.columns;
  // Beyond the size limits, a field with more rows plus columns than observations is passed over
  // too.
  if (r < 2 || c < 2 || r + c > 10000 || r + c > a.observations) return;
  std::vector<double> column_sum(at(c), 0.0), row_sum(at(r), 0.0), column_count(at(c), 0.0), row_count(at(r), 0.0);
  for (int64_t j = 1; j <= c; ++j)
    for (int64_t i = 1; i <= r; ++i) {
      const double y = f.cell(i, j);
      if (y == kMissing) continue;
      const double z = std::fabs(y) / sigma;
      // z is an absolute value, so the line shows the size of the residual but not its sign.
      if (z > 4.5) write_residual_line(a, j, i, z);
      column_sum[at(j - 1)] += y;
      row_sum[at(i - 1)] += y;
      column_count[at(j - 1)] += 1;
      row_count[at(i - 1)] += 1;
    }
  if (!a.graphics || r * c >= 1000) return;
  // A column with one cell already holds its mean, and an empty one stays 0. The rows get the same
  // result from the divisor of at least 1.
  for (int64_t j = 0; j < c; ++j)
    if (column_count[at(j)] > 1) column_sum[at(j)] /= column_count[at(j)];
  for (int64_t i = 0; i < r; ++i) row_sum[at(i)] /= std::max(row_count[at(i)], 1.0);
  bool graphics = a.graphics;
  plotrc(plots, plot_site(a.section), column_sum, row_sum, a.y, kMissing, graphics);
}

char map_character(double y, double sigma) {
  // Classes are half a sigma wide: y = 0 gives k = 6, the blank, y = sigma gives 8, "x", and y =
  // -sigma gives 4, "o". Larger residuals fall into the end classes through the clamp. The missing
  // marker is so close to zero that it also maps to the blank.
  const auto k = std::clamp<int64_t>(static_cast<int64_t>(2.0 * y / sigma + 6.5), 1, 11);
  return kScale[at(k - 1)];
}

std::string table_values(const Autocorrelations& ac, int32_t v, const char* layout) {
  return fio::format(layout, ac.r[at(v)]);
}

// Step 12: the character map, with the autocorrelations beside it when
// they fit; returns whether they stood beside it.  Lines are as long as
// the field needs.
bool character_map(const Auto2dArgs& a, const Field& f, double sigma, const Autocorrelations& ac) {
  const int32_t r = a.rows, c = a.columns;
  const int32_t values = 2 * ac.row_lags - 1;
  const int32_t width = std::min(r < 76 ? std::max(r, c) : std::min(c, 75), 75);
  // Each autocorrelation takes 7 characters. With 3 row lags there are 5 values, 35 characters,
  // and a map 20 wide fits; with 6 row lags the 77 characters of the values alone already rule it
  // out.
  const bool beside = r < 76 && 7 * values + width < 77;
  const auto chars = [&](int64_t i, int64_t j) { return map_character(f.cell(i, j), sigma); };
  if (r < 76) {
    // A line runs along the longer side of the field, so a field with more rows than columns is
    // printed turned, one column to a line.
    const bool by_column = c < r || c == 1;
    const int32_t lines = by_column ? c : r;
    const int32_t length = by_column ? r : c;
    for (int32_t k = 1; k <= lines; ++k) {
      std::string text;
      for (int32_t p = 1; p <= std::min(length, width); ++p) text += by_column ? chars(p, k) : chars(k, p);
      std::string line = "  |" + text + "|";
      if (beside && k <= ac.column_lags) line += fio::format("(I4)", k) + table_values(ac, k - 1, "(12F7.3)");
      fio::write_line(a.unit, line);
    }
    return beside;
  }
  if (c == 1) {
    // Splits a single long column into lines of nearly equal length, at most 75 cells: 100 rows
    // give q = 1 and w = 50, two lines of 50.
    const int32_t q = (r - 1) / 75;
    const int32_t w = (r + q) / (q + 1);
    for (int32_t first = 1; first <= r; first += w) {
      std::string text;
      for (int32_t i = first; i < first + w && i <= r; ++i) text += chars(i, 1);
      fio::write_line(a.unit, "  |" + text + "|");
    }
    return false;
  }
  // Blocks of rows (or columns) side by side, "|" after each.
  const int32_t m = std::min(r, c);
  const int32_t wide = m >= 75 ? m : 75;
  const bool row_blocks = c < r;
  const int32_t block = row_blocks ? c : r;
  const int32_t count = row_blocks ? r : c;
  // A block needs its own width plus one separator, except the last, hence the + 1 on both sides.
  // For 100 rows of 10 columns this is 76 / 11 = 6 blocks to a line and 17 lines.
  const int32_t per_line = std::max((wide + 1) / (block + 1), 1);
  const int32_t lines = (count - 1) / per_line + 1;
  for (int32_t l = 1; l <= lines; ++l) {
    std::string text;
    for (int32_t b = l; b <= count; b += lines) {
      if (!text.empty()) text += '|';
      for (int32_t p = 1; p <= block; ++p) text += row_blocks ? chars(b, p) : chars(p, b);
    }
    fio::write_line(a.unit, "  |" + text + "|");
  }
  return false;
}

// Step 13: the autocorrelation table on its own.
void separate_table(const Auto2dArgs& a, const Autocorrelations& ac) {
  // With a single row lag there is one value for each column lag, so they go on one line instead
  // of one line each.
  if (2 * ac.row_lags - 1 > 1) {
    for (int32_t k = 1; k <= ac.column_lags; ++k) {
      const std::string line = fio::format("(I4)", k) + table_values(ac, k - 1, "(12F6.2)");
      if (a.print_level >= 0) fio::write_line(a.unit, line);
      if (a.copy_flag) fio::write_line(a.copy_unit, line);
    }
    return;
  }
  std::vector<double> first;
  for (int32_t v = 0; v < ac.column_lags; ++v) first.push_back(ac.r[at(v)][0]);
  if (a.print_level >= 0) fio::write(a.unit, "(I4,12F6.2)", 1, first);
}

// Step 15: the residuals in percent of sigma.
void percent_listing(const Auto2dArgs& a, const Field& f, double sigma) {
  fio::write(a.unit, "(/,'   Residuals [Percentage of sigma = ',G11.4,']')", sigma);
  const int32_t r = a.rows, c = a.columns;
  // Chooses the direction that keeps lines short: 40 rows of 10 columns are listed by row, while
  // 10 rows of 40 columns are listed by column. Both give 40 lines of 10 values.
  const bool by_row = (c < 25 && r > 25) || (r <= c && c <= 25);
  const auto percent = [&](int64_t i, int64_t j) {
    const double y = f.cell(i, j);
    return y == kMissing ? int64_t{0} : nint(100.0 * y / sigma);
  };
  for (int32_t k = 1; k <= (by_row ? r : c); ++k) {
    std::vector<int64_t> values;
    for (int32_t p = 1; p <= (by_row ? c : r); ++p) values.push_back(by_row ? percent(k, p) : percent(p, k));
    fio::write(a.unit, "(1X,25I5)", values);
  }
}

// Steps 17 to 19: the outlier scan and its summary.
void outlier_scan(const Auto2dArgs& a, const Field& f, double sigma) {
  const int64_t r = a.rows, c = a.columns;
  const double factor = sp(3.3f);
  double t = factor * sigma;
  // A sigma of exactly 1 is not used as the yardstick; the limit then comes from the mean absolute
  // residual of the non-zero cells. With one non-zero cell at most, the limit is the sum itself,
  // which no cell exceeds.
  if (sigma == 1.0) {
    double sum = 0;
    int64_t non_zero = 0;
    for (int64_t i = 1; i <= r; ++i)
      for (int64_t j = 1; j <= c; ++j) {
        sum += std::fabs(f.cell(i, j));
        if (f.cell(i, j) != 0.0) ++non_zero;
      }
    t = non_zero > 1 ? factor * sum / static_cast<double>(non_zero) : sum;
  }
  // In a long, narrow field each column gets its own limit from its mean absolute residual,
  // replacing the common t.
  const bool own_columns = c < 20 && r > c + 20;
  int64_t count = 0;
  std::string last;
  for (int64_t j = 1; j <= c; ++j) {
    if (own_columns) {
      double sum = 0;
      for (int64_t i = 1; i <= r; ++i) sum += std::fabs(f.cell(i, j));
      t = 4.125 * sum / static_cast<double>(r);
    }
    for (int64_t i = 1; i <= r; ++i) {
      const double y = f.cell(i, j);
      if (!(std::fabs(y) > t)) continue;
      ++count;
      // Rescaled so that the limit itself reads as `factor`; with t = factor * sigma this is just
      // y / sigma.
      last = residual_line(a, j, i, factor * y / t);
      fio::write_line(a.unit, last);
    }
  }
  if (count == 1) {
    fio::write_line(a.report_channel, last);
    fio::write_line(a.screen_channel, last);
  } else if (count > 1) {
    const std::string line =
        fio::format("(I10,' possible outliers: in section',I4,' (see .res file)')", count, a.section);
    fio::write_line(a.report_channel, line);
    fio::write_line(a.screen_channel, line);
    std::string value = fio::format("(G20.12)", t);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    fio::write_line(a.unit, std::to_string(count) + " possible outliers in section " + std::to_string(a.section) +
                                ": test value " + value);
  }
}

}  // namespace

// The sums of products are divided by the lag-zero sum, not by their own number of pairs, so
// longer lags, having fewer pairs, tend towards zero. Missing cells take no part in the mean or
// the products.
Autocorrelations field_autocorrelations(std::span<const double> y, int32_t rows, int32_t columns, int32_t lag_cap) {
  Autocorrelations ac;
  const Field f{y, rows, columns};
  double sum = 0, count = 0;
  for (int64_t i = 1; i <= rows; ++i)
    for (int64_t j = 1; j <= columns; ++j)
      if (f.cell(i, j) != kMissing) {
        sum += f.cell(i, j);
        count += 1;
      }
  const double m = count > 0 ? sum / count : 0.0;
  // For 30 rows and a cap of 12 this is min(10, 6, 30) = 6 row lags; 12 columns give min(4, 10,
  // 12) = 4 column lags. The outer maximum keeps at least lag 0.
  ac.row_lags = std::max(std::min({std::max(rows / 3, 3), lag_cap / 2, rows}), 1);
  ac.column_lags = std::max(std::min({std::max(columns / 3, 3), 10, columns}), 1);
  // Sum of products of the centred cells (i - di, j - dj) and (i, j - dk)
  // over i > u, j > v; a pair counts only when both cells are present.
  const auto products = [&](int64_t u, int64_t v, bool crossed) {
    double s = 0;
    for (int64_t i = u + 1; i <= rows; ++i)
      for (int64_t j = v + 1; j <= columns; ++j) {
        // Uncrossed pairs lie along one diagonal direction and crossed pairs along the other,
        // which tells positive row lags from negative ones.
        const double p = crossed ? f.cell(i - u, j) : f.cell(i - u, j - v);
        const double q = crossed ? f.cell(i, j - v) : f.cell(i, j);
        if (p != kMissing && q != kMissing) s += (p - m) * (q - m);
      }
    return s;
  };
  const double c0 = products(0, 0, false);
  // Returning before `r` is sized leaves it empty; auto2d takes that as the sign to stop, and the
  // division by c0 below is avoided.
  if (c0 == 0.0) return ac;
  const int32_t l1 = ac.row_lags;
  ac.r.assign(at(ac.column_lags), std::vector<double>(at(2 * l1 - 1), 0.0));
  for (int32_t v = 0; v < ac.column_lags; ++v)
    for (int32_t u = 0; u < l1; ++u) {
      // Row lag 0 sits at index l1 - 1. Both assignments write it when u = 0, with the same sum,
      // since crossing changes nothing without a row displacement.
      ac.r[at(v)][at(l1 - 1 + u)] = products(u, v, false) / c0;
      ac.r[at(v)][at(l1 - 1 - u)] = products(u, v, true) / c0;
    }
  return ac;
}

double auto2d(PlotContext& plots, const Auto2dArgs& a) {
  const double sigma = a.variance > 0.0 ? std::sqrt(a.variance) : 0.0;
  fio::write(a.unit, "(/,A,2I5)", " Spatial diagnostic statistics of " + padded(a.name, 24), a.rows, a.columns);
  if (int64_t{a.rows} * a.columns < 4) return sigma;
  // Every later step measures the residuals in sigma.
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    fio::write_line(a.unit, " Notice: the residual variance is not positive: no spatial diagnostics are formed.");
    return 0.0;
  }
  if ((a.variogram || a.graphics) && std::max(a.rows, a.columns) < 10000) {
    GridVariogramArgs v;
    v.name = padded(a.name, 24);
    v.y = a.y;
    v.rows = a.rows;
    v.columns = a.columns;
    v.scale = sigma;
    v.unit = a.unit;
    v.missing = kMissing;
    v.two_sided = a.two_sided;
    // Graphics alone also needs the variogram for its surface, so it is formed in either case but
    // printed only on request.
    v.print = a.variogram;
    const GridVariogram g = s2dsvg(v);
    bool graphics = a.graphics;
    if (graphics && g.made && int64_t{g.row_classes} * a.columns > 2)
      plotvg(plots, plot_site(a.section), "residuals", grid_surface(g, a.columns), graphics);
  }
  const Field f{a.y, a.rows, a.columns};
  extreme_residuals(plots, a, f, sigma);
  const Autocorrelations ac = field_autocorrelations(a.y, a.rows, a.columns, a.lag_cap);
  if (ac.r.empty()) return sigma;
  if (a.print_level >= 0) {
    const float se = std::sqrt(1.0f / static_cast<float>(std::max<int64_t>(a.observations, 1)));
    fio::write(a.unit, "('  Residual Plot   and    Autocorrelations',/,'   <LOo- +xXH>             [se',F8.3,']')",
               static_cast<double>(se));
  }
  // With a negative print level the map is left out, yet separate_table still runs so that the
  // copy channel can receive the table.
  const bool beside = a.print_level >= 0 ? character_map(a, f, sigma, ac) : false;
  if (!beside) separate_table(a, ac);
  if (a.print_level < 0) return sigma;
  percent_listing(a, f, sigma);
  if (int64_t{a.rows} * a.columns <= 9999) rowplt(a.y, a.columns, a.rows, a.unit, kMissing);
  outlier_scan(a, f, sigma);
  if (a.graphics && int64_t{a.rows} * a.columns < 10000) {
    bool graphics = a.graphics;
    plotres(plots, plot_site(a.section), "residuals   ", a.y, a.columns, a.rows, kMissing, graphics);
  }
  return sigma;
}

}  // namespace ostrel
