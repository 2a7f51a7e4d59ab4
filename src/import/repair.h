// Reading numbers out of cell texts that were typed by hand: letters that
// look like digits and decimal commas are repaired before the number is
// read.  The repair mode (q7s_state.txt_to_num_mode, switch "/t") says how
// much is repaired and what may follow the number.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrel::q7s {

// The number in `text`, or `fallback` when none can be read.  `flag` (may
// be null) is written for every non-empty text: 1 when a character was
// repaired or dropped, the text was unreadable or the value was clamped,
// else 0.  Only the first 90 characters are read.
double q7s_spread_read_num_from_text(std::string_view text, int16_t* flag, double fallback);

}  // namespace ostrel::q7s
