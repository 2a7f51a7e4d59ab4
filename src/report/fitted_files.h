// The fitted-value file of a finished run and the turning of fitted values
// and residuals of generalized models to the response scale.
//
// Global blocks: none.  Channels: the caller's side-table channel (closed
// here after the last record) and the residual-statistics channel 11.
#pragma once
#include <cstdint>
#include <span>

#include "shared/fixed_text.h"
#include "shared/glm_codes.h"

namespace ostrel {

// Response distribution codes as the model line sets them (the one table
// of shared/glm_codes.h).
namespace distribution = family_code;

// What aidrst reads and writes.  Vectors are 1-based, indexed by record
// position p = 1..records.
struct FittedArgs {
  std::span<const int64_t> record_map{};  // record number of each position
  int64_t records = 0;
  std::span<double> residuals{};  // in: working residuals; out: residuals written
  std::span<const double> leverages{};
  std::span<double> response{};              // in: working responses; out: fitted values
  std::span<const double> rinv_residuals{};  // R^-1 residuals (residual outlier setting 3 or more)
  std::span<const double> rinv_variances{};  // their variances
  double sigma_root = 1.0;                   // square root of sigma^2
  int32_t distribution = distribution::kNormal;
  int32_t link = 1;
  int32_t traits = 1;
  int32_t residual_kind = 0;  // 1 deviance, 2 Pearson, 3 response scale
  int32_t fitted_kind = 0;    // 4: write the linear predictor
  double missing = -1e-37;
  double distribution_parameter = 0.0;  // gamma phi, negative binomial k
  bool offset = false;
  std::span<const double> offsets{};
  int channel = 8;
  FixedText<4> separator{"    "};
  int32_t style = 0;  // negative: no file is written
  int32_t residual_outlier = 0;
};

// The fitted value (mu) and dmu/deta of a linear predictor under a link.
struct LinkValue {
  double mu = 0.0;
  double derivative = 1.0;
};
LinkValue inverse_link(int32_t link, double eta);

// Writes the fitted-value file (when the style is 0 or more) and turns the
// response and residual vectors into fitted values and residuals.  Counts
// the lines whose AOM statistic exceeds 3 in `outlier_counter`.  Returns
// the trace of the leverages.
double aidrst(FittedArgs& args, int32_t& outlier_counter);

}  // namespace ostrel
