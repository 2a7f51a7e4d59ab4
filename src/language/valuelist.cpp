// Value and level lists (q7vpvc, q7vpvclit), their secondary list files,
// and the level-label lookup levnum.
#include "language/valuelist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "language/gtline.h"
#include "language/option.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int32_t kLine = kJobLineLength;

bool starts_number(char c) { return c == '+' || c == '-' || c == '.' || is_digit(c); }

// Character i (1-based) of a job-line-long text, blank outside it.
char text_at(const FixedText<kLine>& t, int32_t i) {
  return (i >= 1 && i <= kLine) ? t.at(static_cast<std::size_t>(i)) : ' ';
}

// The range is clamped to the line and an inverted one gives an empty text, so callers may pass p
// - 10 or p + 4 near either end.
std::string text_part(const FixedText<kLine>& t, int32_t first, int32_t last) {
  first = std::max(first, 1);
  last = std::min(last, kLine);
  if (last < first) return {};
  return std::string(t.sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last)));
}

void blank_text(FixedText<kLine>& t, int32_t first, int32_t last) {
  first = std::max(first, 1);
  last = std::min(last, kLine);
  if (last >= first) t.set(static_cast<std::size_t>(first), static_cast<std::size_t>(last), "");
}

std::string trim_right(std::string s) {
  s.resize(len_trim(s));
  return s;
}

// Replaces every "..." of the job line by "  :".
void replace_dots(JobReader& reader) {
  auto& line = reader.alpha.jobline;
  for (int32_t i = 1; i + 2 <= kLine; ++i) {
    if (line.sub(static_cast<std::size_t>(i), static_cast<std::size_t>(i + 2)) == std::string_view("...")) {
      // The replacement is as long as the dots, so positions after it stay valid. Of "....", the
      // first three become "  :" and the fourth stays.
      line.set(static_cast<std::size_t>(i), static_cast<std::size_t>(i + 2), "  :");
      i += 2;
    }
  }
}

// The end of the text of the job line: the position after its last
// non-blank character, kept within the line.
int32_t text_end(JobReader& reader) { return std::clamp<int32_t>(reader.workin.line_length, 1, kLine + 1); }

bool blank_between(JobReader& reader, int32_t first, int32_t last) {
  for (int32_t i = std::max(first, 1); i <= std::min(last, kLine); ++i)
    if (text_at(reader.alpha.jobline, i) != ' ') return false;
  return true;
}

// Reads one number of a job-line-long text at position.
NumberInfo number_at(JobReader& reader, FixedText<kLine>& t, int32_t& position, double& value,
                     bool allow_continuation) {
  int32_t ivalue = 0;
  return read_number(reader, std::span<char>(t.data(), kLine), position, ivalue, value, kLine, allow_continuation);
}

// Label block of column `factor`, 0 when its input field has none.
int32_t label_block_of(JobReader& reader, int32_t factor, const LevelTables& levels) {
  if (levels.blocks == nullptr) return 0;
  const reord_t& reord = *levels.blocks;
  if (factor < 1 || factor > facode_t::kMaxColumns) return 0;
  const int32_t field = table_row(reader.facode, factor).first_input_field();
  if (field < 1 || field > facode_t::kMaxFields) return 0;
  int32_t code = reader.facode.field_label_code[static_cast<std::size_t>(field)];
  // For example, -2003 stands for block 3 (2003 % 1000).
  if (code < -1000) code = (-code) % 1000;  // numeric factor with listed level names
  if (code < 1 || code > reord.label_block_count || code > reord_t::kMaxBlocks) return 0;
  return code;
}

