// The size of the pedigree read by the pedigree reader.
#pragma once
#include <cstdint>

namespace ostrel {

struct pedalfsize_t {
  // Pedigree entries (identities, parents inserted as base entries
  // included), set at the end of reading.  Codes above it are levels beyond
  // the pedigree, printed as "Extra_" texts.
  int32_t entries = 0;

  void reset() { *this = pedalfsize_t{}; }

  // Kept until the next pedigree is read.
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
