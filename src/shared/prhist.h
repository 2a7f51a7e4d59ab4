// The text histogram of a vector of class counts, shared by the data
// summary file and the other listings that show how values spread.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel {

// Writes a histogram of counts[0 .. n-1] (classes 1 .. n spanning low ..
// high) to `channel`, titled with `title` (trailing blanks ignored).  Up to
// 10 classes get one horizontal bar each, last class first; more classes
// get upright columns of "*" about 16 lines high, several classes to a
// column when there are 100 or more.  Nothing is written when no class has
// a count.  Returns 0, or the first write error of the channel.
int prhist(std::string_view title, std::span<const int64_t> counts, int channel, double low, double high);

}  // namespace ostrel