// Place of `label` among the labels or codes of block k, 0 when absent;
// then the level number through the block's level map when it has one.
int32_t find_level(JobReader& reader, int32_t k, std::string_view label, const LevelTables& levels) {
  const reord_t& reord = *levels.blocks;
  const auto& block = reord.label_block[static_cast<std::size_t>(k)];
  const int64_t start = block.block_start;
  const int64_t count = block.label_count;
  auto code_at = [&](int64_t i, int32_t& v) {
    if (i < 1 || i > static_cast<int64_t>(levels.codes.size())) return false;
    v = levels.codes[static_cast<std::size_t>(i - 1)];
    return true;
  };
  int64_t place = 0;
  // The block start tells the two stores apart: above label_capacity it is a position in
  // levels.codes, otherwise a slot number in levels.labels. In both, entry j lies at start + j.
  if (start > reader.facode.label_capacity) {
    // Integer codes: the label must read as an integer.
    const std::string s(label);
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // The whole label must be used up by the number, so "12a" finds no level instead of the one
    // coded 12.
    if (s.empty() || end != s.c_str() + s.size()) return 0;
    for (int64_t j = 1; j <= count; ++j) {
      int32_t c = 0;
      if (!code_at(start + j, c)) break;
      if (c == v) {
        place = j;
        break;
      }
    }
  } else {
    const int64_t width = reader.facode.label_width;
    if (width < 1) return 0;
    const std::string_view key = label.substr(0, static_cast<std::size_t>(width));
    for (int64_t j = 1; j <= count; ++j) {
      const int64_t slot = start + j;
      if (slot < 1 || slot > reader.facode.label_capacity) break;
      const auto offset = static_cast<std::size_t>((slot - 1) * width);
      if (offset + static_cast<std::size_t>(width) > levels.labels.size()) break;
      if (blank_equal(levels.labels.substr(offset, static_cast<std::size_t>(width)), key)) {
        place = j;
        break;
      }
    }
  }
  if (place == 0) return 0;
  // Sorted labels: the level is the label's sorted rank.
  return static_cast<int32_t>(reord.fitted_level(k, place));
}

// levnum; `nothing` is set when only blanks were left to read.
int32_t levnum_impl(JobReader& reader, FixedText<kLine>& text, int32_t& position, int32_t factor,
                    const LevelTables& levels, bool& nothing) {
  nothing = false;
  int32_t p = std::max(position, 1);
  // On a blank, the scan moves over blanks and commas to the next item, and only then may a plain
  // number stand for a level: " 12" gives level 12, while "12" read from its first digit is looked
  // up as a label.
  if (text_at(text, p) == ' ') {
    int32_t q = p + 1;
    for (; q <= kLine; ++q) {
      const char c = text_at(text, q);
      if (c == ',') text.at(static_cast<std::size_t>(q)) = ' ';
      if (text_at(text, q) == ' ') continue;
      break;
    }
    if (q > kLine) {
      // The -1 is the same as for a bad label, so nothing is what tells the caller that the labels
      // have simply run out.
      position = kLine;
      nothing = true;
      return -1;
    }
    const char c = text_at(text, q);
    if (c >= '1' && c <= '9') {
      int32_t r = q;
      double value = kMissing;
      int32_t ivalue = 0;
      const NumberInfo info = read_number(reader, std::span<char>(text.data(), kLine), r, ivalue, value, kLine, false);
      position = info.last;
      return ivalue;
    }
    p = q;
  }
  position = p;
  if (factor <= 0 || factor > facode_t::kMaxColumns || table_row(reader.facode, factor).kind() == column_kind::kTrait) {
    fio::write(channel::kReport, "(A,I4,A)", "Error in list at position", p, " (Only numbers are allowed!)");
    fio::write_line(channel::kReport, " " + text_part(text, 1, p + 4) + " ...");
    return -1;
  }
  // The label: quoted up to the matching quote or a blank, else up to the
  // next blank; the character that ends it is blanked.
  const bool quoted = is_quote(text_at(text, p));
  const int32_t first = quoted ? p + 1 : p;
  int32_t terminator = first;  // the character that ends the label (or one past the text)
  while (terminator <= kLine && text_at(text, terminator) != ' ' &&
         !(quoted && text_at(text, terminator) == text_at(text, p)))
    ++terminator;
  int32_t label_last = terminator - 1;
  if (label_last >= first && text_at(text, label_last) == ')') --label_last;
  const std::string label = text_part(text, first, label_last);
  // A ")" right after the label (inside or after its closing quote).
  const bool paren_follows = text_at(text, label_last + 1) == ')' ||
                             (quoted && text_at(text, terminator) != ' ' && text_at(text, terminator + 1) == ')');
  // Blanking the ending character makes the next call start on a blank, so it goes on to the next
  // label; a closing quote left in place would be taken for the opening of another one.
  if (terminator <= kLine) text.at(static_cast<std::size_t>(terminator)) = ' ';
  position = std::min(terminator, kLine);
  const int32_t k = label_block_of(reader, factor, levels);
  const int32_t level = k > 0 ? find_level(reader, k, label, levels) : 0;
  if (level > 0) {
    const bool text_block =
        levels.blocks->label_block[static_cast<std::size_t>(k)].block_start <= reader.facode.label_capacity;
    // In a text block a label followed by ")" is erased together with any opening quote, while the
    // ")" stays.
    if (text_block && paren_follows) blank_text(text, p, label_last);
    return level;
  }
  fio::write_line(channel::kReport, "Error in list: " + label + " is not recognised as a level of " +
                                        std::string(reader.facode.columns.name(factor).trimmed()));
  fio::write_line(channel::kReport, " " + text_part(text, 1, position + 4) + " ...");
  return -1;
}

