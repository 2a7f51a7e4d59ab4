// Free-format (list-directed) reading of numbers and words from a record.
//
// Values are separated by blanks and commas; runs of blanks count as one
// separator, a comma with blanks around it as one separator, and two commas
// with nothing between them (",,") give an empty value, which reads as
// missing.  A comma opening the record gives an empty first value; a comma
// closing it adds no value ("1,2," holds two).  The words "NA", "na", "*"
// and "." read as missing (kMissing).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::fio {

struct FreeValue {
  enum class Kind { Number, Missing, Word };
  Kind kind = Kind::Word;
  double number = 0.0;  // kMissing for Missing
  std::string text;     // the field as read
};

// Splits a record into its values, each classified as a number, a missing
// value or a word (any field that is not a valid number).
std::vector<FreeValue> split_free(std::string_view record);

// Reads a number written as Fortran accepts it in free format: an optional
// sign, digits with an optional point, an optional exponent (E, D, e, d,
// or a sign alone after the mantissa).  Blanks around the text are
// allowed.  Returns false when the whole text is not a number; also for
// "NaN", "Inf" and values beyond the double range (which Fortran would
// read), so that they cannot slip into data unnoticed.  Values below the
// range read as zero.
bool parse_number(std::string_view text, double& value);

// Reads exactly n numbers from the record; missing values give kMissing
// and values after the n-th are ignored.  Returns false, with a reason in
// *error ("field 3 is not a number: 'abc'", "only 2 of 4 values on the
// line"), when one of the first n fields is not a number or there are
// fewer than n values; values then holds the numbers read before it.
bool read_numbers(std::string_view record, std::vector<double>& values, std::size_t n, std::string* error = nullptr);

}  // namespace ostrel::fio
