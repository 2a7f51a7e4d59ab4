// Steps shared by the two routes of the working-variate data pass.
#pragma once
#include <cstdint>
#include <span>

#include "model/design_rows.h"
#include "reml/wv_data_pass.h"
#include "shared/span1.h"

namespace ostrel {

// Adds x v into the pool row of every equation of the design row (the
// data column first, with the response as x) whose term code is not
// negative, by the scaled accumulation with its spill rule.  False when
// the pool has no room.
bool add_design_products(DesignRows& design, int64_t row, std::span<const double> v, int32_t n, WvPoolAccess& target);

// Row c (columns 1..c) of the packed triangle += x v(1..c).
void add_triangle_row(Span1<double> ai, int32_t c, double x, Span1<const double> v);

}  // namespace ostrel
