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
// thresholds gives K rows per record; its weights are the record's K x K
// tri-diagonal block (two values per row: the diagonal and the coupling
// to the next threshold).  Its category comes either from one response
// field holding the category 1 .. K + 1 (the rows' responses are the
// category indicators) or from K + 1 fields holding the count of each
// category (the responses are the proportions of the record's total).
// A model of several traits of another family evaluates every trait's row
// on its own, each trait starting from the mean of its response field;
// the rows' responses are the values the design gave them.
// Reads the stored records from `records`; writes the report channel.  A
// stored record that cannot be read ends the pass with its reason in the
// pass state.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/aiglms.h"
#include "data/record_store.h"
#include "model/design_rows.h"
#include "shared/workspace.h"

namespace ostrel {

// What the pass keeps between its calls (owned by the caller).
struct GlmPassState {
  int32_t passes = 0;            // passes made so far; the first uses the start value
  int32_t link = 0;              // trait 1's link after the start-up
  double start = 0.0;            // trait 1's start value of the predictor
  std::vector<double> starts;    // multinomial: start value of threshold t at [t]
  bool counts = false;           // binomial data are counts (divided by the total)
  std::vector<double> record;    // record buffer, [0] = 1.0
  std::vector<double> observed;  // several traits: the rows' responses before the first pass, by position
  // Why the last pass could not read a stored record (the run's error
  // text); empty when it read them all or the reason is not known.
  std::string record_failure;
  Glmmcm g;
};

struct GlmPassInput {
  Workspace* ws = nullptr;
  const RecordStore* records = nullptr;  // the stored data records
  DesignRows* rows = nullptr;
  std::span<double> weights;          // working weights by row position, [1..R] (multinomial: [1..2R])
  std::span<const double> solutions;  // by equation; empty before the first solve
  // The margin count: a design entry of a higher equation ends the row's
  // predictor (0: every entry counts).
  int64_t margin = 0;
  std::span<const int64_t> row_order;  // [p]: the data-order record of row position p
  std::span<double> offsets;           // by row position [1..R]; empty without an offset field
  int32_t distribution = 1;
  int32_t link = 1;
  int32_t thresholds = 1;  // K: multinomial thresholds (rows per record)
  int32_t traits = 1;      // T: traits of a model that is not multinomial
  // Several traits: the data record and trait of every row, by the row's
  // data-order number (row_order's values); the design pass's list.
  std::span<const RowSource> sources;
  std::span<const int32_t> trait_fields;  // [t]: record position of trait t's response ([0] unused)
  // A multinomial from count fields: the record positions of the K + 1
  // category counts ([0] unused); empty for a category field.
  std::span<const int32_t> category_fields;
  // [t]: data mean of trait t's response field (multinomial counts: of
  // category t's field), t = 1 .. K + 1; empty for one response.
  std::span<const double> trait_means;
  int32_t second_weight_field = 0;  // weights of trait 2 (0: the weight field)
  int32_t record_length = 0;
  int32_t response_field = 0;  // record positions (0: none)
  int32_t weight_field = 0;
  int32_t offset_field = 0;
  int32_t censor_field = 0;
  double response_mean = 0.0;  // data means of the response and weight fields
  double weight_mean = 1.0;
  double parameter = 1.0;  // the family parameter
  int32_t iteration = 1;   // the driver's iteration number
  FamilyChannels channels;
};

namespace aiglmm_status {
constexpr int32_t kDone = 0;
constexpr int32_t kOutOfBounds = 1;  // clipped predictors after iteration 10
constexpr int32_t kInvalidData = 2;  // invalid responses: the run must stop
constexpr int32_t kRecordRead = 3;   // a stored record could not be read (GlmPassState::record_failure says why)
}  // namespace aiglmm_status

// One pass.  `deviance` receives minus the deviance (-2 times the sum of
// the observations' terms).
int32_t aiglmm(const GlmPassInput& in, GlmPassState& st, double& deviance);

}  // namespace ostrel
