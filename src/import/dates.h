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
#include <string_view>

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

// Moves a day number of the 1900 base to the 1600 base in place; a
// negative number becomes `replacement`.
void q7s_date_1900_to_1600(double& value, double replacement);

// Month 1-12 of a short (three-letter) or long month name, by an exact
// case-blind match or else the longest common prefix; 0 for none.
int32_t get_short_month_no(std::string_view text);
int32_t get_long_month_no(std::string_view text);

// Reads a date (and time, codes above 32) written in date format code
// `code` into a day number of the base chosen by `base1600`.  The text is
// cut to 90 characters and loses its trailing blanks in place.  `result`
// is set to `fallback` first; an empty text or one starting "*" keeps it.
// False when the text is not a date.  A 12-hour clock reads "12 am" as
// hour 0 and "12 pm" as hour 12.
bool q7s_read_date(std::string& text, double& result, bool base1600, int32_t code, double fallback);

}  // namespace ostrel::q7s
