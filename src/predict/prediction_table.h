// The table of one PREDICT statement in the prediction file and the XML
// report: heading, value columns, the fitted margins, one row per
// prediction with its standard error, estimability code and
// back-transformed values, the overall SED or the SED routine's output,
// and the legends.  The statement's rows come labelled by the caller (the
// level texts of its classify factors, in table order); the numbers come
// from the prediction results and the PCODE table.
//
// Global blocks read: aixml (through the XML writer).  Output to the
// prediction channel given in the request and the XML report.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "predict/pcode_table.h"

namespace ostrel {

// The column separator of a prediction file style: a tab (style 1), a
// comma (2) or "&" (3) followed by blanks so that it is four characters
// ("& \\" for 3), four blanks otherwise.
std::string predict_separator(int32_t style);

// Value part of a row and the value-column headings.
struct ValueLayout {
  std::string format;  // run-time format: value, SE, Ecode, [back-transformed value, approx SE]
  std::string tail;    // headings of the value columns
};
ValueLayout value_layout(int32_t decimals, int32_t link, const std::string& separator);

// Pairs of n predictions, n(n - 1)/2, in 64 bits (beyond 46,341 predictions
// the product passes the 32-bit range).
int64_t prediction_pairs(int64_t n);

// Mean variance of a difference of n predictions from the sum of their
// variances and the variance of their sum.
double mean_difference_variance(int64_t n, double sum_of_variances, double variance_of_sum);

struct PredictTableRequest {
  int32_t statement = 1;
  int32_t channel = 27;
  int32_t style = 0;  // prediction file style
  std::string cycle;  // current !CYCLE value, empty without a cycle
  int32_t decimals = -1;
  int32_t estimability = 0;  // >= 0: rows with Ecode * are left out
  int32_t link = 0;          // back-transformation code
  double power = 0.0, power_offset = 0.0;
  int32_t margin_code = 0;
  int32_t sed_code = 0;
  int32_t label_width = 16;
  std::vector<std::string> classify_names;             // label columns, in order
  std::vector<std::vector<std::string>> level_labels;  // per label column, its level texts
  // Per label column the level value of each level (the abscissae of the
  // turning-point search in a table of one column); may be empty.
  std::vector<std::vector<double>> level_values;
  int32_t interpolation = 0;  // > 0: look for turning points
  // Table rows: the level index (0-based) of each label column, the last
  // column changing fastest; one PCODE entry each, from first_entry on.
  std::vector<std::vector<int32_t>> rows;
  int64_t first_entry = 1;  // PCODE entry of the first row
  PredictionResults results;
  double scale = 1.0;  // residual variance (for the weights)
  int32_t message_channel = 6;
  std::span<double> work;          // free real workspace for the SEDs and margins
  std::span<int32_t> ints;         // free integer workspace (at least the rows)
  std::function<void()> preamble;  // writes the statement's preamble (may be empty)
};

struct PredictTableResult {
  int64_t next_entry = 0;  // PCODE entry after the statement's entries
  bool abort = false;      // the statement-mean entry was out of step: stop the report
};

PredictTableResult write_prediction_table(const PredictTableRequest& req);

}  // namespace ostrel
