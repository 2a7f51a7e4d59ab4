/*
 * Writes a default parameter range into caller storage, a negative entry closing the range.
 */
#include "data/sethold.h"
#include "shared/limits.h"

namespace ostrel {

void sethold(std::span<int32_t> list, int32_t& count) {
  count = 0;
  if (list.size() < 2) return;
  list[0] = 1;
  list[1] = -kHoldRangeEnd;
  count = 2;
}

}  // namespace ostrel
