// The working variables of a generalized model: one pass over the analysis
// records per iteration (`aiglmm`).  For every record the pass takes the
// linear predictor from the current solutions (the family's start value
// in the first pass), evaluates the family (aiglms.h) and stores back the
// working variate as the response of the row's design entry and the
// working weight in the weight list the residual reads.  It sums the
// deviance, tests the data in the first pass, prints the family's
// description then, and reports predictors that had to be clipped.
//
// A record gives one row per trait.  A cumulative multinomial of K
// thresholds from one response field holding the category 1 .. K + 1
// gives K rows whose responses are the category indicators; its weights
// are the record's K x K tri-diagonal block (two values per row: the
// diagonal and the coupling to the next threshold).  Other models have one
// trait per record; the caller refuses the rest.
// Reads the stored records through rstore; writes the report channel.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "model/aiglms.h"
#include "model/design_rows.h"
#include "shared/workspace.h"

namespace ostrel {

// What the pass keeps between its calls (owned by the caller).
struct GlmPassState {
  int32_t passes = 0;     // passes made so far; the first uses the start value
  int32_t link = 0;       // trait 1's link after the start-up
  double start = 0.0;     // trait 1's start value of the predictor
  std::vector<double> starts;  // multinomial: start value of threshold t at [t]
  bool counts = false;    // binomial data are counts (divided by the total)
  std::vector<double> record;  // record buffer, [0] = 1.0
  Glmmcm g;
};

struct GlmPassInput {
  Workspace* ws = nullptr;
  DesignRows* rows = nullptr;
  std::span<double> weights;              // working weights by row position, [1..R] (multinomial: [1..2R])
  std::span<const double> solutions;      // by equation; empty before the first solve
  std::span<const int64_t> row_order;     // [p]: the data-order record of row position p
  std::span<double> offsets;              // by row position [1..R]; empty without an offset field
  int32_t distribution = 1;
  int32_t link = 1;
  int32_t thresholds = 1;      // K: multinomial thresholds (rows per record)
  int32_t record_length = 0;
  int32_t response_field = 0;  // record positions (0: none)
  int32_t weight_field = 0;
  int32_t offset_field = 0;
  int32_t censor_field = 0;
  double response_mean = 0.0;  // data means of the response and weight fields
  double weight_mean = 1.0;
  double parameter = 1.0;      // the family parameter
  int32_t iteration = 1;       // the driver's iteration number
  FamilyChannels channels;
};

namespace aiglmm_status {
constexpr int32_t kDone = 0;
constexpr int32_t kOutOfBounds = 1;  // clipped predictors after iteration 10
constexpr int32_t kInvalidData = 2;  // invalid responses: the run must stop
constexpr int32_t kRecordRead = 3;   // a stored record could not be read
}  // namespace aiglmm_status

// One pass.  `deviance` receives minus the deviance (-2 times the sum of
// the observations' terms).
int32_t aiglmm(const GlmPassInput& in, GlmPassState& st, double& deviance);

}  // namespace ostrel