// Writes a list-syntax warning and its context (the line around p) to the
// message channel.
void list_warning(JobReader& reader, int32_t message_channel, const std::string& warning, int32_t p) {
  fio::write_line(message_channel, warning);
  fio::write_line(message_channel,
                  std::string(10, ' ') + "Context: " + trim_right(text_part(reader.alpha.jobline, p - 10, p + 10)));
}

// The list reader behind both entry points.
class ListReader {
 public:
  // The capacity is clamped to the size of values, so the checks of count_ against capacity_ also
  // keep value() inside the span. label_list_ implies that levels_ is set; the places that
  // dereference levels_ depend on this.
  ListReader(JobReader& reader, int32_t& channel, int32_t message_channel, int32_t& position, std::span<double> values,
             int32_t capacity, int32_t& count, bool step_flag, int32_t factor, const LevelTables* levels)
      : reader(reader),
        channel_(channel),
        message_channel_(message_channel),
        position_(position),
        values_(values),
        capacity_(
            std::clamp<int32_t>(capacity, 0, static_cast<int32_t>(std::min<std::size_t>(values.size(), INT32_MAX)))),
        count_(count),
        step_flag_(step_flag),
        factor_(factor),
        levels_(levels),
        label_list_(levels != nullptr && factor > 0) {}

  // Result 0 when the list was read, 1 on failure; position_ is written only on success, while
  // count_ may already cover values read before a failure.
  int32_t run();

 private:
  double& value(int32_t i) { return values_[static_cast<std::size_t>(i - 1)]; }
  int32_t next_line();
  int32_t secondary_file(int32_t open_quote, int32_t close_quote);
  bool store_from_file(double v);
  int32_t read_item(int32_t& p, double& v, const char* op);
  int32_t range_end(int32_t p, double end_value);
  int32_t close_group(int32_t& p);

  JobReader& reader;
  int32_t& channel_;
  int32_t message_channel_;
  int32_t& position_;
  std::span<double> values_;
  int32_t capacity_;
  int32_t& count_;
  bool step_flag_;
  int32_t factor_;
  const LevelTables* levels_;
  bool label_list_;

  // Kept from one range to the next unless a ":" sets it anew.
  double step_ = 1.0;
  // Set by ":"; the next number or label is then the end of a range instead of a value of its own.
  bool range_pending_ = false;
  // Index of the first value after "{", or 0 when no group is open.
  int32_t group_start_ = 0;
  bool force_ = false;
  // Stops the reading of the secondary file and keeps the warning to one.
  bool file_full_ = false;
};

// Reads the next line of the list's channel; result 1 at the end of input.
int32_t ListReader::next_line() {
  if (gtline(reader, channel_) != 0) return 1;
  // Each new line holds its own dots, so they are converted again; the caller must also set its p
  // back to 0.
  replace_dots(reader);
  return 0;
}

