// Spatial diagnostics of a residual field laid out on rows x columns
// (`auto2d`): residuals beyond 4.5 standard deviations, a character map of
// the field with its spatial autocorrelations, the residuals in percent of
// sigma, the profile plot and an outlier scan against a test value, with a
// short outlier summary on the report and the screen.
//
// With "!SPA" the abbreviated sample variogram of the field comes first.
// With graphics on its surface is drawn (printed or not), and so are the
// residuals by row and column (fewer than 1000 cells) and the field plot
// (fewer than 10000 cells).
//
// The plots draw with the `plots` context.  Channels: the
// residual-statistics file, the copy channel of the autocorrelation table,
// the report and the screen.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/plotio.h"

namespace ostrel {

struct Auto2dArgs {
  int32_t section = 0;
  std::span<const double> y{};  // R rows of C values, (i, j) at (i - 1) C + j - 1; missing cells -1e-37
  double variance = 0.0;        // residual variance of the section
  int32_t rows = 0;             // R
  int32_t columns = 0;          // C
  int32_t lag_cap = 12;         // twice the largest number of row lags
  int unit = 11;
  int64_t observations = 0;  // N
  int32_t print_level = 1;   // negative: no map, table or later steps
  int copy_unit = 6;
  bool copy_flag = false;
  bool variogram = false;  // "!SPA": print the abbreviated variogram
  bool two_sided = false;  // "!TWO": keep the sign of column displacements
  bool graphics = false;   // draw the variogram, row/column and field plots
  std::string name;        // 24 characters
  int report_channel = 7;
  int screen_channel = 6;
};

// The autocorrelations: r(k, v) for column lag v = 0 .. L2 - 1 and row lag
// k = -(L1 - 1) .. L1 - 1 at [v][k + L1 - 1].  Empty when the field has no
// spread about its mean.
struct Autocorrelations {
  int32_t row_lags = 0;     // L1
  int32_t column_lags = 0;  // L2
  std::vector<std::vector<double>> r;
};
Autocorrelations field_autocorrelations(std::span<const double> y, int32_t rows, int32_t columns, int32_t lag_cap);

// Writes the diagnostics; returns sigma (0 when the variance is not
// positive: a notice then stands for everything after the heading).
double auto2d(PlotContext& plots, const Auto2dArgs& args);

}  // namespace ostrel
