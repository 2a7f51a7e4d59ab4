// Dates and value texts of the data-import library.
//
// Day numbers: in the 1600 base day 1 is 1 March 1600; in the 1900 base
// (spreadsheet serials) day 1 is 1 January 1900 and day 60 is the
// non-existent 29 February 1900.  q7s_state.gregorian chooses the base
// (non-zero: 1600) and q7s_state.date_format the code that write_num uses
// for format kind 5.
#pragma once
#include <cstdint>
#include <string>

namespace ostrel::q7s {

// Day number of a calendar date in the current base; q7s_missing for an
// impossible date, 0 for a year from 100 to 1599.
double q7s_day_number(int64_t day, int64_t month, int64_t year);

// The text of a day number in date format code `code` (1-40); base flag
// non-zero for the 1600 base.  A negative day number is "*".
std::string q7s_write_date(double value, bool base1600, int32_t code);

// The text of a value in format kind 1-5 with `decimals`; "*" when the
// value is at or below `missing`.  The text grows as needed.
std::string write_num(double value, int32_t kind, int64_t decimals, double missing);

}  // namespace ostrel::q7s
