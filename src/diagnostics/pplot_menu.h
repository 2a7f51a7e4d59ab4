// The menu of the plot of predicted values and its dialogs: the menu
// (data, standard errors, join means, SE multiplier, save name, page),
// the appearance dialog, the factor-arrangement dialog and the selection
// of the data fields that label or join the data points.
#pragma once
#include <cstdint>
#include <string>

#include "diagnostics/plotio.h"
#include "diagnostics/pplot_state.h"

namespace ostrel {

enum class MenuOutcome { kPlotAgain, kNewArrangement, kEnd };

// Runs the menu over the open page window `child`; `page_file` is the
// hardcopy file of the page on show (empty when none), copied at once to
// a new save name (the hardcopy device and the screen channel of `plots`
// are read).  Closes the window when the plot ends.
MenuOutcome pplot_menu(PlotContext& plots, PlotState& s, int32_t child, const std::string& page_file);

// The appearance dialog (113) and the factor-arrangement dialog (116);
// dialog 112 is selected again after each.
void appearance_dialog(PlotState& s);
void arrangement_dialog(PlotState& s);
// The field-selection dialog (114): the data fields that are neither
// plotted factors nor responses; the ticked ones become the label or line
// fields (a flag whose list comes back empty is cleared).
void field_dialog(PlotState& s);

}  // namespace ostrel
