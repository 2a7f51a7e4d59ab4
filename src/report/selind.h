// The selection-index table ("sli"): for every level of the factor that a
// model term crosses with n traits, the weighted sum b'u of the level's n
// trait solutions and the standard error sqrt(sigma^2 b'Cb) of that sum
// from the level's block of the inverse coefficient matrix held after the
// last iteration (`selind`, `getcii`); levels are named by `flname`.
//
// Global blocks: none.  Channels: the table's channel (opened and closed
// by the caller) and, for the first ten levels, a trace of the inverse
// elements used to the residual-statistics channel when it is open.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "mme/held_inverse.h"
#include "shared/span1.h"

namespace ostrel {

// The printable names of the levels of one factor: its text labels, or
// the integer codes it was read with, else its level numbers.
struct LevelNames {
  Span1<const std::string> texts{};  // 1-based; empty: no labels
  Span1<const int64_t> codes{};      // 1-based; empty: no codes
};

// The 32-character name of level i: its label (padded), or its code or
// number right-aligned in 12 characters followed by 20 blanks.
std::string flname(const LevelNames& names, int64_t level);

struct SelectionIndexArgs {
  Span1<const double> solutions{};  // the term's solutions, [1 .. L M]
  Span1<const double> weights{};    // b(1..n), [0] unused
  int32_t traits = 0;               // n
  int32_t first_size = 0;           // L: code word 3 of the term's column
  int32_t second_size = 0;          // M: code word 4
  const HeldInverse* inverse = nullptr;
  int32_t base = 0;  // equation before the term's first
  double sigma2 = 1.0;
  LevelNames first_names{};   // levels of the first factor
  LevelNames second_names{};  // levels of the second factor
  int channel = 8;
  int trace_channel = 11;  // 0: no trace
};

// sigma^2 b'Cb over the block of level i, whose trait j has equation
// base + (stride 1: n(i-1), else i-1) + (j-1) stride.  Elements that the
// held inverse does not carry count as 0.
double getcii(const SelectionIndexArgs& args, int64_t level, int32_t stride);

// One line per level in (A32,2F10.5): name, index, standard error.  The
// traits are the second factor when M = n (stride 1, levels of the first
// factor), else the first (stride M, levels of the second factor).
// Returns the number of lines written.
int64_t selind(const SelectionIndexArgs& args);

}  // namespace ostrel
