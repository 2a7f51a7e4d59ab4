// Value and level lists: the numbers that end many job lines (knots,
// prediction points, initial values, level numbers, weights), read from
// `jobline` into an array of reals.  A list may run over several lines,
// come from a secondary text file, and knows ranges with steps, repeat
// counts, division and brace groups scaled as a whole; the label form also
// accepts level labels of one factor.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/reord.h"

namespace ostrel {

// The stores a level label is looked up in.
//  - codes: the level code array, 1-based (position i is codes[i - 1]):
//    the codes of factors coded by integers at their block's positions
//    (block start + k), and the level maps written when labels were sorted
//    (map word m of a block whose map offset is o is the integer pair at
//    positions 2(o+m)-1 and 2(o+m): first-seen level of the m-th label in
//    sorted order, sorted rank of first-seen level m).
//  - labels: the level-label table, `facode.label_width` characters per
//    slot, slot k at characters (k-1)*width .. k*width-1.
//  - blocks: the label-block directory that says where each labelled
//    factor's labels or codes lie; without it no label is found.
struct LevelTables {
  std::span<const int32_t> codes;
  std::string_view labels;
  const reord_t* blocks = nullptr;
};

// Reads a list of numbers from `jobline` after `position` into values(1..)
// (values[0] ...), at most `capacity` of them (never more than
// values.size()); `count` is set to the number read.  Continuation lines
// come from `gtline(channel)`; syntax warnings go to `message_channel`.
// `step_flag` on: a range after two values steps by their difference.
// On return `position` is at the end of the list.  Result 0 when the list
// was read (an empty list included), 1 on failure.
int32_t q7vpvc(JobReader& reader, int32_t& channel, int32_t message_channel, int32_t& position,
               std::span<double> values, int32_t capacity, int32_t& count, bool step_flag);

// As q7vpvc, and quoted level labels of column `factor` (0: none allowed)
// are turned into level numbers.
int32_t q7vpvclit(JobReader& reader, int32_t& channel, int32_t message_channel, int32_t& position,
                  std::span<double> values, int32_t capacity, int32_t& count, bool step_flag, int32_t factor,
                  const LevelTables& levels);

// Replaces every "..." in `jobline` by "  :" and sets position to 0.
void dots(JobReader& reader, int32_t& position);

// One level of column `factor` at `position` of text: a number (after a
// blank) or a label.  Returns the level number, or -1 (after a message on
// the report) when the text gives none.  On return position is on the
// last character read.
int32_t levnum(JobReader& reader, FixedText<kJobLineLength>& text, int32_t& position, int32_t factor,
               const LevelTables& levels);

}  // namespace ostrel
