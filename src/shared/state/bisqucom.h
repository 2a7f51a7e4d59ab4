// The grid of the last bisquare term set up: the set-up of a bis( term
// (model/aispline.h) lays it out, the design pass reads it.
#pragma once
#include <cstdint>

namespace ostrel {

struct bisqucom_t {
  double spacing = 0.0;  // A
  double x0 = 0.0;
  double y0 = 0.0;
  double last_d2 = 0.0;                 // scratch of bisqubasisfun
  double r1 = 0.0, r2 = 0.0, r3 = 0.0;  // squared radii (1.5A)^2, (4.5A)^2, (13.5A)^2
  int32_t nx = 0, ny = 0;
  int32_t hx = 0, hy = 0;  // phases 8 - ((n-1) mod 9)/2
  int32_t offset2 = 0;     // L1
  int32_t offset3 = 0;     // L1 + L2
  int32_t total = 0;       // L1 + L2 + L3
  void reset() { *this = bisqucom_t{}; }

  // Kept between runs: the set-up of a bis( term lays the grid out before
  // the design pass of its run reads it.
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
