// Drawing of one page of the plot of predicted values: the page titles,
// then panel by panel the axes, the panel title, and per superimposed
// group the raw data (with labels and lines), the means and their
// standard-error bars and the group label.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/pplot_state.h"

namespace ostrel {

// The level positions of the columns first..first+count-1 that a combined
// index stands for (integer-coded columns map back from their ranks).
std::vector<int32_t> split_index(const PlotState& s, std::size_t first, std::size_t count, int32_t index);

// The labels of those levels joined by ",".
std::string joined_labels(const PlotState& s, std::size_t first, std::size_t count, int32_t index);

// Half-width of the caps of the bars of a group with n means in a panel.
double cap_half_width(const PlotState& s, std::size_t n);

// The subtitle of the page: paging, conditioning and superimposing
// factors, those that exist, joined by ", ".
std::string page_subtitle(const PlotState& s);

// Draws page `page` (with its title text) into the current window.
void draw_page(PlotState& s, int32_t page, const std::string& title);

}  // namespace ostrel
