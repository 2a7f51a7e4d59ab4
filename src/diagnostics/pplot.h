// The interactive plot of predicted values of one PREDICT statement: the
// predicted values against the levels of the x-axis factor, one symbol
// set or line per superimposed group, one panel per combination of the
// conditioning factors, panels in a grid over pages, with standard-error
// bars, raw data, labels and lines.  The user pages through it and
// changes it through its menu; every page is also a hardcopy file while
// hardcopies are on, and the last page is copied to the SAVEPLOT name.
//
// Reads the hardcopy words and the output name of `plots` and draws
// through the plot services with it.
#pragma once
#include <cstdint>

#include "diagnostics/plotio.h"
#include "diagnostics/pplot_state.h"

namespace ostrel {

// The option words of the plot record into the plot state (defaults as
// the record leaves them).
void read_plot_options(PlotState& s);

// Roles from the plot record (its x-axis factor given): the x factor, the
// superimposed and the conditioning factors by field number; true when
// the record gives them.
bool roles_from_options(PlotState& s);

// Set-up steps after the roles: grid and cells, palette, panel sizes, x
// limits and positions, raw data, y limits.
void plot_setup(PlotState& s, bool roles_again);
// The y limits: the values -+ multiplier x SE (and the raw data), widened
// by 5 % of their range.
void y_limits(PlotState& s);

// Draws, pages and interacts; returns when the user ends the plot or its
// last page has been passed.
void q7vprt(PlotContext& plots, const PredictPlotInput& in, PredictPlotMemory& memory);

}  // namespace ostrel
