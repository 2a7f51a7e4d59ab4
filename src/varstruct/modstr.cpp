// Qualifiers of a variance structure on a later job line.
#include "varstruct/modstr.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/pickds.h"
#include "language/valuelist.h"
#include "shared/fio/channels.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/code_letters.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr int32_t kLine = kJobLineLength;
using Line = FixedText<kJobLineLength>;

// Qualifier texts quoted in the messages are cut to this length.
constexpr int32_t kWorkTextLength = 24;

char at(const Line& line, int32_t i) { return i >= 1 && i <= kLine ? line.at(static_cast<std::size_t>(i)) : ' '; }

void blank(Line& line, int32_t first, int32_t last) {
  for (int32_t i = std::max(first, 1); i <= std::min(last, kLine); ++i) line.at(static_cast<std::size_t>(i)) = ' ';
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string trim_right(std::string_view s) { return std::string(s.substr(0, len_trim(s))); }

// Place of the qualifier written in upper or lower case ("!SIN", "!sin"),
// whichever comes first; 0 when neither is on the line.
int32_t find_qualifier(const Line& line, std::string_view upper) {
  std::string lower(upper);
  for (char& c : lower) c = ascii_lower(c);
  const auto a = static_cast<int32_t>(line.index(upper));
  const auto b = static_cast<int32_t>(line.index(lower));
  return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}

// Blanks the qualifier word at p ("!" and the letters after it); returns
// its last position.
int32_t blank_word(Line& line, int32_t p) {
  int32_t last = p;
  while (last < kLine && is_letter(at(line, last + 1))) ++last;
  blank(line, p, last);
  return last;
}

// The unsigned integer after position p (blanks may come first), blanked;
// none when something else follows.
std::optional<int32_t> take_integer(Line& line, int32_t p) {
  int32_t i = p + 1;
  while (i <= kLine && at(line, i) == ' ') ++i;
  if (!is_digit(at(line, i))) return std::nullopt;
  int64_t value = 0;
  const int32_t first = i;
  for (; i <= kLine && is_digit(at(line, i)); ++i)
    value = std::min<int64_t>(10 * value + (at(line, i) - '0'), INT32_MAX);
  blank(line, first, i - 1);
  return static_cast<int32_t>(value);
}

std::string column_name(const facode_t& facode, int32_t c) {
  return c >= 1 && c <= kMaxColumns ? std::string(facode.columns.name(c).trimmed()) : std::string();
}

// Coordinate and value lists c(...) become plain lists: " c(" or ",c(" and
// the matching ")" are blanked.  A list without its ")" ends the step with
// the notice on the report.
void strip_value_lists(Line& line) {
  for (int32_t i = 1; i + 2 <= kLine; ++i) {
    if ((at(line, i) != ' ' && at(line, i) != ',') || at(line, i + 1) != 'c' || at(line, i + 2) != '(') continue;
    int32_t depth = 1, close = i + 3;
    for (; close <= kLine; ++close) {
      if (at(line, close) == '(') ++depth;
      if (at(line, close) == ')' && --depth == 0) break;
    }
    if (close > kLine) {
      fio::write_line(channel::kReport, " Notice: Failed to detect closing bracket in c(...)");
      fio::write_line(channel::kReport, "");
      fio::write_line(channel::kReport, " " + std::string(line.trimmed()));
      return;
    }
    blank(line, i, i + 2);
    blank(line, close, close);
  }
}

// ",!" loses its comma, so a qualifier after a list stands apart.
void part_qualifiers(Line& line) {
  for (int32_t i = 1; i < kLine; ++i)
    if (at(line, i) == ',' && at(line, i + 1) == '!') line.at(static_cast<std::size_t>(i)) = ' ';
}

// The last line of the failure text: the job line from its eighth
// character, or for a long line its characters 8-30, "..." and its last 26.
std::string failure_line(const Line& line) {
  const auto n = static_cast<int32_t>(line.len_trim());
  const auto part = [&](int32_t first, int32_t last) {
    return first <= last ? std::string(line.sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last)))
                         : std::string();
  };
  if (n <= 60) return "for " + part(8, n);
  return "for " + part(8, 30) + "..." + part(n - 25, n);
}

