// Covariable tables of mbf(x,k) model terms ("!MBF" lines): the table read
// from the file named on the line into the workspace.
#pragma once
#include <array>
#include <cstdint>

#include "shared/fixed_text.h"
#include "shared/workspace.h"

namespace ostrel {

// What a reader of a design file reports back.
struct DesignFileResult {
  int32_t level_count = 0;    // rows of the table (mbf), levels (mdf), largest family number (fam)
  int64_t stored_length = 0;  // length of the stored table (real words; 4-byte units for a family vector)
  int32_t further_count = 0;  // value count k (mbf) or skip count
};

// Reads the covariable file named on the "!MBF" line in `line` into the
// workspace from word `start` on, using at most `room` words, for the term
// `name` whose four code words are code[1..4] (word 1 may change to the
// kind of table the file turns out to hold).  Returns 0 with `result` set,
// or 1 on failure.
int32_t getmbf(Workspace& ws, int64_t start, int64_t room, const FixedText<48>& name, std::array<int32_t, 5>& code,
               FixedText<4096>& line, DesignFileResult& result, int32_t brief, bool debug);

}  // namespace ostrel
