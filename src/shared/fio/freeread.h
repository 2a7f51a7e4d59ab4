// Free-format (list-directed) reading of numbers and words from a record.
//
// Values are separated by blanks and commas; runs of blanks count as one
// separator, a comma with blanks around it as one separator, and two commas
// with nothing between them (",,") give an empty value, which reads as
// missing.  The words "NA", "na", "*" and "." read as missing (kMissing).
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
// or a sign alone after the mantissa).  Returns false when the whole text
// is not a number.
bool parse_number(std::string_view text, double& value);

// Reads exactly n numbers from the record; missing values give kMissing.
// Returns false, with a reason in *error, when a field is not a number or
// there are fewer than n values.
bool read_numbers(std::string_view record, std::vector<double>& values, std::size_t n, std::string* error = nullptr);

}  // namespace ostrel::fio