// Walks the line one character at a time. A branch that goes on leaves p on the last character it
// used, because the loop begins with ++p; one that meets a character belonging to the caller steps
// back and ends the list. The order of the branches matters where one character would fit several
// tests.
int32_t ListReader::run() {
  auto& line = reader.alpha.jobline;
  count_ = 0;
  int32_t p = std::max(position_, 0);

  // Force mode: "FORCE" written by the caller just after the line's text.
  const int32_t f = reader.workin.line_length;
  if (f >= 1 && f + 4 <= kLine &&
      line.sub(static_cast<std::size_t>(f), static_cast<std::size_t>(f + 4)) == std::string_view("FORCE")) {
    // The word is erased, since its F would otherwise end the list as a letter does.
    blank_text(line, f, f + 4);
    force_ = true;
    if (blank_between(reader, p + 1, text_end(reader))) {
      if (next_line() != 0) return 1;
      p = 0;
    }
  }
  replace_dots(reader);
  // Nothing follows: an empty list is a success with count 0. Past this test a non-blank character
  // is certain, which is what ends the search for it below.
  if (blank_between(reader, p + 1, text_end(reader))) {
    position_ = p;
    return 0;
  }
  ++p;
  while (text_at(line, p) == ' ') ++p;

  // A quoted name first: a secondary file.
  if (is_quote(text_at(line, p))) {
    const char q = text_at(line, p);
    int32_t close = p + 1;
    while (close < text_end(reader) && text_at(line, close) != q) ++close;
    if (close < text_end(reader) && close > p + 1) {
      const int32_t r = secondary_file(p, close);
      if (r >= 0) return r;
      p = close;  // the file could not be opened: the list goes on after the name
    } else {
      --p;
    }
  } else {
    --p;
  }

  for (;;) {
    ++p;
    if (p > kLine) {
      p = kLine;
      break;
    }
    const char c = text_at(line, p);
    if (c == ' ') {
      if (!blank_between(reader, p + 1, text_end(reader) - 1)) continue;
      // The text of the line has ended.
      if (p < 2) break;
      // A list goes on after a trailing comma, as in "1 2 3,"; a forced one goes on without it
      // while there is room.
      if (text_at(line, p - 1) == ',' || (force_ && count_ < capacity_)) {
        if (next_line() != 0) return 1;
        p = 0;
        continue;
      }
      break;
    }
    if (c == ',') {
      if (static_cast<int32_t>(line.len_trim()) == p) {
        if (next_line() != 0) return 1;
        p = 0;
      }
      continue;
    }
    if (c == '!') {
      // The list ends before the "!", so that the caller finds it at position + 1.
      --p;
      break;
    }
    if (c == '[' || c == ']' || c == '(' || c == ')') {
      list_warning(reader, message_channel_,
                   std::string(" Warning: Illegal character '") + c + "' in predict is ignored. ", p);
      continue;
    }
    if (c == '{') {
      group_start_ = count_ + 1;
      continue;
    }
    if (c == '}') {
      if (close_group(p) != 0) return 1;
      continue;
    }
    if (label_list_ && is_quote(c)) {
      if (count_ >= capacity_) {
        list_warning(reader, message_channel_, " Warning: Too many values in list; no room for level label", p);
        return 1;
      }
      // c is a quote, so levnum takes its label path, and p comes back on the character that ended
      // the label. In a list that holds only level 2, a ":" and a label of level 5 add 3, 4 and 5.
      const int32_t level = levnum(reader, line, p, factor_, *levels_);
      if (level < 1) return 1;
      if (range_pending_) {
        if (range_end(p, level) != 0) return 1;
      } else {
        value(++count_) = level;
      }
      continue;
    }
    // Characters with codes from 64 up, letters among them, end the list and are left to the
    // caller. "[", "]", "{" and "}" lie above 64 too, so their tests must stay before this one.
    if (static_cast<unsigned char>(c) >= 64) {
      --p;
      break;
    }
    // Tested ahead of starts_number, which would take the first dot for the start of a number.
    const bool dots_left = line.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(std::min(p + 2, kLine))) ==
                           std::string_view("...");
    if (c == ':' || dots_left) {
      if (dots_left) p += 2;
      range_pending_ = true;
      if (count_ == 0) return 1;
      // With the step flag on, "1 3 : 9" steps by 2 and gives 1 3 5 7 9; with it off and no
      // earlier range, the step is 1 and 4 to 9 follow the 3.
      if (count_ == 1) {
        step_ = 1.0;
      } else if (step_flag_ || label_list_) {
        step_ = value(count_) - value(count_ - 1);
      }
      continue;
    }
    if (c == '*') {
      if (count_ == 0) {
        list_warning(reader, message_channel_, " Warning: Repeat '*' without a count before it in list", p);
        return 1;
      }
      const int32_t at_star = p;
      double v = 0.0;
      if (read_item(p, v, "*") != 0) return 1;
      // The count is the value just stored: "3*0.5" first stores 3, then drops it and stores 0.5
      // three times. A count of 0 removes itself and adds nothing.
      const double t = std::trunc(value(count_));
      if (t < 0) {
        list_warning(reader, message_channel_, " Warning: Negative repeat count before '*' in list", at_star);
        return 1;
      }
      // The count's own place is reused, hence t - 1: with 8 of 10 places filled, a count of 3
      // still fits. The test must come before the cast, as it bounds t for int32_t.
      if (t - 1 > capacity_ - count_) return 1;
      const auto n = static_cast<int32_t>(t);
      --count_;
      for (int32_t k = 0; k < n; ++k) value(++count_) = v;
      continue;
    }
    if (c == '/') {
      double v = 0.0;
      if (read_item(p, v, "/") != 0) return 1;
      if (count_ < 1 || v == 0.0) return 1;
      // Only the last value is divided: "10 20 / 4" gives 10 and 5.
      value(count_) /= v;
      continue;
    }
    if (starts_number(c)) {
      double v = kMissing;
      int32_t r = p;
      const NumberInfo info = number_at(reader, line, r, v, false);
      const int32_t last = std::max(info.last, p);
      // A point turns difference steps on for the rest of the list, so "0.1 0.3 : 0.9" steps by
      // 0.2 whatever the caller asked for.
      if (text_part(line, p, last).find('.') != std::string::npos) step_flag_ = true;
      p = last;
      if (range_pending_) {
        if (range_end(p, v) != 0) return 1;
      } else {
        if (count_ >= capacity_) return 1;
        value(++count_) = v;
      }
      continue;
    }
    // Any other character (";", "=", "?", a quote in a list without labels)
    // is skipped.
  }

  // A group is closed only by "}" with its factor; one still open here was never scaled, so the
  // list fails.
  if (group_start_ != 0) {
    fio::write_line(message_channel_, " Warning: Invalid syntax on predict statement weight/values list");
    fio::write_line(message_channel_, std::string(10, ' ') + "Valid syntax example is {10 12 : 20} / 3");
    return 1;
  }
  position_ = p;
  return 0;
}

