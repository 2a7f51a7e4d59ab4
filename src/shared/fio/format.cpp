// The format interpreter: parses a Fortran-style format into a flat list of
// operations and runs the output list through it.
//
// Parsing follows Fortran's rules, including the less obvious ones:
// - blanks are insignificant outside quoted texts ("I 4" is I4, and
//   "I4 2I3" is I42 followed by I3);
// - commas between items may be left out where nothing is ambiguous
//   ("2X8I3", "1PE12.4", "' Order' I3"), as gfortran accepts;
// - nHtext (Hollerith) is a quoted text of n characters.
//
// Running it:
// - each data descriptor takes the next item; when the items run out,
//   output stops at the next data descriptor, at a ":" or at the end of the
//   format, so texts and positioning before that point are still written;
// - at the end of the format with items left, a new record starts and the
//   format reverts to the last top-level group (with its repeat count), or
//   to its start when it has no group;
// - kP and S/SP/SS stay in force until changed, across records;
// - X, TR, TL and T only move the position: blanks appear where later
//   characters leave a gap, and nothing is added at the end of a record.
//
// Items whose kind does not fit the descriptor are converted instead of
// rejected: an integer under F, E, ES or D is written as a real; a real
// under I is rounded to the nearest integer (halves away from zero); under
// G an integer is written as Iw, a logical as Lw and a text as Aw (as
// gfortran does).  Any other mismatch (a text under I, a number under L or
// A, ...) writes the item's free-format text into the field: under A by
// the Aw rule, else right-aligned or asterisks when too long.
#include "shared/fio/format.h"

#include <cctype>
#include <limits>
#include <memory>
#include <stdexcept>

#include "shared/fio/format_edit.h"
#include "shared/fio/format_parsed.h"

namespace ostrel::fio {

namespace {

enum class Op {
  Data,     // code: I F E S(=ES) D G A L
  Literal,  // text
  Skip,     // nX and TRn: move right n
  Back,     // TLn: move left n
  Tab,      // Tn: go to column n
  Slash,    // repeat = number of records ended
  Colon,
  Scale,     // n = k of kP
  SignMode,  // code: 'S' default, 'P' plus, 'N' no plus
  Open,      // partner = index of the matching Close
  Close,     // partner = index of the matching Open
};

struct Token {
  Op op = Op::Literal;
  char code = 0;
  int repeat = 1;
  int w = -1, d = -1, e = -1;
  int n = 0;
  std::string text;
  std::size_t partner = 0;
};

Token token(Op op, int repeat = 1) {
  Token t;
  t.op = op;
  t.repeat = repeat;
  return t;
}

Token literal(std::string text) {
  Token t = token(Op::Literal);
  t.text = std::move(text);
  return t;
}

// Widths and counts above this are taken as a typing error rather than
// honoured with a gigantic field.
constexpr int64_t kMaxNumber = 100000;

}  // namespace

namespace detail {
struct Program {
  std::vector<Token> tokens;
  std::size_t reversion = 0;  // where the format restarts when items remain
};
}  // namespace detail

namespace {

using detail::Program;

class Parser {
 public:
  explicit Parser(std::string_view fmt) : fmt_(fmt) {}

  Program parse() {
    skip_blanks();
    std::size_t end = fmt_.size();
    // Outer parentheses are optional: "(I4,A)" and "I4,A" are the same.
    if (pos_ < fmt_.size() && fmt_[pos_] == '(' && matching_paren(pos_) == last_nonblank()) {
      ++pos_;
      end = last_nonblank();
    }
    end_ = end;
    parse_list(0);
    if (pos_ < end_) fail("unbalanced ')'");
    return std::move(prog_);
  }

 private:
  std::string_view fmt_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  Program prog_;

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("bad format \"" + std::string(fmt_) + "\": " + what + " at column " +
                                std::to_string(pos_ + 1));
  }

  std::size_t last_nonblank() const {
    std::size_t i = fmt_.size();
    while (i > 0 && fmt_[i - 1] == ' ') --i;
    return i - 1;
  }

  // The position of the ')' that closes the '(' at open, skipping quoted
  // texts; npos when unbalanced.
  std::size_t matching_paren(std::size_t open) const {
    int depth = 0;
    for (std::size_t i = open; i < fmt_.size(); ++i) {
      const char c = fmt_[i];
      if (c == '\'' || c == '"') {
        for (++i; i < fmt_.size(); ++i)
          if (fmt_[i] == c) {
            if (i + 1 < fmt_.size() && fmt_[i + 1] == c) ++i;
            else break;
          }
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return i;
      }
    }
    return std::string_view::npos;
  }