// A code reader run on codes 1 .. last of the structure with one spare
// cell behind them, so that a string longer than the structure's
// parameters shows in `next` without touching the codes of the parameters
// that follow.  Returns false when the string ran past the last parameter.
template <class Read>
bool read_within(std::span<int32_t> codes, int32_t first, int32_t count, Read&& read) {
  const int32_t end = first + count;  // the spare cell
  std::vector<int32_t> copy(static_cast<std::size_t>(end) + 1, 0);
  const auto kept = std::min<std::size_t>(static_cast<std::size_t>(end), codes.size());
  std::copy_n(codes.begin(), kept, copy.begin());
  const int32_t reached = read(std::span<int32_t>(copy));
  std::copy_n(copy.begin(), kept, codes.begin());
  return reached <= end;
}

class QualifierReader {
 public:
  QualifierReader(StructureRecord record, const ParameterVectors& parameters, std::span<double> coordinates,
                  const StructureTable& table, const ModstrLine& job, std::string_view as_written)
      : job_(job),
        line_(job.alpha.jobline),
        entry_(job.alpha.jobline),
        as_written_(as_written),
        r_(record),
        p_(parameters),
        coordinates_(coordinates),
        table_(table) {}

  void run();

 private:
  int32_t first() const { return std::max(r_.first_parameter(), 1); }
  int32_t count() const { return std::max(r_.parameter_count(), 0); }
  int32_t last() const { return first() + count() - 1; }

  bool fail(std::optional<std::string> work_text = std::nullopt) const;
  std::string work_text(int32_t p) const {
    return trim_right(
        line_.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(std::min(p + kWorkTextLength - 1, kLine))));
  }
  bool equates();
  bool letters(std::string_view qualifier, std::span<int32_t> codes, int32_t default_code, bool constraints);
  bool share_parameters(int32_t p);
  void single();
  void sub_structures();
  bool value_list(bool& read);
  bool coordinates(int32_t p);
  bool initial_values(int32_t p);
  bool inline_values(int32_t p);
  int32_t read_list(int32_t position, std::span<double> values, int32_t capacity, int32_t& count);

  const ModstrLine& job_;
  Line& line_;
  const Line entry_;              // the line as it came, for the failure text
  const std::string as_written_;  // the user's line, shown instead when given
  StructureRecord r_;
  const ParameterVectors& p_;
  std::span<double> coordinates_;
  const StructureTable& table_;
  int32_t block_ = 0;  // position of "!BL", 0 when absent
};

bool QualifierReader::fail(std::optional<std::string> work_text) const {
  if (work_text) q7verror("Too many/few values in list " + *work_text, 3);
  q7verror("Failed parsing Variance Structure qualifiers", 3);
  q7verror(as_written_.empty() ? failure_line(entry_) : "for " + as_written_, 3);
  return false;
}

bool QualifierReader::equates() {
  int32_t p = static_cast<int32_t>(line_.index("!="));
  if (p == 0) return true;
  const std::string text = work_text(p);
  int32_t reached = first() - 1;
  const bool fits = read_within(p_.equate, first(), count(), [&](std::span<int32_t> groups) {
    seteqgam(line_, groups, p, reached, first() - 1);
    return reached + 1;
  });
  return fits || fail(text);
}

// "!T" and "!G": letters from the first parameter on, the rest of the
// structure's parameters taking the last letter's code.
bool QualifierReader::letters(std::string_view qualifier, std::span<int32_t> codes, int32_t default_code,
                              bool constraints) {
  const int32_t p = find_qualifier(line_, qualifier);
  if (p == 0) return true;
  const std::string text = work_text(p);
  int32_t next = first(), code = default_code;
  const auto read = [&](std::span<int32_t> span) {
    if (constraints) {
      setrgmstr(line_, span, p, next, code);
    } else {
      settgamma(line_, span, p, next, code);
    }
    return next;
  };
  // With "!BL" the letters may run on into the parameters that follow.
  if (block_ > 0) {
    read(codes);
  } else if (!read_within(codes, first(), count(), read)) {
    return fail(text);
  }
  for (int32_t k = next; k <= last() && static_cast<std::size_t>(k) < codes.size(); ++k)
    codes[static_cast<std::size_t>(k)] = code;
  return true;
}

