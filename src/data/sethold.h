// The default of the "!HOLD" list of variance parameters.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// list := 1, -kHoldRangeEnd (the range of parameters 1 to kHoldRangeEnd);
// count := 2.
// A list of fewer than two entries is left alone with count 0.
void sethold(std::span<int32_t> list, int32_t& count);

}  // namespace ostrel