  void skip_blanks() {
    while (pos_ < fmt_.size() && (fmt_[pos_] == ' ' || fmt_[pos_] == '\t')) ++pos_;
  }

  bool at_end() const { return pos_ >= end_; }

  // The next significant character, upper-cased (0 at the end).
  char peek() {
    skip_blanks();
    return at_end() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(fmt_[pos_])));
  }

  bool peek_digit() {
    skip_blanks();
    return !at_end() && std::isdigit(static_cast<unsigned char>(fmt_[pos_]));
  }

  // An unsigned number whose digits may be separated by blanks; -1 if none.
  int64_t number() {
    if (!peek_digit()) return -1;
    int64_t v = 0;
    while (peek_digit()) {
      v = v * 10 + (fmt_[pos_++] - '0');
      if (v > kMaxNumber) fail("number too large");
    }
    return v;
  }

  void add(Token t) { prog_.tokens.push_back(std::move(t)); }

  void parse_list(int depth) {
    bool any = false;          // an item was read in this list
    bool after_comma = false;  // the last thing read was a ','
    for (;;) {
      const char c = peek();
      if (at_end()) {
        if (depth > 0) fail("missing ')'");
        if (after_comma) fail("missing item after ','");
        return;
      }
      if (c == ')') {
        if (depth == 0) fail("unbalanced ')'");
        if (after_comma) fail("missing item after ','");
        return;
      }
      if (c == ',') {
        if (!any || after_comma) fail("missing item before ','");
        ++pos_;
        after_comma = true;
        continue;
      }
      parse_item(depth);
      any = true;
      after_comma = false;
    }
  }

  void parse_item(int depth) {
    const std::size_t start = pos_;
    bool negative = false;
    const char first = peek();
    if (first == '+' || first == '-') {
      negative = first == '-';
      ++pos_;
      if (!peek_digit()) fail("sign without a number");
    }
    const int64_t count = number();
    const bool signed_number = first == '+' || first == '-';
    const char c = peek();
    if (c == 'P') {
      if (count < 0) fail("P needs a scale factor");
      ++pos_;
      Token t = token(Op::Scale);
      t.n = static_cast<int>(negative ? -count : count);
      add(t);
      return;
    }
    if (signed_number) fail("sign only allowed before P");
    if (count == 0 && c != 'H') fail("repeat count must be positive");
    const int repeat = count < 0 ? 1 : static_cast<int>(count);

    if (c == '(') {
      ++pos_;
      const std::size_t open = prog_.tokens.size();
      add(token(Op::Open, repeat));
      parse_list(depth + 1);
      if (peek() != ')') fail("missing ')'");
      ++pos_;
      if (prog_.tokens.size() == open + 1) fail("empty group");
      prog_.tokens[open].partner = prog_.tokens.size();
      Token close = token(Op::Close);
      close.partner = open;
      add(close);
      if (depth == 0) prog_.reversion = open;
      return;
    }
    if (c == '\'' || c == '"') {
      if (count >= 0) fail("repeat count before a quoted text");
      add(literal(quoted()));
      return;
    }
    if (c == 'H') {
      if (count <= 0) fail("H needs a character count");
      ++pos_;
      if (pos_ + static_cast<std::size_t>(count) > end_) fail("Hollerith text runs past the end");
      add(literal(std::string(fmt_.substr(pos_, static_cast<std::size_t>(count)))));
      pos_ += static_cast<std::size_t>(count);
      return;
    }
    if (c == 'X') {
      ++pos_;
      Token t = token(Op::Skip);
      t.n = repeat;
      add(t);
      return;
    }
    if (c == '/') {
      ++pos_;
      add(token(Op::Slash, repeat));
      return;
    }
    if (c == ':') {
      if (count >= 0) fail("repeat count before ':'");
      ++pos_;
      add(token(Op::Colon));
      return;
    }
    if (c == 'T') {
      if (count >= 0) fail("repeat count before T");
      ++pos_;
      Op op = Op::Tab;
      if (peek() == 'L') {
        op = Op::Back;
        ++pos_;
      } else if (peek() == 'R') {
        op = Op::Skip;
        ++pos_;
      }
      const int64_t n = number();
      if (n <= 0) fail("T, TL and TR need a positive column count");
      Token t = token(op);
      t.n = static_cast<int>(n);
      add(t);
      return;
    }
    if (c == 'S') {
      if (count >= 0) fail("repeat count before S");
      ++pos_;
      char mode = 'S';
      if (peek() == 'P') {
        mode = 'P';
        ++pos_;
      } else if (peek() == 'S') {
        mode = 'N';
        ++pos_;
      }
      Token t = token(Op::SignMode);
      t.code = mode;
      add(t);
      return;
    }
    if (c == 'B') {
      // BN and BZ only concern input: accepted and ignored.
      ++pos_;
      const char b = peek();
      if (b != 'N' && b != 'Z') fail("expected BN or BZ");
      ++pos_;
      return;
    }
    if (c == 'I' || c == 'F' || c == 'E' || c == 'D' || c == 'G' || c == 'A' || c == 'L') {
      ++pos_;
      data_descriptor(c, repeat);
      return;
    }
    pos_ = start;
    skip_blanks();
    if (at_end()) fail("unexpected end");
    fail(std::string("unknown edit descriptor '") + fmt_[pos_] + "'");
  }

  // A quoted text at pos_, with doubled quotes standing for one.
  std::string quoted() {
    const char q = fmt_[pos_++];
    std::string out;
    for (;;) {
      if (pos_ >= end_) fail("unterminated quoted text");
      const char ch = fmt_[pos_++];
      if (ch == q) {
        if (pos_ < end_ && fmt_[pos_] == q) {
          out += q;
          ++pos_;
          continue;
        }
        return out;
      }
      out += ch;
    }
  }

  void data_descriptor(char c, int repeat) {
    Token t = token(Op::Data, repeat);
    t.code = c;
    if (c == 'E' && peek() == 'S') {
      t.code = 'S';
      ++pos_;
    } else if (c == 'E' && peek() == 'N') {
      fail("EN is not supported");
    }
    const std::string name = t.code == 'S' ? "ES" : std::string(1, c);  // for messages
    t.w = static_cast<int>(number());
    if (peek() == '.') {
      ++pos_;
      t.d = static_cast<int>(number());
      if (t.d < 0) fail("digits required after '.' in " + name);
    }
    if ((t.code == 'E' || t.code == 'S' || t.code == 'G') && t.d >= 0 && peek() == 'E') {
      // Ee, unless the E starts the next descriptor ("G12.4 ES12.4").
      const std::size_t at = pos_++;
      if (peek_digit()) {
        t.e = static_cast<int>(number());
        if (t.e <= 0) fail("positive exponent width required after E in " + name);
      } else {
        pos_ = at;
      }
    }
    switch (t.code) {
      case 'I':
        if (t.w < 0) fail("I needs a width");
        break;
      case 'F':
        if (t.w < 0 || t.d < 0) fail("F needs a width and decimals (Fw.d)");
        break;
      case 'E':
      case 'S':
      case 'D':
        if (t.w <= 0 || t.d < 0) fail(name + " needs a positive width and decimals (" + name + "w.d)");
        break;
      case 'G':
        if (t.w < 0) fail("G needs a width");
        if (t.w > 0 && t.d < 0) fail("G needs decimals (Gw.d)");
        break;
      case 'A':
        if (t.d >= 0) fail("A takes no decimals");
        if (t.w == 0) fail("A needs a positive width");
        break;
      case 'L':
        if (t.d >= 0) fail("L takes no decimals");
        if (t.w <= 0) t.w = 1;
        break;
    }
    add(t);
  }
};

