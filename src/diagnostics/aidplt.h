// The data trellis plot (`aidplt`): the stored data records before the
// analysis, a variable Y against a variable X, one panel per level of a
// grouping variable G, as one "!X !Y !G !J" request of the data line asks.
// With several traits and no X the traits take the place of X (trait
// mode); with only one of X and Y each panel shows a frequency polygon.  A
// single-panel point plot also goes to the residual-statistics file as a
// character plot.
//
// Reads the field names and the job title of `plots` and draws through the
// plot services with it.  Channels: the residual-statistics file
// (when open) and the report.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "diagnostics/plotio.h"

namespace ostrel {

struct DataPlotRequest {
  // Fetches stored record n (1-based) into record[1 .. record_length];
  // record[0] is set to 1.0 by the plot, so field 0 reads as the constant 1.
  std::function<bool(int64_t n, std::span<double> record)> fetch;
  int32_t record_length = 0;
  int64_t records = 0;          // stored data records
  int32_t x = 0, y = 0, g = 0;  // field numbers, 0 when not given
  int32_t join = 0;             // "!J": 1 when given
  int32_t request = 1;          // 1 .. 25: the letter of the hardcopy suffix
  int32_t traits = 1;
  double missing = -1e-37;
  int res_unit = 11;
  int report_channel = 7;
};

void aidplt(PlotContext& plots, const DataPlotRequest& request);

}  // namespace ostrel