// "!U name": the first structure of column `name` with the same dimension
// and other parameters lends its words 1-6; this structure's own values
// become unset.
bool QualifierReader::share_parameters(int32_t p) {
  blank(line_, p, p + 1);
  int32_t position = p + 2, column = 0;
  JobReader reader = job_.reader;
  if (pickds(reader, column, position, pickds_mode::kExisting) != 0 || column == 0) return fail();
  for (int32_t s = 1; s <= table_.count(); ++s) {
    const StructureRecord other = table_.record(s);
    if (other.structure_column() != column || other.dimension() != r_.dimension() ||
        other.first_parameter() == r_.first_parameter())
      continue;
    for (int32_t k = first(); k <= last() && static_cast<std::size_t>(k) < p_.value.size(); ++k)
      p_.value[static_cast<std::size_t>(k)] = kMissing;
    const auto words = other.words(StructureWord::kDimension, StructureWord::kSubKind);
    std::copy(words.begin(), words.end(), r_.words(StructureWord::kDimension, StructureWord::kSubKind).begin());
    fio::write_line(channel::kReport, " Variance structure for " + column_name(job_.facode, r_.structure_column()) +
                                          " in " + column_name(job_.facode, r_.term_column()) + " equated to " +
                                          column_name(job_.facode, other.structure_column()) + " in " +
                                          column_name(job_.facode, other.term_column()));
    return true;
  }
  return fail();
}

// "!SIN" (without a number or with 1): the structure spans half its levels
// twice over; US and CHOL keep the parameters of half the order, DIAG one
// per level of the half.
void QualifierReader::single() {
  const int32_t p = find_qualifier(line_, "!SIN");
  if (p == 0) return;
  const std::optional<int32_t> n = take_integer(line_, blank_word(line_, p));
  if (n && *n != 1) return;
  r_.level_divisor() = 2;
  const int32_t half = r_.dimension() / 2;
  if (r_.dimension() % 2 != 0) q7verror("Invalid levels for SING option", 3);
  int32_t wanted = count();
  if (r_.form_class() == form_class::kUs || r_.form_class() == form_class::kChol) wanted = half * (half + 1) / 2;
  if (r_.form_class() == form_class::kDiag) wanted = half;
  if (wanted >= count()) return;
  const bool were_last = last() == *p_.total;
  for (int32_t k = first() + wanted; k <= last() && static_cast<std::size_t>(k) < p_.value.size(); ++k)
    p_.value[static_cast<std::size_t>(k)] = kMissing;
  if (were_last) *p_.total -= count() - wanted;
  r_.parameter_count() = wanted;
}

void QualifierReader::sub_structures() {
  const int32_t p = find_qualifier(line_, "!SUB");
  if (p == 0) return;
  r_.sub_structure_count() = take_integer(line_, blank_word(line_, p)).value_or(-1);
}

// "!C" or "!I", whichever stands first; `read` tells whether there was one.
bool QualifierReader::value_list(bool& read) {
  const int32_t c = find_qualifier(line_, "!C"), i = find_qualifier(line_, "!I");
  read = c > 0 || i > 0;
  if (!read) return true;
  const bool coordinate_list = c > 0 && (i == 0 || c < i);
  const int32_t p = blank_word(line_, coordinate_list ? c : i);
  return coordinate_list ? coordinates(p) : initial_values(p);
}

