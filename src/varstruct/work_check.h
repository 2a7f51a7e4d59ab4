// Length checks of the arrays handed to the numeric routines of this area.
// An array shorter than a routine needs is a fault of the calling code, not
// of the job: the run stops at once instead of writing past the array.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

// Writes " * FATAL * <routine>: <array>: <have> cells given, <need> needed"
// to the screen, the log and the report and makes the fatal stop when
// have < need.
void require_cells(std::string_view routine, std::string_view array, std::size_t have, int64_t need);

}  // namespace ostrel
