// The diagnostic plots of the residuals after a fit, each drawn through
// the plot cycle (window, hardcopy, pause, redraw on request):
//   `plotvg`   the sample variogram of a grid as an oblique wire surface;
//   `plotres`  the field plot: one trace per row (or column) with glyphs of
//              the trace and position summaries in the margins;
//   `plotrc`   the residuals against their row and column position;
//   `plothist` a histogram of residuals;
//   `plotsvg`  the semivariogram of scattered points by distance class, one
//              line per direction class;
//   `airesp`   residuals against fitted values, one panel per trait.
//
// Each plot tests its own bit of the plot-selection word (plot_device of
// the context): 1 the variograms, 2 the histogram, 4 rows and columns; the
// field plot is drawn when the word exceeds 7; `airesp` always draws.  A
// plot asked for before the kit was started (hardcopy counter negative)
// draws nothing; the three grid plots then clear the caller's graphics flag.
//
// Each plot reads the job title, the run stamp, the plot-selection word and
// the hardcopy counter of its `plots` context and draws through the plot
// services with it.  Channel: the screen for the kit's start-up error.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "diagnostics/plotio.h"

namespace ostrel {

// The title head of every plot: the 60-character job title up to and
// including its first run of three blanks, or all of it when it has none.
std::string plot_title_head(std::string_view title);

// A variogram surface for `plotvg`: value(j, i) is the semivariance at
// column displacement j (-columns .. columns) and row class i (1 .. rows).
struct VariogramSurface {
  std::function<double(int32_t j, int32_t i)> value;
  int32_t first = 1;    // J0: first column displacement; negative: the negative ones too
  int32_t last = 0;     // NC: last column displacement
  int32_t columns = 0;  // LD
  int32_t rows = 0;     // NR
  double vmax = 0.0;    // largest value
};

void plotvg(PlotContext& plots, std::string_view name, std::string_view title, const VariogramSurface& vg,
            bool& graphics);

// res holds n1 x n2 values, (i, j) at (j - 1) n1 + i - 1 (a field of R rows
// and C columns stored row by row is n1 = C, n2 = R).
void plotres(PlotContext& plots, std::string_view name, std::string_view title, std::span<const double> res, int32_t n1,
             int32_t n2, double missing, bool& graphics);

// v1: the n1 values along the first index, v2 the n2 along the second.
void plotrc(PlotContext& plots, std::string_view name, std::span<const double> v1, std::span<const double> v2,
            std::span<const double> res, double missing, bool& graphics);

void plothist(PlotContext& plots, std::string_view name, std::span<const int64_t> counts, int64_t peak, double xmin,
              double xmax);

// sv[l - 1][d - 1]: direction class l (1..8), distance class d (1..13);
// negative values are empty classes.
void plotsvg(PlotContext& plots, std::string_view name, const std::array<std::array<double, 13>, 8>& sv,
             int32_t directions, float dmax);

// res and fit hold records x panels: panel s of record i at (i - 1) ns + s - 1.
void airesp(PlotContext& plots, std::span<const double> res, std::span<const double> fit, int32_t ns, int64_t n,
            double missing, std::string_view name);

}  // namespace ostrel
