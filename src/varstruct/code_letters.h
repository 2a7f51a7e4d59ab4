// Per-parameter codes written as strings after structure qualifiers: type
// letters ("!T"), constraint letters ("!G") and equate strings ("!=").
//
// Each reader works on the job line in place: it starts at the
// qualifier's position, blanks the characters it consumes, and leaves the
// next qualifier on the line.  Codes and groups go into 1-based spans at
// [parameter number] ([0] unused); nothing is written at or past the end of
// a span, and reading stops where the next write would go there.
//
// No global block is read or written.
#pragma once
#include <cstdint>
#include <span>

#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

// Type letters after "!T" (or "!t") at `position`: V 1, G 2, R 3, C 4,
// P 5, L 6 (either case), each optionally preceded by a repeat count.  A
// letter fills max(count, 1) parameters from `next` on; `next` is advanced
// past every filled parameter and `last_code` takes each letter's code in
// turn (unchanged when no letter is read).  A "!" ends the string before
// it; a blank or control character ends it and is blanked too.
void settgamma(FixedText<kJobLineLength>& line, std::span<int32_t> type_codes, int32_t position, int32_t& next,
               int32_t& last_code);

// Constraint letters after "!G" (or "!g") at `position`: P 1, Z 2, U 3,
// F 4 (either case), read as settgamma reads type letters.  When the
// character right after the qualifier is not a blank, `last_code` is
// first set to 1 (P).
void setrgmstr(FixedText<kJobLineLength>& line, std::span<int32_t> constraint_codes, int32_t position, int32_t& next,
               int32_t& last_code);

// The equate string after "!=" at `position` (nothing is done when it is
// 0 or less).  Groups are relative to a base, the largest group held by
// parameters 1 .. count (0 when count is 0), unless the string starts
// with "%" (absolute groups).  A string starting with "*" is read in the
// repeat form (counts and letters: "2A.3B"), any other in the list form
// (one character per parameter: "1122", ranges "1:4").  `last_equated`
// (in/out) is the number of the last parameter given a group; on return
// `position` is where the string ended.
void seteqgam(FixedText<kJobLineLength>& line, std::span<int32_t> equate, int32_t& position, int32_t& last_equated,
              int32_t count);

}  // namespace ostrel
