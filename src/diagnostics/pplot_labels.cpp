/*
 * Turns factor levels into label texts and gives every cell one number for its combination of
 * levels. makelevelslabels writes the label rows first and then sends each cell's levels through
 * index_place into combined_index, so a column of integer codes is counted in numeric order
 * instead of level order. getintindex undoes that ranking when an index is taken apart again.
 * packlabel stands apart and builds the label of one data point value by value.
 */
#include "diagnostics/pplot_labels.h"

#include <cmath>
#include <cstdlib>

#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "shared/sorts.h"

namespace ostrel {

namespace {

std::string trim(std::string_view t) {
  const std::size_t a = t.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(t.substr(a, t.find_last_not_of(' ') - a + 1));
}

}  // namespace

std::string value_label(double value, int32_t width) {
  const double near = static_cast<double>(nint(value));
  if (std::fabs(value - near) < static_cast<double>(0.001f)) return std::to_string(nint(value));
  // A narrower width is raised to 8 so that five significant digits fit with a point and a sign;
  // trim drops the padding.
  const int32_t w = std::max(width, 8);
  return trim(fio::format("(G" + std::to_string(w) + ".5)", value));
}

void packlabel(std::string& label, std::string_view value, bool first) {
  if (first) label.clear();
  std::string v;
  for (const char c : value)
    if (c != ' ') v += c;
  // Zeros are cut only from plain decimals: 100 has no point and keeps its zeros, and 1.5E+10
  // would lose the last digit of its exponent.
  const bool decimal = v.find('.') != std::string::npos && v.find_first_of("EeDd") == std::string::npos;
  if (decimal) {
    while (!v.empty() && v.back() == '0') v.pop_back();
    if (!v.empty() && v.back() == '.') v.pop_back();
  }
  if (!first) label += ':';
  label += v;
  if (label.size() > kDataLabelWidth) label.resize(kDataLabelWidth);
}

std::vector<int32_t> integer_label_ranks(const std::vector<std::string>& labels) {
  const int32_t n = static_cast<int32_t>(labels.size());
  std::vector<int32_t> codes(labels.size()), order(labels.size()), ranks(labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k) codes[k] = std::atoi(labels[k].c_str());
  if (n < 1) return ranks;
  // For the labels 10, 2, 5 the first sort gives the order 2, 3, 1, and sorting that order gives
  // the ranks 3, 1, 2.
  sortix(n, codes.data(), order.data());
  // The inverse permutation: the rank of each label.
  sortix(n, order.data(), ranks.data());
  return ranks;
}

int32_t getintindex(int32_t rank, const std::vector<std::string>& labels) {
  const int32_t n = static_cast<int32_t>(labels.size());
  std::vector<int32_t> codes(labels.size()), order(labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k) codes[k] = std::atoi(labels[k].c_str());
  if (n < 1 || rank < 1 || rank > n) return rank;
  sortix(n, codes.data(), order.data());
  return order[static_cast<std::size_t>(rank - 1)];
}

int32_t index_place(const PlotState& s, std::size_t column, int32_t level) {
  if (s.xgc[column].kind != kLabelIntegerCodes) return level;
  const std::vector<int32_t> ranks = integer_label_ranks(s.levelLabels[column]);
  if (level < 1 || level > static_cast<int32_t>(ranks.size())) return level;
  return ranks[static_cast<std::size_t>(level - 1)];
}

int32_t combined_index(const PlotState& s, std::size_t first, std::size_t count, const std::vector<int32_t>& levels) {
  int32_t index = 1, product = 1;
  for (std::size_t i = 0; i < count; ++i) {
    // With columns of 3 and 4 levels, the positions 2 and 3 give 1 + 1 * 1 + 2 * 3 = 8.
    index += (levels[i] - 1) * product;
    product *= s.xgc[first + i].levels;
  }
  return index;
}

void makelevelslabels(PlotState& s, std::size_t first, std::size_t count, std::vector<int32_t>& index) {
  const PredictPlotInput& in = *s.in;
  for (std::size_t i = first; i < first + count; ++i) {
    // The slot picks the factor in the input, while the position picks the entry in a cell's level
    // list; both count from 1.
    const PlotFactor& f = in.factors[static_cast<std::size_t>(s.xgc[i].slot - 1)];
    s.xgc[i].kind = f.kind;
    std::vector<std::string>& row = s.levelLabels[i];
    row.clear();
    for (int32_t k = 1; k <= f.levels(); ++k) {
      const std::size_t j = static_cast<std::size_t>(k - 1);
      row.push_back(f.kind >= kLabelText ? f.labels[j] : value_label(f.cell_values[j], in.label_width));
    }
  }
  index.assign(in.cells.size(), 1);
  for (std::size_t t = 0; t < in.cells.size(); ++t) {
    std::vector<int32_t> places;
    for (std::size_t i = first; i < first + count; ++i) {
      const int32_t level = in.cells[t].level[static_cast<std::size_t>(s.xgc[i].position - 1)];
      places.push_back(index_place(s, i, level));
    }
    index[t] = combined_index(s, first, count, places);
  }
}

}  // namespace ostrel
