// Evaluation of the compiled "!CALC" program over the data records.
//
// The iterations call `docalc` once per iteration, after the residuals and
// hat values of the iteration are known; the program may change the
// weights, the responses and the solutions that the next iteration uses.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "shared/state/calcarray.h"

namespace ostrel {

// What the program reads and writes, handed over by the iterations.  The
// data rows come in groups of `trait_count`, one group per data record;
// the per-row vectors hold row r (0-based) at element r.  Vectors of
// numbered items (parameters, solutions) hold item i at element i - 1.
struct CalcView {
  int32_t iteration = 1;    // 1 for the first iteration
  int32_t trait_count = 1;  // rows per data record

  std::span<double> weights;           // per row; the number of rows is its size
  std::span<const double> residuals;   // per row
  std::span<const double> hat_values;  // per row
  std::span<double> responses;         // response values
  // Per row, the 1-based position of the row's response in `responses`;
  // empty when row r's response is responses[r].
  std::span<const int32_t> row_to_response;
  std::span<double> solutions;  // solution i at element i - 1

  std::span<const double> gamma;       // the variance parameters, one per parameter
  std::span<const double> last_gamma;  // the previous iteration's parameter values
  double residual_variance = 1.0;

  // Data fields of a record, fetched from the record store when the
  // program reads a field (letter V): fills fields[1..record_length] of the
  // record numbered `record` (1-based); false when it cannot.
  int32_t record_length = 0;
  std::function<bool(int64_t record, std::span<double> fields)> fetch_record;
};

// Runs the compiled program once over all data records.  With `debug`
// the operations of the first record and the rows' weights, responses and
// hat values of the early iterations are traced to the log.
void docalc(const calcarray_t& program, const CalcView& view, bool debug);

}  // namespace ostrel
