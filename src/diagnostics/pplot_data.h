// Raw data of the plot of predicted values: every data record that
// belongs to the predicted table becomes a point in the panel and
// superimposed group of its cell, at its x value, with its response as y,
// and with its data-point label and line key when those are asked for.
#pragma once
#include <cstdint>
#include <vector>

#include "diagnostics/pplot_state.h"

namespace ostrel {

// Where the Trait factor stands among the plot's factors (its role-table
// column, or beyond the plotted columns when it is evaluated or
// averaged, 0 when the prediction has no Trait factor), the trait it is
// evaluated at and its averaging weights.
void set_trait_values(PlotState& s);

// The combined index of a record over columns first..first+count-1 of the
// role table; false when a value matches no level of its factor.
bool makeleveldata(const PlotState& s, const std::vector<double>& record, std::size_t first, std::size_t count,
                   int32_t& index);

// Rebuilds the raw-data table (nothing when data are not added).
// Records with a missing response, a value of an evaluated factor other
// than the one predicted, a level of zero weight of an averaged factor,
// or a level that no predicted cell has are left out.
void addthedata(PlotState& s);

}  // namespace ostrel