// The item's free-format text (no leading blank).
std::string natural_text(const Item& it) {
  switch (it.kind) {
    case Item::Kind::Integer: return std::to_string(it.i);
    case Item::Kind::Real: return edit::list_real(it.r);
    case Item::Kind::Logical: return it.l ? "T" : "F";
    case Item::Kind::Text: break;
  }
  return it.s;
}

std::string edit_item(const Token& t, const Item& it, int scale, bool plus) {
  using K = Item::Kind;
  const bool number = it.kind == K::Integer || it.kind == K::Real;
  const double r = it.kind == K::Integer ? static_cast<double>(it.i) : it.r;
  switch (t.code) {
    case 'I':
      if (it.kind == K::Integer) return edit::integer(it.i, t.w, t.d, plus);
      if (it.kind == K::Real) return edit::integer_from_real(it.r, t.w, t.d, plus);
      break;
    case 'F':
      if (number) return edit::fixed(r, t.w, t.d, scale, plus);
      break;
    case 'E':
    case 'S':
    case 'D':
      if (number) return edit::exponent(r, t.code, t.w, t.d, t.e, scale, plus);
      break;
    case 'G':
      if (it.kind == K::Real) return edit::general(it.r, t.w, t.d, t.e, scale, plus);
      if (it.kind == K::Integer) return edit::integer(it.i, t.w, -1, plus);
      if (it.kind == K::Logical) return edit::logical(it.l, t.w == 0 ? 1 : t.w);
      return edit::text(it.s, t.w == 0 ? -1 : t.w);
    case 'L':
      if (it.kind == K::Logical) return edit::logical(it.l, t.w);
      break;
    case 'A': return edit::text(it.kind == K::Text ? it.s : natural_text(it), t.w);
  }
  return edit::right_aligned(natural_text(it), t.w);
}

