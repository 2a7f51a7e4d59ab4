// Machine constants of the special-function kit: fixed tables for IEEE
// double and single precision and 32-bit integers, indexed from 1.
#pragma once
#include <cstdint>

namespace ostrel {

struct SpecialKit;

// 1 smallest positive normal, 2 largest magnitude, 3 smallest and 4 largest
// relative spacing, 5 log10 of the radix.  An index outside 1..5 records
// "Matern:D1MACH -- I OUT OF BOUNDS" and returns 0.
double d1mach(SpecialKit& kit, int32_t i);

// The same five constants of single precision, widened to double.
double r1mach(SpecialKit& kit, int32_t i);

// The sixteen integer constants (units, integer and exponent ranges);
// 0 outside 1..16.
int32_t i1mach(int32_t i);

}  // namespace ostrel
