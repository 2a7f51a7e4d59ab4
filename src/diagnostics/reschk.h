// Residual checks of one residual section after the fit (`reschk`): per
// trait a character plot of residuals against fitted values, two sets of
// slopes of the residual spread on the fitted value (a suggested power
// transformation), a histogram of the residuals with their minimum, mean
// and maximum, and the list of records whose scaled residual is large.
// `prdist` is the histogram block alone.
//
// The plots of the residuals against the fitted values and of the
// histograms are drawn by the graphics layer when graphics are on; the
// text goes to the residual-statistics channel whatever the flag says.
//
// The plots draw with the `plots` context.  Channels: the
// residual-statistics channel, the report and the screen for the short
// summary.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/plotio.h"

namespace ostrel {

// Values are records x traits: trait t of record i at (i - 1) nt + t - 1.
struct ResidualCheck {
  int32_t section = 0;
  std::span<const double> residuals{};
  std::span<const double> trace1{};  // printed beside listed records in trace mode; may be empty
  std::span<const double> trace2{};
  std::span<const double> fitted{};
  int64_t n = 0;   // records
  int32_t nt = 1;  // traits
  int unit = 11;
  bool graphics = false;
  bool listing = true;
  bool trace = false;
  int32_t trace_level = 1;
  int report_channel = 7;
  int screen_channel = 6;
};

// What the check found, per trait 1..nt ([0] unused).
struct ResidualCheckResult {
  std::vector<double> scale, slope1, slope2;
  int64_t listed = 0;  // records listed as large residuals
};

// The 8-character plot label of a section ("_RvE_7  ", "_RvE12  ", "RvE123  ").
std::string reschk_label(int32_t section);

ResidualCheckResult reschk(PlotContext& plots, const ResidualCheck& args);

// The histogram classes of trait t: min(n/2 + 5, 55) classes over the
// range of the present values; values below 1e-9 in size and missing ones
// count as zeros.  Empty counts when fewer than 10 values are present or
// they have no spread.
struct ResidualClasses {
  std::vector<int64_t> counts;  // class k at [k - 1]
  double low = 0, high = 0, mean = 0;
  int64_t zeros = 0;
};
ResidualClasses residual_classes(std::span<const double> values, int64_t n, int32_t nt, int32_t t);

// The histogram block on a records x traits array: nothing when n < 10 or
// the unit is below 6; ends at the first trait whose histogram cannot be
// made; the minimum/mean/maximum line only when `stats_line` is set.
void prdist(PlotContext& plots, std::span<const double> values, int64_t n, int32_t nt, int unit, bool stats_line,
            bool plot, const std::string& label);

}  // namespace ostrel