// The record being built: characters and the current column (0-based).
class Records {
 public:
  void put(std::string_view s) {
    if (line_.size() < col_) line_.resize(col_, ' ');
    line_.replace(col_, std::min(s.size(), line_.size() - col_), s);
    col_ += s.size();
  }
  void right(std::size_t n) { col_ += n; }
  void left(std::size_t n) { col_ = n > col_ ? 0 : col_ - n; }
  void tab(std::size_t column) { col_ = column - 1; }
  void end_record() {
    done_.push_back(std::move(line_));
    line_.clear();
    col_ = 0;
  }
  std::vector<std::string> finish() {
    end_record();
    return std::move(done_);
  }

 private:
  std::vector<std::string> done_;
  std::string line_;
  std::size_t col_ = 0;
};

// Runs the items through the parsed format `prog` of the text `fmt`.
std::vector<std::string> run_program(const Program& prog, std::string_view fmt, const std::vector<Item>& items) {
  const std::vector<Token>& tokens = prog.tokens;
  Records out;
  struct Frame {
    std::size_t open;
    int left;  // repeats still to run after the current one
  };
  std::vector<Frame> frames;
  std::size_t next = 0;  // next item
  int scale = 0;
  bool plus = false;
  bool took_item = false;  // since the start or the last reversion
  std::size_t pc = 0;
  for (;;) {
    if (pc == tokens.size()) {
      if (next == items.size()) break;
      if (!took_item)
        throw std::invalid_argument("bad format \"" + std::string(fmt) +
                                    "\": no data edit descriptor for the remaining items");
      out.end_record();
      frames.clear();
      pc = prog.reversion;
      took_item = false;
      continue;
    }
    const Token& t = tokens[pc];
    switch (t.op) {
      case Op::Data:
        for (int r = 0; r < t.repeat; ++r) {
          if (next == items.size()) return out.finish();
          out.put(edit_item(t, items[next++], scale, plus));
          took_item = true;
        }
        break;
      case Op::Colon:
        if (next == items.size()) return out.finish();
        break;
      case Op::Literal: out.put(t.text); break;
      case Op::Skip: out.right(static_cast<std::size_t>(t.n)); break;
      case Op::Back: out.left(static_cast<std::size_t>(t.n)); break;
      case Op::Tab: out.tab(static_cast<std::size_t>(t.n)); break;
      case Op::Slash:
        for (int r = 0; r < t.repeat; ++r) out.end_record();
        break;
      case Op::Scale: scale = t.n; break;
      case Op::SignMode: plus = t.code == 'P'; break;
      case Op::Open: frames.push_back({pc, t.repeat - 1}); break;
      case Op::Close:
        if (frames.back().left > 0) {
          --frames.back().left;
          pc = frames.back().open;  // ++pc below enters the group again
        } else {
          frames.pop_back();
        }
        break;
    }
    ++pc;
  }
  return out.finish();
}

std::string joined(const std::vector<std::string>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += '\n';
    out += records[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> format_records(std::string_view fmt, const std::vector<Item>& items) {
  return run_program(Parser(fmt).parse(), fmt, items);
}

std::string format_items(std::string_view fmt, const std::vector<Item>& items) {
  return joined(format_records(fmt, items));
}

Format::Format(std::string_view fmt) : fmt_(fmt), program_(std::make_shared<const Program>(Parser(fmt).parse())) {}

std::vector<std::string> Format::records(const std::vector<Item>& items) const {
  return run_program(*program_, fmt_, items);
}

std::string Format::text(const std::vector<Item>& items) const { return joined(records(items)); }

std::string free_format_items(const std::vector<Item>& items) {
  std::string out;
  for (const Item& it : items) {
    out += ' ';
    out += natural_text(it);
  }
  return out;
}

}  // namespace ostrel::fio
