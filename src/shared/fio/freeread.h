// Free-format (list-directed) reading of numbers and words from a record.
//
// Values are separated by blanks and commas; runs of blanks count as one
// separator, a comma with blanks around it as one separator, and two commas
// with nothing between them (",,") give an empty value, which reads as
// missing.  A comma opening the record gives an empty first value; a comma
// closing it adds no value ("1,2," holds two).  The words "NA", "na", "*"
// and "." read as missing (kMissing).
//
// Files that programs write list-directed (restart and table files, the
// answers of users' programs) may also hold repeat counts and "/": these
// are read through ListRead and the readers built on it (read_numbers,
// read_list); split_free takes every field as it stands.
#pragma once
#include <cstdint>
#include <functional>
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

// One list-directed read, as a Fortran READ statement takes its values:
// the fields of a record as split_free separates them, and besides
//   r*c  r copies of the value c (r digits, 1 to 200000000, no sign);
//   r*   r empty values;
//   /    ends the read: no value is given after it, the values still
//        wanted are empty.  It also ends a field ("1/" is 1, then the end).
// An empty value reads as missing, like the one between two commas.  A
// repeat form that is not valid ("0*1", "-2*1", a count beyond the limit)
// is a word as written, and so is a field with "*" but no count ("*3");
// "*" alone stays the missing code.  In "r*c", c is classified like any
// field: "2*x" gives two words, "3*NA" three missing values.  A read that
// wants more values than a record holds goes on with the next record
// (go_on), where the end of the record separated like a blank; the values
// left on the last record, repeats included, are not given to anyone.
class ListRead {
 public:
  explicit ListRead(std::string_view record) : record_(record) {}

  // The next value; false when the record holds no more or "/" ended the
  // read (ended() tells which).
  bool next(FreeValue& value);
  // Goes on with the record that follows, for the values still wanted.
  void go_on(std::string_view record);
  bool ended() const { return ended_; }

 private:
  bool take_field(std::string_view field, FreeValue& value);

  std::string record_;
  std::size_t at_ = 0;
  bool separated_ = true;  // no value since the last comma: a comma here is an empty value
  int32_t copies_ = 0;     // copies of repeated_ still to give
  FreeValue repeated_;
  bool ended_ = false;
};

// Reads exactly n numbers from the record, as one list-directed read:
// missing and empty values give kMissing, and so do the values still
// wanted after "/"; values after the n-th are ignored.  Returns false,
// with a reason in *error ("field 3 is not a number: 'abc'", "only 2 of 4
// values on the line"), when one of the first n values is not a number
// (a bad repeat form included) or there are fewer than n values; values
// then holds the numbers read before it.
bool read_numbers(std::string_view record, std::vector<double>& values, std::size_t n, std::string* error = nullptr);

// The same read going on over records while values are wanted:
// next_record gives the following record (false at the end of the input).
// The first record is taken even for n = 0, as a READ does; the read
// leaves the rest of its last record unread, so the next read starts at
// the record after it.  Failures as for read_numbers, with "only 2 of 4
// values before the end of the input" when the records run out.
using NextRecord = std::function<bool(std::string& record)>;
bool read_list(const NextRecord& next_record, std::vector<double>& values, std::size_t n, std::string* error = nullptr);

}  // namespace ostrel::fio
