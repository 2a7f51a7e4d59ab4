// Length check of the 1-based arrays handed to the dense kernels.
//
// A kernel reads and writes cells 1..need of each array ([0] unused), so a
// span must hold need + 1 elements.  A shorter one is a fault of the
// calling code, not of the job: the run stops at once instead of writing
// past the array.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

// Writes " * FATAL * <routine>: <array>: <size> cells given, <need + 1>
// needed" to the screen, the log and the report and makes the fatal stop
// when size <= need (need >= 1).
void require_span_cells(std::string_view routine, std::string_view array, std::size_t size, int64_t need);

}  // namespace ostrel
