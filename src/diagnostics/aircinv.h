// The inverse-coefficient file (".cii"): one block of the sparse inverse
// held after the last iteration, times the residual scale.
//
// Global blocks: none.  Channels: the screen (6) for the block line, the
// report (7) for a failure, the file's own channel while it is written.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "mme/held_inverse.h"

namespace ostrel {

struct AircinvArgs {
  const HeldInverse* inverse = nullptr;
  std::span<const int32_t> term_sizes;  // equations of model term k at [k], [0] unused
  int32_t selector = 1;                 // 1 all random terms; k >= 2 model term k
  double scale = 1.0;                   // the residual scale of the fit
  std::string job_name;                 // shown on the screen line (first 60 characters)
  std::string file_name;                // the output base name followed by ".cii"
  // The equations the XFA forming dropped (null: none): their rows and
  // columns are formed through the loadings from the factor equations'.
  const FoldedEquations* folded = nullptr;
};

// The block a selector names: equations first..last; `named` false when the
// selector names no term.
struct CiiBlock {
  int32_t first = 0;
  int32_t last = 0;
  bool named = false;
};
CiiBlock cii_block(int32_t n, int32_t nd, std::span<const int32_t> term_sizes, int32_t selector);

// File status of aircinv.
inline constexpr int32_t kCiiNotWritten = 0;  // no term named, or the block starts among the dense equations
inline constexpr int32_t kCiiWritten = 1;
inline constexpr int32_t kCiiFailed = 2;  // the file could not be written; the report says so

// Writes the block's held elements, lower triangle by rows, to the file
// (written completely or not at all).  An element in the row or column of
// a dropped XFA equation is written when every element it is formed from
// is held.  Returns one of the codes above.
int32_t aircinv(const AircinvArgs& args);

}  // namespace ostrel
