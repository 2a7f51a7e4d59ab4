// Column table, transformation program, response list, variance-parameter
// vectors and the run scalars.
#pragma once
#include <cstdint>

namespace ostrel {

struct facode_t {
  // Workspace status word: -1 as requested, -2 reduced or at the maximum,
  // positive: the megabytes a job needs.
  int32_t workspace_status = -1;
  int32_t platform_code = 4;
  int32_t silent = 0;          // logical: -1 in quiet mode
  int32_t version_number = 0;  // major * 100 + minor * 10

  void reset() { *this = facode_t{}; }
};

inline facode_t facode;

}  // namespace ostrel
