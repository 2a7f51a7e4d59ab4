// The steps of the structure-line reader `getstr` and the state that its
// steps share during one call (nothing is kept between calls).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varstruct/getstr.h"

namespace ostrel::getstr_detail {

// Characters of the job line that a structure line may use.
constexpr int32_t kWorkLength = 2048;

struct LineState {
  int32_t total0 = 0;     // parameter total before the line
  int32_t model_end = 0;  // end of the model part (a character position)
  bool name_form = true;  // cleared by "!B", "!V", "!S2=" and numeric model fields
  int32_t default_constraint = 3;
  int32_t default_type = 2;
  int32_t next_constraint = 0;  // next parameter whose constraint code is unset
  int32_t next_type = 0;
  int32_t last_equated = 0;       // last parameter given an equate group
  int32_t factors = 0;            // k of "!B" / "!V"
  int32_t continuation = 0;       // t: values read from the following lines ("!+")
  double power = 0.0;             // P of "!P"
  double scale = 0.0;             // s of "!S2="
  int32_t field = 1;              // p: reading position of the fields and values
  bool star_line = false;         // "*" in the model part: no initial value is read
  int32_t suffix = 1;             // suffix number of a model name (1 none, 2 V, ...)
  int32_t order = 1;              // order digits of a model name, 1 when none
  bool order_given = false;       // the model name had order digits
  int32_t n = 0;                  // dimension / level divisor
  int32_t d = 0;                  // dimension
  int32_t q = 0;                  // parameter count
  double default_variance = 0.0;  // D of the identity and relationship-matrix rules
  bool values_failed = false;     // a read of continued values failed
  std::string original;           // the line as it stood before it was read
};

// The words of a structure line, for messages about one of them.
enum class LineWord { kDimension, kSortField, kModel, kValue };

// Names the job line, the word of `which` kind that starts at or after
// position `from` of the line as written, and the form its place expects
// (two lines, screen and report).
void explain_word(const StructureLineArgs& a, const LineState& s, LineWord which, int32_t from);
// The initial values written on the line from the reading position on:
// at most `count` into values[1..]; `last` receives the place of the last
// non-zero one.  A word that is no number is explained and gives false.
bool line_values(StructureLineArgs& a, LineState& s, std::span<double> values, int32_t& last, int32_t count);

// Text helpers over the line.
std::string_view line_text(const StructureLineArgs& a, int32_t first, int32_t last);
void blank(StructureLineArgs& a, int32_t first, int32_t last);
// The line's first `count` characters without trailing blanks.
std::string line_head(const StructureLineArgs& a, int32_t count);
void write_report_then_screen(std::string_view text);
void write_screen_then_report(std::string_view text);
// One free-format read of `count` numbers from position `from` of the
// line; false when they cannot be read.  values[1..] receives them.
bool read_free(const StructureLineArgs& a, int32_t from, std::vector<double>& values, int32_t count);
// True, after the limit message, when count more parameters do not fit.
bool over_limit(const StructureLineArgs& a, const LineState& s, int32_t count);
// Values continued on the following job lines into parameters
// first .. first + count - 1 (1-based positions within `values`).
void read_continued(StructureLineArgs& a, LineState& s, std::span<double> values, int32_t first, int32_t count);

// Qualifiers (result false: the line cannot be used).
bool read_qualifiers(StructureLineArgs& a, LineState& s);
// The name form's model switch and values.
bool read_name_form(StructureLineArgs& a, LineState& s);
// The identity and relationship-matrix models of the name form, and the
// numeric form: the value rules by form class.
bool read_class_values(StructureLineArgs& a, LineState& s);
bool map_numeric_model(StructureLineArgs& a, LineState& s);
// Codes, default starting values, the limit and the totals.
bool complete_parameters(StructureLineArgs& a, LineState& s);

}  // namespace ostrel::getstr_detail
