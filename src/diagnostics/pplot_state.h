// The plot of predicted values: what the prediction report hands to it
// (the statement's cells, its plotted factors, the data records) and the
// state that the plot's routines share while one statement is plotted
// (options, roles, panel grid, cell table, labels, raw data).
//
// Global blocks read: none (the hardcopy words come with the plot context
// that the driver hands to the plot).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

// Words of the statement's plot record (1..41; word 0 unused).
using PlotOptionWords = std::array<int32_t, 42>;

// Label kinds of a plotted factor.
inline constexpr int32_t kLabelNone = 0, kLabelIntegerCodes = 1, kLabelText = 2, kLabelTrait = 3;

// One multi-level factor that the statement classifies, in statement order.
struct PlotFactor {
  int32_t field = 0;   // data field whose values the records hold
  int32_t column = 0;  // its column, as the plot record names it (0: the field)
  std::string name;
  int32_t kind = kLabelNone;
  bool covariate = false;  // enters the model as a one-column term
  // Per level position (from 1, index 0 unused is not used: index k-1 for
  // level k): the value a cell carries (level number, integer code, trait
  // number or point of prediction), the value a data record holds for the
  // level (level number, or the point for a covariate), and its label.
  std::vector<double> cell_values;
  std::vector<double> data_values;
  std::vector<std::string> labels;
  int32_t levels() const { return static_cast<int32_t>(cell_values.size()); }
};

// A factor of the statement that the plot does not draw: evaluated at one
// value, or averaged with weights over its levels.
struct PlotOtherFactor {
  int32_t field = 0;
  bool trait = false;
  bool covariate = false;
  double value = 0.0;           // evaluated at (a level number or a point)
  std::vector<double> weights;  // averaged: weight of level 1, 2, ...
  bool averaged() const { return !weights.empty(); }
};

struct PlotCell {
  double value = 0.0;
  double se = 0.0;
  std::vector<int32_t> level;  // level position (from 1) of each factor
};

struct PredictPlotInput {
  int32_t statement = 1;
  PlotOptionWords options{};
  std::vector<PlotFactor> factors;
  std::vector<PlotCell> cells;
  std::vector<PlotOtherFactor> evaluated, averaged;
  // The responses (one field per trait) and their names; the field of
  // the plot's response.
  std::vector<int32_t> response_fields;
  std::vector<std::string> response_names;
  int32_t response_field = 0;
  // Field names by field number (index 0 unused), for the field dialog.
  std::vector<std::string> field_names;
  // Data records: the count and a reader of record r (1-based) into one
  // value per field (index 0 unused; missing values -1e-37).
  int64_t record_count = 0;
  std::function<void(int64_t r, std::vector<double>& record)> read_record;
  // The text of a value of a data field in a data-point label (its level
  // label for a field with labels); empty: the value as a number.
  std::function<std::string(int32_t field, double value)> field_value_text;
  std::string save_name;  // SAVEPLOT name (15 characters used)
  int32_t label_width = 16;
  bool debug = false;
  int32_t screen_channel = 6;
};

// The grid of panels, kept from one statement's plot to the next.
struct PredictPlotMemory {
  std::array<int32_t, 4> layN{0, 1, 1, 1};  // 1 rows, 2 columns, 3 pages
  std::string plot_title;                   // the page name of the last page
};

// One plotted factor's column of the role table.
struct XgcColumn {
  int32_t slot = 0;      // factor of the input (from 1)
  int32_t position = 0;  // its place among the multi-level factors
  int32_t levels = 0;
  int32_t kind = kLabelNone;
};

// Per predicted cell: value, standard error, x value, group and panel index.
struct PredRow {
  double value = 0.0, se = 0.0, x = 0.0;
  int32_t group = 1, panel = 1;
};

// One raw-data point.
struct RawPoint {
  double y = 0.0, x = 0.0;
  int32_t group = 1, panel = 1;
  std::string label;  // data-point label (label list set)
  int32_t key = 0;    // line key position (line list set)
};

struct PlotState {
  const PredictPlotInput* in = nullptr;
  // Options.
  bool addData = false, noSE = false, joinMeans = false, verticalXLabels = false, panelsByColumns = false;
  bool arrangementSet = false, layoutGiven = false, pagingGiven = false, gotoGiven = false;
  float seMult = 1.0f, labCharSize = 0.4f, panelCharSize = 1.0f;
  int32_t gotoPage = 1, currentPage = 1, firstPage = 1;
  int32_t blankPanels = 0, extraBlanks = 0, extraEvery = 0;
  int32_t maxDataLabel = 0, maxXLabel = 0, maxGroupLabel = 0;
  bool labelList = false, lineList = false;
  std::vector<int32_t> labelFactors, lineFactors;
  std::string saveName;
  // Roles and layout.
  std::vector<XgcColumn> xgc;  // x, superimposed, conditioning
  int32_t gcnt = 0, ccnt = 0, ncombfac = 0;
  std::vector<int32_t> conditionOrder;  // order values of the arrangement dialog
  std::array<int32_t, 4>* layN = nullptr;
  // Tables.
  std::vector<PredRow> predTable;
  std::vector<std::vector<std::string>> levelLabels;  // per xgc column
  std::vector<RawPoint> rawData;
  std::vector<std::string> lineKeys;
  int32_t traitColumn = 0, evalTrait = 0;
  std::vector<double> traitWeights;
  // Geometry.
  float panelXsize = 0, panelYsize = 0;
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  double xRange = 0.0;  // x range of the cells before the margins
  std::vector<double> xPositions;
};

}  // namespace ostrel
