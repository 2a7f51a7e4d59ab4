// The pass of a generalized mixed model fitted by quadrature (`aiquad`):
// the random effects of one grouping factor are integrated out over the
// grid of quinit.h instead of being linearised.
//
// The random effect of group g is b_g = L z, z standard normal of
// dimension t (1 to 3) and L lower triangular; its m = t(t+1)/2 elements
// THETA (packed by rows: L11, L21, L22, L31, L32, L33) are the solutions
// of m pseudo-covariates, the leading design entries of every row
// (equations 2 .. m + 1).  Element (i, j) of THETA multiplies d_i z_j,
// d the row's random-effect design values.
//
// Each pass takes THETA and the fixed part of the predictor from the
// solutions, forms for every group the posterior probabilities of the
// nodes, and stores per row the posterior-weighted working weight, working
// variate (offset removed) and pseudo-covariate values.  Solving the
// equations of those rows gives the new fixed effects and THETA together,
// once the equations of THETA also take the within-row sums of squares and
// products that the rows' averages lose (`products` below): with them the
// equations are those of the data replicated over the nodes with the
// posterior weights, whose fixed point is the maximum of the quadrature
// likelihood (an EM iteration with one scoring step per round).
//
// Binomial and Poisson only; one trait; the rows of one group consecutive.
// Reads the stored records from `records`; writes the given channels.  No
// global block is read or written.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/aiglms.h"
#include "data/record_store.h"
#include "model/design_rows.h"
#include "shared/workspace.h"

namespace ostrel {

// Up to 6 elements of THETA, [1..m].
using QuadTheta = std::array<double, 7>;

// What the pass keeps between its calls (owned by the caller).
struct QuadPassState {
  int32_t passes = 0;            // passes made so far; the first uses the start value
  int32_t link = 0;              // the link after the start-up
  double start = 0.0;            // start value of the predictor
  bool counts = false;           // binomial responses are counts out of their totals
  QuadTheta theta{};             // THETA of the last pass
  std::vector<double> record;    // record buffer, [0] = 1.0
  std::vector<double> log_node;  // log running likelihood of the open group, [1..P]
  Glmmcm g;

  // Results of the last pass.
  double log_likelihood = 0.0;  // log of the quadrature likelihood (full densities)
  int32_t groups = 0;
  // Within-row sums of squares and products of (working variate,
  // pseudo-covariates 1..m) about the rows' weighted means, packed lower
  // triangle of order m + 1 ([0] unused).  The (pseudo-covariate) block
  // adds to the left side of THETA's equations, the (pseudo-covariate,
  // working variate) column to their right side.
  std::vector<double> products;
};

struct QuadPassInput {
  Workspace* ws = nullptr;
  const RecordStore* records = nullptr;  // the stored data records
  DesignRows* rows = nullptr;
  std::span<double> weights;             // working weights by row position, [1..R]
  std::span<const double> solutions;     // by equation; empty before the first solve
  std::span<const int64_t> row_order;    // [p]: the record of row position p
  std::span<const double> design;        // quinit's table: t values per row
  std::span<const double> nodes;         // t coordinates per point
  std::span<const double> node_weights;  // [1..P]
  int32_t dimension = 1;                 // t
  int32_t points = 0;                    // P = u^t
  int32_t rule_size = 0;                 // u, for the description
  int32_t distribution = 2;
  int32_t link = 2;
  int32_t record_length = 0;
  int32_t response_field = 0;  // record positions (0: none)
  int32_t weight_field = 0;
  int32_t offset_field = 0;
  int32_t grouping_field = 0;
  int32_t level_count = 0;     // levels of the grouping factor
  double response_mean = 0.0;  // data means of the response and weight fields
  double weight_mean = 1.0;
  int32_t iteration = 1;
  FamilyChannels channels;
  int log_channel = 7;  // where the clip line goes
};

namespace aiquad_status {
constexpr int32_t kDone = 0;
constexpr int32_t kNotEnabled = 1;       // a family other than binomial and Poisson
constexpr int32_t kInvalidData = 2;      // invalid responses in the first pass
constexpr int32_t kRecordRead = 3;       // a stored record could not be read
constexpr int32_t kGroupingInvalid = 4;  // more groups than levels: records of a level apart
constexpr int32_t kBadTables = 5;        // grid or design table too small for the rows
}  // namespace aiquad_status

// One pass.  On a failure `message` gets the text the run stops with.
int32_t aiquad(const QuadPassInput& in, QuadPassState& st, std::string& message);

}  // namespace ostrel
