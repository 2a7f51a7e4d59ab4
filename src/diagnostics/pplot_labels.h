// Level labels of the plot of predicted values: the label texts of the
// plotted factors, the combined (mixed-radix) index of a set of factors,
// the numeric order of integer-coded labels, and the joining of values
// into one data-point label.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/pplot_state.h"

namespace ostrel {

// Width of a data-point label.
inline constexpr std::size_t kDataLabelWidth = 30;

// The label of a value of a factor without text labels: the nearest
// integer when the value lies within 0.001 of it, else the value in G
// form of the label width with 5 significant digits; trimmed.
std::string value_label(double value, int32_t width);

// Appends a value text to a data-point label (first: start afresh): a ":"
// between values, blanks dropped, trailing zeros after a decimal point
// removed (1.500000 gives 1.5, 10.00000 gives 10); at most 30 characters.
void packlabel(std::string& label, std::string_view value, bool first);

// Ranks (from 1) of the integer values of labels in ascending order.
std::vector<int32_t> integer_label_ranks(const std::vector<std::string>& labels);

// The level position of the label of rank `rank` of an integer-coded
// column.
int32_t getintindex(int32_t rank, const std::vector<std::string>& labels);

// The place of a level within its factor's index: its rank among the
// integer codes for integer-coded factors, else the level position.
int32_t index_place(const PlotState& s, std::size_t column, int32_t level);

// Labels of the columns first..first+count-1 of the role table (their
// levelLabels rows) and the combined index of every cell over them, the
// first column varying fastest.
void makelevelslabels(PlotState& s, std::size_t first, std::size_t count, std::vector<int32_t>& index);

// The mixed-radix index over columns first..first+count-1 of the given
// level positions (one per column).
int32_t combined_index(const PlotState& s, std::size_t first, std::size_t count, const std::vector<int32_t>& levels);

}  // namespace ostrel
