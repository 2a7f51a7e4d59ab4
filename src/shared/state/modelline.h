// Words of the model line: the response family, its link, the weights and
// the dispersion settings that the model-line phase of the driver sets and
// the iterations, reports and predictions read.
#pragma once
#include <array>
#include <cstdint>

#include "shared/numbers.h"

namespace ostrel {

struct modelline_t {
  // Response list: entries 1..20 the response columns, ended by a 0 entry;
  // entries from 51 the weight list, ended by a 0 entry.
  std::array<int32_t, 101> response_list{};
  int32_t weight_list_index = 50;
  int32_t response_count = 0;
  int32_t response_size_total = 0;
  int32_t distribution = 1;  // 1 normal, 2 binomial, 3 Poisson, 4 gamma, 5 negative binomial, 9 cumulative multinomial
  int32_t link = 1;          // 1 identity, 2 logit, 3 probit, 4 comp. log-log, 5 log, 6 sqrt, 7 inverse, 8 censored
  int32_t threshold_count = 1;
  int32_t weight_field = 0;         // record position of the weights; 0 none
  int32_t second_weight_field = 0;  // record position of the second weight-list column; 0 none
  int32_t residual_kind = 1;
  int32_t pv_kind = 1;
  int32_t quadrature_points = 0;
  int32_t quadrature_dimension = 0;
  int32_t quadrature_grouping = 0;
  int32_t quadrature_nodes = 0;
  int32_t mar = 0;
  int32_t offset_column = 0;
  int32_t censoring_column = 0;
  int32_t largest_smoothing = 0;
  double phi = 1.0;
  double overdispersion = 1.0;
  bool estimate_dispersion = true;
  double transform_power = kMissing;
  double transform_offset = 0.0;

  void reset() { *this = modelline_t{}; }

  // Nothing is restored at a job or run start: the model line of every run
  // sets the response list, the design takes a weight field only while
  // none is kept, and the family words keep their start values.
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