// The value-list reader in force mode: "FORCE" behind the text of the line
// makes it read further lines until `capacity` values are in.
int32_t QualifierReader::read_list(int32_t position, std::span<double> values, int32_t capacity, int32_t& count) {
  const int32_t end = job_.workin.line_length;
  if (end >= 1 && end + 4 <= kLine)
    line_.set(static_cast<std::size_t>(end), static_cast<std::size_t>(end + 4), "FORCE");
  int32_t channel = job_.workin.currentlu;
  JobReader reader = job_.reader;
  return q7vpvc(reader, channel, channel::kReport, position, values, capacity, count, true);
}

bool QualifierReader::coordinates(int32_t p) {
  const int32_t at_word = r_.coordinate_position();
  const std::string name = column_name(job_.facode, r_.structure_column());
  if (at_word == 0) {
    q7verror("No cordinates required for " + name, 2);
    return true;
  }
  const int32_t n = r_.dimension();
  std::span<double> store;
  if (at_word >= 1 && static_cast<std::size_t>(at_word) < coordinates_.size())
    store = coordinates_.subspan(
        static_cast<std::size_t>(at_word),
        std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), coordinates_.size() - at_word));
  int32_t read = 0;
  if (read_list(p, store, n, read) != 0 || read != n) q7verror("Wrong number of coordinates specified for " + name, 3);
  return true;
}

// Values written inside a structure function ("arma(time, 0.5 -0.3)")
// stand whole on their statement: they are counted first, and a count
// other than the structure's parameters is named with the count expected.
bool QualifierReader::inline_values(int32_t p) {
  std::vector<double> given(static_cast<std::size_t>(kMaxParameters) + 1);
  int32_t read = 0;
  int32_t channel = job_.workin.currentlu;
  JobReader reader = job_.reader;
  if (q7vpvc(reader, channel, channel::kReport, p, given, kMaxParameters, read, true) != 0) return fail();
  if (read != count()) {
    const std::string name = column_name(job_.facode, r_.structure_column());
    q7verror("Structure " + name + " takes " + std::to_string(count()) + " starting value" + (count() == 1 ? "" : "s") +
                 ": " + std::to_string(read) + (read == 1 ? " was" : " were") + " written",
             3);
    return fail();
  }
  for (int32_t k = 0; k < read; ++k)
    p_.value[static_cast<std::size_t>(first() + k)] = given[static_cast<std::size_t>(k)];
  return true;
}

bool QualifierReader::initial_values(int32_t p) {
  if (!as_written_.empty() && block_ == 0) return inline_values(p);
  if (count() == 0 && block_ == 0) return fail();
  const auto from = static_cast<std::size_t>(first());
  const std::span<double> values =
      from < p_.value.size()
          ? p_.value.subspan(from,
                             std::min<std::size_t>(p_.value.size(), static_cast<std::size_t>(p_.limit) + 1) - from)
          : std::span<double>();
  int32_t read = 0;
  return read_list(p, values, count() + block_, read) == 0 || fail();
}

void QualifierReader::run() {
  if (const int32_t b = find_qualifier(line_, "!BL"); b > 0) {
    line_.at(static_cast<std::size_t>(b)) = '%';
    block_ = b;
  }
  strip_value_lists(line_);
  part_qualifiers(line_);
  r_.sub_structure_count() = 0;
  for (bool again = true; again;) {
    if (!equates() || !letters("!T", p_.type, type_code::kRatio, false)) return;
    if (const int32_t u = find_qualifier(line_, "!U"); u > 0) {
      share_parameters(u);
      return;
    }
    if (!letters("!G", p_.constraint, constraint_code::kUnbounded, true)) return;
    single();
    sub_structures();
    bool listed = false;
    if (!value_list(listed)) return;
    again = listed && line_.index("!") > 0;
  }
  if (const auto p = static_cast<int32_t>(line_.index("!")); p > 0)
    q7verror(" Unrecognised qualifier: " + trim_right(line_.sub(static_cast<std::size_t>(p), kLine)), 2);
}

}  // namespace

void modstr(StructureRecord record, const ParameterVectors& parameters, std::span<double> coordinates,
            const StructureTable& table, const ModstrLine& job, std::string_view as_written) {
  QualifierReader(record, parameters, coordinates, table, job, as_written).run();
}

}  // namespace ostrel