// The item after "*" or "/" at p: a number, or a quoted level label in a
// label list.  p is left on its last character.
int32_t ListReader::read_item(int32_t& p, double& v, const char* op) {
  auto& line = reader.alpha.jobline;
  int32_t q = p + 1;
  if (text_at(line, q) == ' ') ++q;
  if (label_list_ && is_quote(text_at(line, q))) {
    const int32_t level = levnum(reader, line, q, factor_, *levels_);
    if (level < 0) return 1;
    v = level;
    p = q;
    return 0;
  }
  int32_t first = q;
  while (first <= kLine && text_at(line, first) == ' ') ++first;
  if (first >= text_end(reader) || !starts_number(text_at(line, first))) {
    list_warning(reader, message_channel_, std::string(" Warning: No value after '") + op + "' in list", p);
    return 1;
  }
  v = kMissing;
  const NumberInfo info = number_at(reader, line, q, v, false);
  p = std::max(info.last, p + 1);
  return 0;
}

// The number after a ":" ends the range that began at the last value.
int32_t ListReader::range_end(int32_t p, double end_value) {
  const double start = value(count_);
  // A step of 0 comes from two equal values before the ":" and would never reach the end.
  if (end_value == start || step_ == 0.0) return 1;
  // The step points away from the end. After a single value its sign is turned, so "5 : 2" gives 5
  // 4 3 2; after more values it falls back to 1 or -1, so "1 3 : 0" with a step of 2 goes on 2 1
  // 0, with a warning while the list is short.
  if ((end_value - start) * step_ < 0.0) {
    if (count_ == 1) {
      step_ = -step_;
    } else {
      const double old = step_;
      step_ = end_value > start ? 1.0 : -1.0;
      if (count_ < 50) {
        fio::write(channel::kReport, "(A,3F8.2)", " Warning: List step size changed from", old, start, end_value);
        fio::write_line(channel::kReport,
                        std::string(10, ' ') + "Parsing: " + text_part(reader.alpha.jobline, p - 20, p));
      }
    }
  }
  if ((end_value - start) / step_ > static_cast<double>(capacity_ - count_)) return 1;
  if (step_ != 1.0) {
    q7verror(
        "Expanded ... " + text_part(reader.alpha.jobline, p - 10, p) + " with STEP of" + fio::format("(G12.4)", step_),
        1);
  }
  for (int64_t k = 1;; ++k) {
    if (count_ >= capacity_) return 1;
    // Each value is worked out from the start, so rounding errors do not add up. The loop ends
    // when 0.99 of a step or less remains: this absorbs rounding at the end value, and "1 3 : 8"
    // with a step of 2 stops at 7, where half a step remains.
    const double v = start + static_cast<double>(k) * step_;
    value(++count_) = v;
    if ((end_value - v) / step_ <= sp(0.99f)) break;
  }
  range_pending_ = false;
  return 0;
}

