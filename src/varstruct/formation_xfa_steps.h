// The steps of the XFA formation q7vvxf shared by its files: the layout of
// the parameters and the fitting schedule.
#pragma once
#include <cstdint>

#include "varstruct/formation_host.h"

namespace ostrel::xfa_detail {

// Constraint codes the schedule uses besides those of the structure table.
constexpr int32_t kMovedToZero = 8;  // z: a specific variance moved to zero
constexpr int32_t kHeld = 11;        // a loading held at its value for the time being

// Parameter numbers of one XFA structure.
struct XfaLayout {
  int32_t n = 0;      // order p + k
  int32_t k = 0;      // factors
  int32_t p = 0;      // traits
  int32_t first = 0;  // first parameter

  int32_t psi(int32_t i) const { return first + i - 1; }
  int32_t loading(int32_t i, int32_t f) const { return first + p + (f - 1) * p + i - 1; }
  int32_t count() const { return (k + 1) * p; }
};

// The schedule of the first formation (steps 3 to 7).  False after the
// failure 1015.
bool first_formation(FormationHost& h, StructureRecord r, const XfaLayout& u, bool& rotation_applies);
// The schedule of the later formations (steps 8 to 14).
void later_formation(FormationHost& h, StructureRecord r, const XfaLayout& u);
// Steps 16 and 17: a release left pending, and specific variances near zero.
void near_zero_variances(FormationHost& h, const XfaLayout& u);
// Whether the loadings are rotated in this formation (step 18).
bool rotated(const FormationHost& h, StructureRecord r, const XfaLayout& u, bool rotation_applies);

// After a rotation: the loadings held fixed to take out the rotation
// (rows 1..j of column j) move to other rows when those rows leave the
// rotation nearly free; see xfa_fixed_loadings.cpp.
void choose_fixed_loadings(FormationHost& h, const XfaLayout& u);

// Sets the error word to 1015 when it is 0.
ClassOutcome fail_1015(FormationHost& h);

}  // namespace ostrel::xfa_detail
