#include "shared/special/machine_constants.h"

#include <array>

#include "shared/special/special_kit.h"

namespace ostrel {
namespace {

// Each value is the double nearest to the decimal written: d1mach(1) lies
// one unit in the last place above 2^-1022, d1mach(2) four units below the
// largest double, d1mach(3) two units above 2^-53, d1mach(4) is 2^-52.
constexpr std::array<double, 6> kD1mach = {0.0,
                                           2.225073858507202e-308,
                                           1.797693134862315e+308,
                                           1.110223024625157e-16,
                                           2.220446049250313e-16,
                                           0.3010299956639812};

constexpr std::array<float, 6> kR1mach = {0.0f,    1.17549435e-38f, 3.40282347e+38f, 5.96046448e-08f, 1.19209290e-07f,
                                          0.30103f};

constexpr std::array<int32_t, 17> kI1mach = {0,          5, 6,  6,    0,   32, 4,     2,   31,
                                             2147483647, 2, 24, -125, 128, 53, -1021, 1024};

}  // namespace

double d1mach(SpecialKit& kit, int32_t i) {
  if (i < 1 || i > 5) {
    kit_message(kit, "Matern:D1MACH -- I OUT OF BOUNDS", 2);
    return 0.0;
  }
  return kD1mach[static_cast<size_t>(i)];
}

double r1mach(SpecialKit& kit, int32_t i) {
  if (i < 1 || i > 5) {
    kit_message(kit, "Matern:R1MACH -- I OUT OF BOUNDS", 2);
    return 0.0;
  }
  return static_cast<double>(kR1mach[static_cast<size_t>(i)]);
}

int32_t i1mach(int32_t i) {
  if (i < 1 || i > 16) return 0;
  return kI1mach[static_cast<size_t>(i)];
}

}  // namespace ostrel