// "}" at p: the open group is divided or multiplied by the number after
// "/" or "*".
int32_t ListReader::close_group(int32_t& p) {
  auto& line = reader.alpha.jobline;
  if (group_start_ == 0) return 1;
  int32_t q = p + 1;
  while (q < text_end(reader) && text_at(line, q) == ' ') ++q;
  const char op = text_at(line, q);
  if (q >= text_end(reader) || (op != '/' && op != '*')) return 1;
  int32_t first = q + 1;
  while (first < text_end(reader) && text_at(line, first) == ' ') ++first;
  if (first >= text_end(reader) || !starts_number(text_at(line, first))) return 1;
  double v = kMissing;
  int32_t r = first;
  const NumberInfo info = number_at(reader, line, r, v, false);
  if (info.kind != NumberKind::kNumber) return 1;
  if (op == '/' && v == 0.0) {
    list_warning(reader, message_channel_, " Warning: Division by zero after '}' in list", p);
    return 1;
  }
  // Values before the group stay as they are: "5 {2 4 6} / 2" gives 5 1 2 3. Clearing group_start_
  // afterwards tells run that the group was closed.
  for (int32_t i = group_start_; i <= count_; ++i) value(i) = op == '/' ? value(i) / v : value(i) * v;
  group_start_ = 0;
  p = info.last;
  return 0;
}

// Stores one value read from a secondary file; false (after the warning)
// when the list is already full.
bool ListReader::store_from_file(double v) {
  if (count_ >= capacity_) {
    if (!file_full_)
      q7verror("Exhaused space for levels list:" + trim_right(text_part(reader.alpha.jobline, 1, 50)), 2);
    file_full_ = true;
    return false;
  }
  value(++count_) = v;
  return true;
}

