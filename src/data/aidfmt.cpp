#include "data/aidfmt.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// Counts and widths above this are errors anyway; reading stops growing
// the number there so that it never overflows.
constexpr int32_t kNumberCap = 10'000'000;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }

class FormatParser {
 public:
  FormatParser(std::span<char> text, std::vector<FixedField>& layout) : text_(text), layout_(layout) {}

  // Parses `field_count` fields; false at an error (position in error_at()).
  bool parse(int32_t field_count) {
    const auto open = std::find(text_.begin(), text_.end(), '(');
    if (open == text_.end()) return error_at_position(1);
    open_ = static_cast<int32_t>(open - text_.begin()) + 1;
    if (field_count > kMaxFormatFields) return error_at_position(open_);
    pos_ = open_;
    for (int32_t k = 1; k <= field_count; ++k)
      if (!next_field()) return false;
    return true;
  }

  int32_t position() const { return pos_; }

  // Last position of the description: its outermost ")" when the text has
  // one, else the last character read.
  int32_t end_of_description() const {
    int32_t depth = 0;
    for (int32_t p = open_; p <= size(); ++p) {
      const char c = text_[static_cast<std::size_t>(p - 1)];
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return std::max(p, pos_);
    }
    return std::min(pos_, size());
  }

 private:
  int32_t size() const { return static_cast<int32_t>(text_.size()); }

  // The next character, upper-cased in place; a blank past the end.
  char next() {
    ++pos_;
    if (pos_ > size()) return ' ';
    char& c = text_[static_cast<std::size_t>(pos_ - 1)];
    c = upper(c);
    return c;
  }
  char peek() const { return pos_ < size() ? upper(text_[static_cast<std::size_t>(pos_)]) : ' '; }

  // The digits that follow; -1 when there are none.
  int32_t number() { return digit(peek()) ? number_from(next()) : -1; }
  // The digits starting with `first` (already read).
  int32_t number_from(char first) {
    int32_t n = first - '0';
    while (digit(peek())) n = std::min(n * 10 + (next() - '0'), kNumberCap);
    return n;
  }

  bool error_at_position(int32_t p) {
    pos_ = p;
    return false;
  }
  static bool error() { return false; }

  bool new_lines(int32_t n) {
    lines_ += n;
    column_ = 0;
    return lines_ <= kMaxFormatNewLines;
  }
  bool move_to(int32_t column) {
    column_ = column;
    return column_ <= kMaxFormatColumn;
  }

  // Field items: "A"w, "I"w, "F"w.d, each `count` times.
  bool field_item(char kind, int32_t count) {
    const int32_t w = number();
    if (w < 1 || w > kMaxFormatWidth || count < 1) return error();
    int32_t d = 0;
    if (kind == 'F') {
      if (next() != '.') return error();
      d = number();
      if (d < 0 || d > w) return error();
    }
    width_ = w;
    decimals_ = d;
    repeat_left_ = count - 1;
    return store();
  }

  // Stores the field at the current column and line count.
  bool store() {
    const FixedField f{lines_, column_, width_, decimals_, blank_mode_};
    layout_.push_back(f);
    if (trace_) {
      const int32_t from = std::max(1, pos_ - 5);
      const std::string last(text_.data() + (from - 1), static_cast<std::size_t>(std::min(pos_, size()) - from + 1));
      const FormatWords words = format_words(f);
      fio::write(channel::kLog, "(' !FORMAT field',I4,1X,A6,2I10)", static_cast<int32_t>(layout_.size()), last,
                 words.lines, words.columns);
    }
    fields_this_pass_ = true;
    lines_ = 0;
    return move_to(column_ + width_);
  }

  // Reads items up to and including the next field.
  bool next_field() {
    if (repeat_left_ > 0) {
      --repeat_left_;
      return store();
    }
    for (;;) {
      char c = next();
      int32_t count = 1;
      const bool counted = digit(c);
      if (counted) {
        count = number_from(c);
        c = next();
      }
      switch (c) {
        case 'A':
        case 'I':
        case 'F': return field_item(c, count);
        case 'X':
          if (!move_to(column_ + count)) return error();
          break;
        case '/':
          if (!new_lines(count)) return error();
          break;
        case '(':
          if (in_group_ || count < 1) return error();
          in_group_ = true;
          group_start_ = pos_;
          group_left_ = count;
          break;
        case ')':
          if (counted) return error();
          if (in_group_) {
            if (--group_left_ > 0) {
              pos_ = group_start_;
            } else {
              in_group_ = false;
            }
          } else {
            // A pass over the whole description that gave no field would
            // repeat for ever.
            if (!fields_this_pass_) return error();
            fields_this_pass_ = false;
            pos_ = open_;
            if (!new_lines(1)) return error();
          }
          break;
        default:
          if (counted) return error();
          if (!plain_item(c)) return error();
      }
    }
  }

  // Items without a count.
  bool plain_item(char c) {
    switch (c) {
      case ',': return true;
      case 'T': {
        const int32_t n = number();
        return n >= 0 && move_to(n);
      }
      case 'B': {
        const char m = next();
        if (m == 'Z') blank_mode_ = 0;
        else if (m == 'M') blank_mode_ = 1;
        else if (m == 'N') blank_mode_ = 2;
        else return false;
        return true;
      }
      case 'D': trace_ = !trace_; return true;
      default: return false;
    }
  }

  std::span<char> text_;
  std::vector<FixedField>& layout_;
  int32_t pos_ = 0;   // last character read (1-based)
  int32_t open_ = 0;  // the description's "("
  int32_t column_ = 0;
  int32_t lines_ = 0;
  int32_t blank_mode_ = 0;
  int32_t width_ = 0;
  int32_t decimals_ = 0;
  int32_t repeat_left_ = 0;
  bool in_group_ = false;
  int32_t group_start_ = 0;
  int32_t group_left_ = 0;
  bool fields_this_pass_ = false;
  bool trace_ = false;
};

}  // namespace

FormatWords format_words(const FixedField& field) {
  return {10 * field.new_lines + field.blank_mode, 10000 * field.column + 100 * field.width + field.decimals};
}

int32_t aidfmt(std::span<char> text, std::vector<FixedField>& layout, int32_t field_count) {
  layout.clear();
  FormatParser parser(text, layout);
  if (!parser.parse(field_count)) {
    layout.clear();
    fio::write(channel::kReport, "(' Error parsing !FORMAT qualifier at character',I3)", parser.position());
    std::string shown(text.data(), std::min<std::size_t>(text.size(), 80));
    shown.erase(shown.find_last_not_of(' ') + 1);
    fio::write_line(channel::kReport, shown);
    return 1;
  }
  std::fill_n(text.begin(), parser.end_of_description(), ' ');
  return 0;
}

}  // namespace ostrel
