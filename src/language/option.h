// Qualifier and number readers.
//
// Job lines carry their options as qualifiers: "!" with letters and,
// usually, an argument.  Each reader is given the qualifier in two forms of
// equal length n written one after the other ("!AOD!aod"); only the first
// n characters of a qualifier on the line need match, so "!DOP" finds
// "!DOPART".  The reader returns the argument and blanks the qualifier and
// the argument in `jobline`, so that what is left over can be reported as
// unrecognised.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "language/job_reader.h"
#include "language/valuelist.h"
#include "shared/fixed_text.h"

namespace ostrel {

// The optional arguments of `option`.
struct OptionExtras {
  // A quoted argument is looked up as a level label of this column.
  std::optional<int32_t> factor;
  // When given, a quoted (or, for some qualifiers, a word) argument goes to
  // *text (at most 24 characters) and its length to *text_length; both are
  // needed for the text form.  *text_length is 0 when no text was read.
  std::string* text = nullptr;
  int32_t* text_length = nullptr;
  LevelTables levels;
  // When given, the qualifier takes no word: a word that follows it (a
  // name or other letters, not a number, a qualifier or "~") is not read
  // as its argument; the qualifier as written and the word go to *stray,
  // the default is returned, and only the qualifier's own word is blanked.
  // Both texts are empty when no word came.
  struct StrayWord {
    std::string qualifier;
    std::string word;
  };
  StrayWord* stray = nullptr;
};

// Integer argument of a qualifier.  0 when the qualifier is absent, the
// default when it has no argument; a data-field name gives its column
// (fields joined by "." make a combined column).  With n < 1 no qualifier is
// searched and the argument is read from column -n.
int32_t option(JobReader& reader, std::string_view names, int32_t n, int32_t default_value);
int32_t option(JobReader& reader, std::string_view names, int32_t n, int32_t default_value, const OptionExtras& extras);

// Real argument: 0 when the qualifier is absent; the default when it has no
// argument, when the argument is 0 or a missing code.
double dpoptn(JobReader& reader, std::string_view names, int32_t n, double default_value);

// Two arguments: the first is the result, the second goes to `second`
// (each 0 when absent).  0 when the qualifier is absent.
int32_t option2a(JobReader& reader, std::string_view names, int32_t n, int32_t default_value, int32_t& second);

// Reads one number of text at position (in-out; 0 counts as 1) into
// ivalue (truncated) and value.  Missing codes "*", ".", "NA", "na" and
// empty fields give value = kMissing and ivalue = 0.  When only a comma is
// left on the line, the next line is read from workin.currentlu into
// `jobline`.  Only the first text_length characters are looked at.
void inintr(JobReader& reader, std::span<char> text, int32_t& position, int32_t& ivalue, double& value,
            int32_t text_length);
template <std::size_t N>
void inintr(JobReader& reader, FixedText<N>& text, int32_t& position, int32_t& ivalue, double& value,
            int32_t text_length = static_cast<int32_t>(N)) {
  inintr(reader, std::span<char>(text.data(), N), position, ivalue, value, text_length);
}

// What the number reader met, for the readers that need more than the
// value.  first..last are the characters of the number or missing code
// (of an empty field: its comma; of an unreadable character: that one).
enum class NumberKind {
  kNumber,       // a number
  kMissingCode,  // "*", ".", "NA", "na" or an empty field
  kEnd,          // only blanks were left
  kUnreadable,   // a character that starts no number (reported, blanked)
};
struct NumberInfo {
  NumberKind kind = NumberKind::kEnd;
  int32_t first = 0;
  int32_t last = 0;
  bool continued = false;  // a continuation line replaced the text
};

// inintr with what it met; continuation lines are read only when
// allow_continuation is set.
NumberInfo read_number(JobReader& reader, std::span<char> text, int32_t& position, int32_t& ivalue, double& value,
                       int32_t text_length, bool allow_continuation);
// The same for a text that holds its numbers whole: never reads a
// continuation line, so it needs no reader.
NumberInfo read_number(std::span<char> text, int32_t& position, int32_t& ivalue, double& value, int32_t text_length);

// Initial values after a structure line: fills values(1..count) (values[0]
// ...) from the following lines of `channel`; a line that is not a values
// line is left for the next read (reuse flag).  Result 0.
int32_t indpv(JobReader& reader, std::span<double> values, int32_t count, int32_t& channel);

// Integer arrays in unformatted records of at most 2040 integers: a
// positive channel writes array(1..count), a negative one reads it from
// channel -channel.  Result 0, or 1 at end of file or on an error.
int32_t aibnio(int32_t channel, std::span<int32_t> array, int32_t count);

// Writes the usage summary and the job-file outline to the channel; stops
// the program when the channel is the screen.
void aihelp(int32_t channel);

}  // namespace ostrel