// The quoted name at open_quote..close_quote names a secondary file.
// Returns the list's result, or -1 when the file cannot be opened.
int32_t ListReader::secondary_file(int32_t open_quote, int32_t close_quote) {
  auto& line = reader.alpha.jobline;
  auto& text = reader.alpha.jobline2;
  const std::string name = text_part(line, open_quote + 1, close_quote - 1);
  fio::OpenSpec request;
  request.name = trim_right(name);
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (fio::open(channel::kListFile, request) != 0) {
    q7verror("Failed to open " + name, 2);
    // This method has changed nothing on the line yet, so run can go on from the closing quote.
    return -1;
  }
  // ",*" all words of each line (the default); ",n" the n-th word.
  int32_t column = 0;
  if (text_at(line, close_quote + 1) == ',') {
    if (text_at(line, close_quote + 2) == '*') {
      blank_text(line, close_quote + 1, close_quote + 2);
    } else {
      int32_t r = close_quote + 1;
      double v = kMissing;
      const NumberInfo info = number_at(reader, line, r, v, false);
      if (info.kind == NumberKind::kNumber) {
        // The clamp comes before the cast so that a huge number fits int32_t; 0 and negative
        // numbers select word 1.
        column = std::max(static_cast<int32_t>(std::clamp(std::trunc(v), -1.0, 1e9)), 1);
        blank_text(line, close_quote + 1, info.last);
      }
    }
  }
  std::string record;
  while (!file_full_ && fio::read_line(channel::kListFile, record) == 0) {
    text.assign(record);
    // A "#" cuts off the rest of the record; commas and tabs become blanks so that words are
    // divided by blanks alone.
    for (int32_t i = 1; i <= kLine; ++i) {
      char& c = text.at(static_cast<std::size_t>(i));
      if (c == '#') {
        blank_text(text, i, kLine);
        break;
      }
      if (c == ',' || c == '\t') c = ' ';
    }
    const auto trimmed = static_cast<int32_t>(text.len_trim());
    if (trimmed == 0) continue;
    const std::string original = text.str();

    if (column > 0) {
      // The n-th word of the line, read as one number whatever it holds.
      int32_t words = 0;
      int32_t at = 0;
      for (int32_t i = 1; i <= trimmed; ++i) {
        // A word begins at a non-blank that opens the record or follows a blank, and words is
        // raised only there. In "a 7 9" the third word begins at 5; a record with fewer words adds
        // nothing.
        if (text_at(text, i) != ' ' && (i == 1 || text_at(text, i - 1) == ' ') && ++words == column) {
          at = i;
          break;
        }
      }
      if (at == 0) continue;
      double v = kMissing;
      number_at(reader, text, at, v, false);
      store_from_file(v);
      continue;
    }

    // npos is the largest size_t, so min picks whichever quote comes first, or npos when there is
    // neither.
    const std::size_t quote = std::min(original.find('"'), original.find('\''));
    if (label_list_ && quote != std::string::npos) {
      // Level labels, one after another from the first quote.
      int32_t pos = static_cast<int32_t>(quote) + 1;
      for (;;) {
        const int32_t before = pos;
        bool nothing = false;
        const int32_t level = levnum_impl(reader, text, pos, factor_, *levels_, nothing);
        if (nothing) break;
        if (!store_from_file(level)) break;
        // Stops near the end of the record, or when the reader has not moved on, which would
        // repeat forever.
        if (pos >= trimmed - 1 || pos <= before) break;
      }
      continue;
    }

    // Numbers, one after another.
    int32_t pos = 0;
    for (;;) {
      double v = kMissing;
      const NumberInfo info = number_at(reader, text, pos, v, false);
      if (info.kind == NumberKind::kEnd) break;
      // The last word of the line (a missing code there is kept).
      if (info.last >= trimmed && info.kind != NumberKind::kUnreadable) {
        store_from_file(v);
        break;
      }
      // Before the last word, a missing value ends only this record: both messages are written and
      // the next record is read.
      if (v == kMissing) {
        const int32_t from = std::max(info.first, 1);  // where the reading stopped
        q7verror("Ignoring non-numeric value: " + trim_right(original.substr(static_cast<std::size_t>(from - 1), 11)),
                 2);
        q7verror("in secondary input file: " + trim_right(text_part(line, 1, close_quote + 2)), 2);
        break;
      }
      if (!store_from_file(v)) break;
      pos = info.last + 1;  // on from the character after the number
    }
  }
  // Also reached when the list is full. With the name blanked and the position on its closing
  // quote, the caller goes on with what follows.
  fio::close(channel::kListFile);
  blank_text(line, open_quote, close_quote);
  position_ = close_quote;
  return 0;
}

}  // namespace

void dots(JobReader& reader, int32_t& position) {
  replace_dots(reader);
  position = 0;
}

int32_t levnum(JobReader& reader, FixedText<kJobLineLength>& text, int32_t& position, int32_t factor,
               const LevelTables& levels) {
  bool nothing = false;
  return levnum_impl(reader, text, position, factor, levels, nothing);
}

int32_t q7vpvc(JobReader& reader, int32_t& channel, int32_t message_channel, int32_t& position,
               std::span<double> values, int32_t capacity, int32_t& count, bool step_flag) {
  // Factor 0 without tables turns label reading off; a quote after the start is then skipped like
  // any unknown character.
  ListReader list(reader, channel, message_channel, position, values, capacity, count, step_flag, 0, nullptr);
  return list.run();
}

int32_t q7vpvclit(JobReader& reader, int32_t& channel, int32_t message_channel, int32_t& position,
                  std::span<double> values, int32_t capacity, int32_t& count, bool step_flag, int32_t factor,
                  const LevelTables& levels) {
  ListReader list(reader, channel, message_channel, position, values, capacity, count, step_flag, factor, &levels);
  return list.run();
}

}  // namespace ostrel
