// Standard errors of differences of the predictions of one table: the
// optional listings of Var(PV), of the SEDs and of the t statistics of the
// differences, the minimum/mean/maximum SED summary lines, and the
// effective replication and second-stage weights from the inverse of the
// variance matrix of the estimable predictions.  Lines go to the
// prediction channel; the weights also to the XML report (xmla, xmli,
// xmlr).  Reads no global block.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "predict/pcode_table.h"

namespace ostrel {

// SED codes of a statement (bits).
constexpr int32_t kSedVariances = 1;
constexpr int32_t kSedListing = 2;
constexpr int32_t kSedWeights = 4;
constexpr int32_t kSedTStatistics = 8;

// The summary of one class of pairs.
struct SedSummarySet {
  double minimum = 1e25;
  double sum = 0.0;  // the mean once its line is written
  double maximum = 0.0;
  double count = 0.0;
};

// Set 1 pairs that share the inner level (every pair of a one-way table),
// set 2 pairs that share the outer level, set 3 the others.
using SedSummary = std::array<SedSummarySet, 3>;

struct SedArgs {
  PredictionResults results;
  double scale = 1.0;    // residual variance of the fit
  int32_t e = 0;         // rows of earlier statements
  int32_t r = 1;         // inner levels (1 for a one-way table)
  int32_t s = 0;         // outer levels (n for a one-way table)
  int32_t channel = 27;  // prediction channel
  bool omit = true;      // leave non-estimable rows out
  int32_t sed_code = 0;
  std::span<double> work;   // q7vsed_work_size(n) words
  std::span<int32_t> list;  // n entries
  std::string_view outer_name;
  std::string_view inner_name;
  int32_t decimals = -1;        // even: 9 significant digits in the listings, else 6
  char separator = ' ';         // first character of the prediction file's separator
  int32_t message_channel = 6;  // 19 when the screen goes to the log
};

// Real work words for a table of n predictions: the n diagonal values and
// one row of n pairwise values, or the packed variance of the estimable
// predictions with the 2n - 1 scratch words of its inversion.
int64_t q7vsed_work_size(int64_t n);

// Writes the statement's SED output; returns the summary record.
SedSummary q7vsed(const SedArgs& a);

}  // namespace ostrel
