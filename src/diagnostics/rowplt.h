// The residual profile plot of a residual field (`rowplt`): every row (or
// column) of the field, along its longer side, becomes a trace seven lines
// high whose marks rise and fall with the residuals about a zero line, as
// many traces side by side as fit in 76 characters.
//
// Global blocks: none.  Channel: the one given (the residual-statistics
// file).
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// y holds R rows of C values, (i, j) at (i - 1) C + j - 1.  A field whose
// values are all 0 (or missing) has no scale: a notice stands in for the
// plot.
void rowplt(std::span<const double> y, int32_t columns, int32_t rows, int unit, double missing);

}  // namespace ostrel
