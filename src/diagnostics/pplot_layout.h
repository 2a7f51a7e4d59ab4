// Roles, panel grid and cell table of the plot of predicted values: which
// factor runs along the x axis, which are superimposed and which
// condition the panels; how many rows and columns of panels a page holds
// and how many pages there are; the cell table with each cell's x value,
// superimposed group and panel.
#pragma once
#include <cstdint>
#include <vector>

#include "diagnostics/pplot_state.h"

namespace ostrel {

// Decodes bit code `code` into a subset of the positions 1..n: the
// selected positions ascending, then the others ascending; `count` the
// number selected (0 when n < 1).
void grabcomb(int32_t n, int64_t code, std::vector<int32_t>& list, int32_t& count);

// Automatic roles: the first multi-level factor takes the x axis, a later
// one takes it from the current one when it is a covariate and the other
// is not, or when it has more levels; every other factor conditions.
void choose_roles(PlotState& s);

// The panel grid (rows, columns, pages), blank panels and the order of
// the conditioning factors.
void panel_layout(PlotState& s);

// The cell table and the level labels of the plotted factors.
void fill_cell_table(PlotState& s);

// Roles (unless arranged), grid and cell table in one step.
void q7vprtsub(PlotState& s);

// Panels on page p and the panel number of the first of them.
struct PageSpan {
  int32_t first_panel = 1;
  int32_t count = 0;
};
PageSpan page_span(const PlotState& s, int32_t page);

}  // namespace ostrel
