// The model-line parser (see readmd.h).
//
// The parse runs in two stages over alpha.jobline.  The rewriting passes
// turn the operators and named-argument forms into plain terms, "."
// interactions and markers, working on a copy of the text after the start
// position and writing it back.  The token loop then walks the line one
// character at a time: separators join pending "." chains, markers change
// the state, and every other character starts a term that `pickds` reads.
#include "language/readmd.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/gtline.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/structterm.h"
#include "language/term_advice.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

constexpr int32_t kLineChars = kJobLineLength;
// The last position a model line may use: the line length (the position
// after the last character) must stay a position of the job line.
constexpr int32_t kLastChar = kLineChars - 1;
// Beyond this, a crossed term is not expanded (its copies would not fit).
constexpr int32_t kCrossLimit = 2048;
// Initial value of a random term: the single-precision 0.1.
const double kRandomStart = sp(0.1f);

// Legacy "f|n" syntax: the help shown once per parse.
constexpr std::string_view kLegacyHelp[] = {
    "    Use at(site,3)      instead of  site|3",
    "        at(site,3).col              site|3.col",
    "        at(site,3).A.B              site|3.A.B (invalid)",
    "        at(site).row    instead of  site/row",
    "        at(site,1,3).row ==> at(site,1).row at(site,3).row)",
    "        at(site).row     ==> at(site,1).row at(site,2).row) ...",
};

std::string table_full_text() {
  return "No more than " + std::to_string(facode_t::kMaxColumns) + " factors/covariates/ModelTerms/etc may be declared";
}

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The line text after `from` (1-based) up to the line length, and its
// write-back.
std::string tail_text(JobReader& reader, int32_t from) {
  const int32_t last = std::min(reader.workin.line_length - 1, kLastChar);
  if (from > last) return {};
  return std::string(reader.alpha.jobline.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(last)));
}

// Position of the matching ")" for the "(" at s[open], npos when none.
std::size_t matching_close(const std::string& s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return std::string::npos;
}

// True when s[i] starts a word: the line start or after a blank, "(" or ",".
bool word_start(const std::string& s, std::size_t i) {
  return i == 0 || s[i - 1] == ' ' || s[i - 1] == '(' || s[i - 1] == ',';
}

// Subsets of {0..n-1} with at least two members, by size and then in
// lexicographic order: the interactions of a crossed term.
std::vector<std::vector<int>> interaction_sets(int n) {
  std::vector<std::vector<int>> out;
  for (int size = 2; size <= n; ++size) {
    std::vector<int> pick(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) pick[static_cast<std::size_t>(i)] = i;
    for (;;) {
      out.push_back(pick);
      int k = size - 1;
      while (k >= 0 && pick[static_cast<std::size_t>(k)] == n - size + k) --k;
      if (k < 0) break;
      ++pick[static_cast<std::size_t>(k)];
      for (int j = k + 1; j < size; ++j) pick[static_cast<std::size_t>(j)] = pick[static_cast<std::size_t>(j - 1)] + 1;
    }
  }
  return out;
}

// An at() term taken at one level, as at(site,3).x: the text before the
// level ("at(site,") and after it (").x").
struct AtFamily {
  std::string head;
  std::string tail;
};
std::optional<AtFamily> at_family(std::string_view name) {
  const bool at_term =
      name.starts_with("at(") || name.starts_with("sat(") || name.starts_with("satv(") || name.starts_with("@(");
  if (!at_term) return std::nullopt;
  const std::string text(name);
  const std::size_t open = text.find('(');
  const std::size_t close = matching_close(text, open);
  const std::size_t comma = text.rfind(',', close);
  if (close == std::string::npos || comma == std::string::npos || comma < open || comma + 1 >= close)
    return std::nullopt;
  for (std::size_t i = comma + 1; i < close; ++i)
    if (!is_digit(text[i])) return std::nullopt;
  return AtFamily{text.substr(0, comma + 1), text.substr(close)};
}

class ModelParser {
 public:
  ModelParser(JobReader& reader, int32_t& channel, std::span<int32_t> terms, int32_t& count, std::span<int32_t> group,
              std::span<int32_t> smoothing, bool fown, bool debug, int32_t screen)
      : reader(reader),
        channel_(channel),
        terms_(terms),
        count_(count),
        group_(group),
        smoothing_(smoothing),
        fown_(fown),
        debug_(debug),
        screen_(screen) {
    // Room for the terms: five scratch entries after the last one, a group
    // and a smoothing value per term, and with FOWN mode off an initial
    // value in gamma.
    int64_t cap = static_cast<int64_t>(terms_.size()) - 6;
    cap = std::min<int64_t>(cap, static_cast<int64_t>(group_.size()) - 1);
    cap = std::min<int64_t>(cap, static_cast<int64_t>(smoothing_.size()) - 1);
    if (!fown_) cap = std::min<int64_t>(cap, VarianceParameters::kValuePlaces);
    capacity_ = static_cast<int32_t>(std::max<int64_t>(cap, 0));
  }

  int32_t run();
  // Why the model could not be read (the last failure's text).
  const std::string& failure_text() const { return failure_text_; }

 private:
  // One registered term: where its text lies on the line.
  struct TermText {
    int32_t first = 0;
    int32_t last = 0;
  };
  // An at() level expansion in progress.
  struct Expansion {
    bool active = false;
    int32_t start = 0;  // line position of the term (with its sign)
    int32_t end = 0;    // last position of the current copy
    std::string head;   // "-at(site" ...
    std::string rest;   // text after the closing ")" (".row")
    std::vector<int32_t> levels;
    std::size_t next = 0;  // index of the level being registered
  };

  char at(int32_t i) const {
    return (i >= 1 && i <= kLineChars) ? reader.alpha.jobline.at(static_cast<std::size_t>(i)) : ' ';
  }
  void put(int32_t i, char c) {
    if (i >= 1 && i <= kLineChars) reader.alpha.jobline.at(static_cast<std::size_t>(i)) = c;
  }
  int32_t last_char() const { return std::min(reader.workin.line_length - 1, kLastChar); }
  bool rest_blank(int32_t from) const {
    for (int32_t i = std::max(from, 1); i <= last_char(); ++i)
      if (at(i) != ' ') return false;
    return true;
  }
  bool rest_is_comma(int32_t from) const {
    int commas = 0;
    for (int32_t i = std::max(from, 1); i <= last_char(); ++i) {
      if (at(i) == ',') {
        ++commas;
      } else if (at(i) != ' ') {
        return false;
      }
    }
    return commas > 0;
  }
  // Replaces the text after `from - 1` by s; false when it does not fit.
  bool store_tail(int32_t from, const std::string& s) {
    if (from - 1 + static_cast<int64_t>(len_trim(s)) > kLastChar) return false;
    reader.alpha.jobline.set(static_cast<std::size_t>(from), kLineChars, s);
    reader.workin.line_length = static_cast<int32_t>(reader.alpha.jobline.len_trim()) + 1;
    return true;
  }

  // Failures.  Each keeps its text as the parse's failure text and returns 1.
  int32_t fail(std::string_view text) {
    failure_text_ = text;
    reader.facode.random_part_flag = false;
    return 1;
  }
  // Queued as an Error and the run's failure text.
  int32_t fail_queued(const std::string& text) {
    q7verror(text, 3);
    return fail(text);
  }
  // The not-recognised line: the text from the position to the next blank.
  int32_t fail_term(int32_t position) {
    int32_t e = std::max(position, 1);
    while (e <= kLineChars && at(e) != ' ') ++e;
    const std::string term = std::string(
        reader.alpha.jobline.sub(static_cast<std::size_t>(std::max(position, 1)), static_cast<std::size_t>(e - 1)));
    const std::string line = " Model term \"" + term + "\" is not valid/recognised.";
    fio::write_line(channel::kReport, line);
    // What to write instead, with the line to change, on the screen too.
    if (const std::string advice = unknown_term_advice(reader.facode, term); !advice.empty())
      echo(" Error at " + job_line_place(reader) + ": " + advice);
    return fail(line);
  }
  int32_t fail_too_long() { return fail_queued("Expanded model line too long!"); }

  int32_t find_start();
  bool read_next_line();
  int32_t rewrite(int32_t from);
  int32_t pass_nesting(std::string& s);
  int32_t pass_crossing(std::string& s, int32_t offset);
  int32_t pass_equals(std::string& s);
  int32_t pass_distribute(std::string& s, int32_t offset);
  int32_t pass_groups(std::string& s, int32_t offset);

  int32_t loop();
  int32_t separator(int32_t& pos);
  int32_t marker(int32_t& pos);
  int32_t legacy_mark(int32_t& pos);
  int32_t term(int32_t& pos);
  int32_t start_expansion(int32_t pos);
  bool write_copy();
  int32_t register_term(int32_t slot, int32_t first, int32_t last);
  void take_number();
  int32_t join();
  int32_t join_chain();
  int32_t join_legacy();
  int32_t interaction(int32_t a, int32_t b, std::string_view name, int32_t& column);
  int32_t append_column(std::string_view name);
  int32_t finish();
  void tell_zero_starts() const;

  JobReader& reader;
  std::string failure_text_;
  int32_t& channel_;
  std::span<int32_t> terms_;
  int32_t& count_;
  std::span<int32_t> group_;
  std::span<int32_t> smoothing_;
  bool fown_;
  bool debug_;
  int32_t screen_;
  int32_t capacity_ = 0;

  bool residual_ = false;
  int32_t group_number_ = 0;
  bool inside_ = false;
  int32_t smooth_ = 0;
  double start_value_ = 0.0;
  bool dot_pending_ = false;
  bool legacy_pending_ = false;
  int32_t dots_ = 0;
  int32_t legacy_level_ = 0;  // level fixed by "f|n."; 0: every level
  int32_t chain_first_ = 0;   // list index of the first entry of a "." chain
  int32_t start_ = 1;         // where the terms start on the first line
  bool just_registered_ = false;
  int32_t number_run_ = 0;
  bool help_shown_ = false;
  int32_t first_term_mark_ = 0;
  std::vector<TermText> text_;  // by list index
  std::vector<bool> given_;     // by list index: a number on the line gave the initial value
  Expansion expansion_;
};

// ---------------------------------------------------------------- start

int32_t ModelParser::run() {
  count_ = 0;
  text_.assign(static_cast<std::size_t>(capacity_) + 2, TermText{});
  given_.assign(static_cast<std::size_t>(capacity_) + 2, false);
  const int32_t start = find_start();
  if (start < 0) return 1;
  if (start == 0) return finish();  // no line to read
  start_ = start;
  if (rewrite(start) != 0) return 1;
  return loop();
}

bool ModelParser::read_next_line() { return gtline(reader, channel_) == 0; }

// Where the terms start: after "~" (linear model), after "!FOWN" or after
// the first word (FOWN mode).  A line without that start is not used: the
// next line holds the terms.  0 when no line could be read.
int32_t ModelParser::find_start() {
  const int32_t last = last_char();
  const std::string_view text = reader.alpha.jobline.sub(1, static_cast<std::size_t>(std::max(last, 0)));
  if (fown_) {
    const std::size_t f = text.find("!FOWN");
    if (f != std::string_view::npos) {
      const int32_t p = static_cast<int32_t>(f) + 6;
      put(p, ' ');
      return p;
    }
    const std::size_t b = text.find(' ');
    if (b != std::string_view::npos) {
      residual_ = text.substr(0, 2) == "Re";
      return static_cast<int32_t>(b) + 1;
    }
  } else {
    const std::size_t t = text.find('~');
    if (t != std::string_view::npos) {
      put(static_cast<int32_t>(t) + 1, ' ');
      return static_cast<int32_t>(t) + 1;
    }
  }
  if (!read_next_line()) return 0;
  return 1;
}

// ---------------------------------------------------------------- passes

// The rewriting passes over the text from `from` on.
int32_t ModelParser::rewrite(int32_t from) {
  std::string s = tail_text(reader, from);
  const int32_t offset = from - 1;  // line position of s[i] is offset + i + 1
  const std::size_t n = s.size();

  // "+" separates terms; at the end of the line it continues it.
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] == '+') s[i] = (i + 2 >= n) ? ',' : ' ';
  // A:B is the interaction A.B.
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (s[i] == ':' && s[i + 1] > '@') s[i] = '.';
  // ",c(1,3)" is the list ",1,3".
  for (std::size_t i = s.find(",c("); i != std::string::npos; i = s.find(",c(", i + 1)) {
    const std::size_t close = matching_close(s, i + 2);
    if (close == std::string::npos) continue;
    s.erase(close, 1);
    s.erase(i + 1, 2);
  }
  // The first comma that separates terms (not arguments) becomes a blank.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ',' || i + 1 >= s.size() || s[i + 1] == ' ') continue;
    const std::size_t j = s.find_first_of(") (", i + 1);
    if (j != std::string::npos && s[j] == ')') continue;
    s[i] = ' ';
    break;
  }
  if (pass_nesting(s) != 0) return 1;
  if (pass_crossing(s, offset) != 0) return 1;
  if (pass_equals(s) != 0) return 1;
  for (char& c : s)
    if (c == '~') c = ' ';
  if (pass_distribute(s, offset) != 0) return 1;
  if (pass_groups(s, offset) != 0) return 1;
  if (!store_tail(from, s)) return fail_too_long();

  // The structure terms: inline parameters and at() lists inside them.
  aimstrip(reader, channel_);
  return 0;
}

// A/B becomes A A.B (and A/B/C: A A.B A.B.C).
int32_t ModelParser::pass_nesting(std::string& s) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t i = s.find('/', from);
    if (i == std::string::npos) return 0;
    if (i == 0 || s[i - 1] == ' ') {  // nothing to nest in: left for the term loop
      from = i + 1;
      continue;
    }
    std::size_t k = i - 1;
    while (k > 0 && s[k - 1] != ' ') --k;
    const std::string word = s.substr(k, i - k);
    s = s.substr(0, i) + " " + word + "." + s.substr(i + 1);
    if (len_trim(s) > static_cast<std::size_t>(kLineChars)) return fail_too_long();
  }
}

// A*B*C becomes A B C A.B A.C B.C A.B.C (up to four operands).
int32_t ModelParser::pass_crossing(std::string& s, int32_t offset) {
  for (;;) {
    std::size_t star = std::string::npos;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] == '*' && (i + 1 >= s.size() || s[i + 1] != '@')) {
        star = i;
        break;
      }
    if (star == std::string::npos) return 0;

    // The first operand runs back to a blank or to an unmatched "(".
    std::size_t start = star;
    int depth = 0;
    while (start > 0) {
      const char c = s[start - 1];
      if (c == ' ') break;
      if (c == ')') ++depth;
      if (c == '(') {
        if (depth == 0) break;
        --depth;
      }
      --start;
    }
    std::size_t end = s.find(' ', star);
    if (end == std::string::npos) end = s.size();
    std::string term = s.substr(start, end - start);
    // Closing parentheses that belong to an enclosing group are set apart.
    std::string closing;
    {
      int balance = 0;
      for (char c : term) balance += (c == '(') - (c == ')');
      while (balance < 0 && !term.empty() && term.back() == ')') {
        term.pop_back();
        closing += ')';
        ++balance;
      }
    }
    std::vector<std::string> operands;
    std::size_t b = 0;
    for (std::size_t i = 0; i < term.size(); ++i)
      if (term[i] == '*' && (i + 1 >= term.size() || term[i + 1] != '@')) {
        operands.push_back(term.substr(b, i - b));
        b = i + 1;
      }
    operands.push_back(term.substr(b));
    const std::string shown(term);
    if (operands.size() > 4) {
      echo(" A*B*C*D*E interaction cannot be expanded: simplify");
      echo(shown);
      return fail("A*B*C*D*E interaction cannot be expanded: simplify");
    }
    const int64_t first = offset + static_cast<int64_t>(start) + 1;
    const int64_t last = offset + static_cast<int64_t>(end);
    const int64_t copies = int64_t{1} << (operands.size() - 1);
    if (first + copies * (last - first + 1) > kCrossLimit) {
      q7verror("Interaction " + shown + " to big to expand inline", 3);
      q7verror("Shorten terms or put it on a shorter line.", 3);
      return fail("Interaction " + shown + " to big to expand inline");
    }
    if (debug_) fio::write_line(channel::kReport, "[" + operands[0] + "|" + term.substr(operands[0].size()) + "]");

    std::string expanded;
    for (std::size_t i = 0; i < operands.size(); ++i) expanded += (i ? " " : "") + operands[i];
    for (const auto& set : interaction_sets(static_cast<int>(operands.size()))) {
      expanded += ' ';
      for (std::size_t i = 0; i < set.size(); ++i)
        expanded += (i ? "." : "") + operands[static_cast<std::size_t>(set[i])];
    }
    if (!closing.empty()) expanded += " " + closing;
    s = s.substr(0, start) + expanded + s.substr(end);
    if (offset + static_cast<int64_t>(len_trim(s)) > kLastChar) return fail_too_long();
    if (debug_) fio::write_line(screen_, s.substr(0, len_trim(s)));
  }
}

// "fixed=", "random=~", "sparse=~" and "rcov=~"; any other "=" is an error.
int32_t ModelParser::pass_equals(std::string& s) {
  // Blanks around each "=" (not "!=") are closed up.
  for (std::size_t i = s.find('='); i != std::string::npos; i = s.find('=', i + 1)) {
    if (i > 0 && s[i - 1] == '!') continue;
    while (i + 1 < s.size() && s[i + 1] == ' ') s.erase(i + 1, 1);
    while (i > 0 && s[i - 1] == ' ') {
      s.erase(i - 1, 1);
      --i;
    }
  }
  auto replace_all = [&s](std::string_view from, std::string_view to) {
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
      s.replace(i, from.size(), to);
  };
  replace_all("random=~", " !R     ");
  replace_all("sparse=~", " !F     ");
  replace_all("fixed=", "      ");
  const std::size_t rcov = s.find("rcov=~");
  if (rcov != std::string::npos) {
    if (!fown_) return fail_queued("The rcov directive may not be included in the linear model");
    const std::size_t eq = s.find('=');
    s = "RESIDUAL " + s.substr(eq + 2);
  }
  if (s.find('=') != std::string::npos) return fail_queued("Unexpected \"=\" in the model line");
  return 0;
}

// A.(B C) becomes A.B A.C.
int32_t ModelParser::pass_distribute(std::string& s, int32_t offset) {
  for (;;) {
    const std::size_t dot = s.find(".(");
    if (dot == std::string::npos) return 0;
    // The prefix runs back to a blank or a comma outside parentheses.
    std::size_t start = dot;
    int depth = 0;
    while (start > 0) {
      const char c = s[start - 1];
      if (c == ')') ++depth;
      if (c == '(') --depth;
      if (depth == 0 && (c == ' ' || c == ',')) break;
      --start;
    }
    if (start > 0 && s[start - 1] == ',') s[start - 1] = ' ';
    const std::string prefix = s.substr(start, dot - start);
    const std::size_t close = matching_close(s, dot + 1);
    if (close == std::string::npos || prefix.empty()) return fail_term(offset + static_cast<int32_t>(start) + 1);

    // Items: words outside parentheses; a word starting with a letter (or
    // "-" and a letter) begins an item, other words stay with the item.
    std::vector<std::string> items;
    const std::string list = s.substr(dot + 2, close - dot - 2);
    std::string word;
    auto flush = [&] {
      if (word.empty()) return;
      const bool starts = is_letter(word[0]) || (word[0] == '-' && word.size() > 1 && is_letter(word[1]));
      if (starts || items.empty()) {
        items.push_back(word);
      } else {
        items.back() += " " + word;
      }
      word.clear();
    };
    depth = 0;
    for (char c : list) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (depth == 0 && (c == ' ' || c == ',')) {
        flush();
      } else {
        word += c;
      }
    }
    flush();
    if (items.empty()) return fail_term(offset + static_cast<int32_t>(start) + 1);
    std::string written;
    for (const std::string& item : items) {
      const bool minus = item[0] == '-';
      const std::string one = (minus ? "-" : "") + prefix + "." + item.substr(minus ? 1 : 0);
      if (debug_) fio::write_line(screen_, one);
      written += (written.empty() ? "" : " ") + one;
    }
    s = s.substr(0, start) + written + s.substr(close + 1);
    if (offset + static_cast<int64_t>(len_trim(s)) > kLastChar) return fail_too_long();
  }
}

// "link(" and "str(" open bracket groups closed by their ")".
int32_t ModelParser::pass_groups(std::string& s, int32_t offset) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t width = 0;
    if (s.compare(i, 5, "link(") == 0 && word_start(s, i)) {
      width = 5;
      s.replace(i, 5, " ![  ");
    } else if (s.compare(i, 4, "str(") == 0 && word_start(s, i)) {
      width = 4;
      s.replace(i, 4, " ![ ");
    } else {
      continue;
    }
    // The group's own "(" was replaced: find the ")" that closes it.
    int depth = 1;
    std::size_t j = i + width;
    for (; j < s.size(); ++j) {
      if (s[j] == '~') s[j] = ' ';
      if (s[j] == '(') ++depth;
      if (s[j] == ')' && --depth == 0) break;
    }
    const bool closed = j < s.size();
    const bool spaced = closed && ((j > 0 && s[j - 1] == ' ') || j + 1 >= s.size() || s[j + 1] == ' ' ||
                                   (s[j + 1] == ',' && (j + 2 >= s.size() || s[j + 2] == ' ')));
    if (!spaced) {
      echo(fio::format("(A,2I4)", " Failed to parse   str(..) at character", first_term_mark_, depth));
      echo("                    A space is required after the closing parenthesis.");
      fail_term(offset + static_cast<int32_t>(i) + 1);
      return fail("Failed to parse str(..): a space is required after the closing parenthesis");
    }
    s.replace(j, 1, " !] ");
    if (offset + static_cast<int64_t>(len_trim(s)) > kLastChar) return fail_too_long();
    i += width - 1;
  }
  return 0;
}

// ---------------------------------------------------------------- token loop

int32_t ModelParser::loop() {
  int32_t pos = start_;
  for (;;) {
    if (pos > kLastChar) return finish();
    if (!expansion_.active && rest_blank(pos)) return finish();
    if (!expansion_.active && rest_is_comma(pos)) {
      // Continuation: the next line is wholly model terms.
      if (dot_pending_ || legacy_pending_) {
        if (join() != 0) return 1;
      }
      if (!read_next_line()) return finish();
      if (rewrite(1) != 0) return 1;
      pos = 1;
      just_registered_ = false;
      continue;
    }
    const char c = at(pos);
    int32_t r = 0;
    if (c == ' ' || c == ',' || c == ')') {
      r = separator(pos);
    } else if (c == '|' || c == ';') {
      if (fown_) {
        group_number_ = 1;
        inside_ = true;
        ++pos;
      } else {
        r = legacy_mark(pos);
      }
    } else if (c == '!') {
      r = marker(pos);
    } else if (c == '[') {
      ++group_number_;
      inside_ = true;
      ++pos;
    } else if (c == ']') {
      inside_ = false;
      ++pos;
    } else if (c == '/' || c == '_') {
      if (!help_shown_) {
        for (std::string_view l : kLegacyHelp) echo(l);
        help_shown_ = true;
      }
      if (dot_pending_ || legacy_pending_ || count_ == 0) return fail_term(pos);
      legacy_pending_ = true;
      legacy_level_ = 0;
      ++pos;
    } else if (c == '.' && just_registered_) {
      if (legacy_pending_) return fail_term(pos);
      if (!dot_pending_) chain_first_ = count_;
      dot_pending_ = true;
      ++dots_;
      just_registered_ = false;
      ++pos;
    } else if (reader.alpha.jobline.sub(static_cast<std::size_t>(pos),
                                        static_cast<std::size_t>(std::min(pos + 3, kLineChars))) ==
               std::string_view("str(")) {
      reader.alpha.jobline.set(static_cast<std::size_t>(pos), static_cast<std::size_t>(pos + 3), " [  ");
      ++group_number_;
      inside_ = true;
      pos += 4;
    } else {
      r = term(pos);
    }
    if (r != 0) return 1;
    if (reader.facode.columns.count() >= facode_t::kMaxColumns) {
      fail_term(pos);
      return fail(table_full_text());
    }
  }
}

int32_t ModelParser::separator(int32_t& pos) {
  const char c = at(pos);
  if (c == ')' && inside_) {
    put(pos, ']');
    inside_ = false;
    ++pos;
    return 0;
  }
  if (dot_pending_ || legacy_pending_) {
    if (join() != 0) return 1;
  }
  just_registered_ = false;
  if (c == ')') {
    // The "(" that this ")" closes must be on the line.
    int depth = 1;
    int32_t k = pos - 1;
    for (; k >= 1; --k) {
      const char ch = at(k);
      if (ch == ')') ++depth;
      if (ch == '(' && --depth == 0) break;
      if (ch == ' ' && at(k + 1) < 'A') {
        return fail_queued(
            "Failed to parse model: ..." +
            std::string(reader.alpha.jobline.sub(static_cast<std::size_t>(k), static_cast<std::size_t>(pos))));
      }
    }
    if (k < 1) {
      const int32_t from = std::max(1, pos - 12);
      return fail_queued(
          "Unmatched \")\" in model: ..." +
          std::string(reader.alpha.jobline.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(pos))));
    }
  }
  ++pos;
  // The next copy of an at() term once the current one has been read.
  if (expansion_.active && pos > expansion_.end) {
    if (++expansion_.next < expansion_.levels.size()) {
      if (!write_copy()) return fail_too_long();
      pos = expansion_.start;
    } else {
      expansion_.active = false;
    }
  }
  return 0;
}

// "!" markers: !f !r !G<letter> !SM [ ] and any other "!" word.
int32_t ModelParser::marker(int32_t& pos) {
  const char c1 = at(pos + 1);
  const char c2 = at(pos + 2);
  if (c1 == 'F' || c1 == 'f') {
    put(pos, ' ');
    put(pos + 1, ' ');
    reader.facode.random_part_flag = false;
    start_value_ = 0.0;
  } else if (c1 == 'R' || c1 == 'r') {
    put(pos, ' ');
    put(pos + 1, ' ');
    reader.facode.random_part_flag = true;
    start_value_ = kRandomStart;
    first_term_mark_ = count_ + 1;
  } else if ((c1 == 'G' || c1 == 'g') && is_letter(c2)) {
    put(pos, ' ');
    put(pos + 1, ' ');
    put(pos + 2, ' ');
    int32_t code = 0;
    switch (c2) {
      case 'U':
      case 'u': code = 3; break;
      case 'P':
      case 'p': code = 1; break;
      case 'F':
      case 'f': code = 4; break;
      default: break;
    }
    if (code != 0 && count_ > 0) {
      auto column_of = [&](int32_t t) { return std::abs(terms_[static_cast<std::size_t>(t)]); };
      table_column(reader.facode, column_of(count_)).set_constraint(code);
      // A constraint given after the last term of an at() level expansion
      // holds for every term of the expansion: the terms before it that
      // differ from it only in the level.
      if (code > 1) {
        const std::optional<AtFamily> last = at_family(reader.facode.columns.name(column_of(count_)).trimmed());
        for (int32_t t = count_ - 1; last && t >= 1; --t) {
          const std::optional<AtFamily> f = at_family(reader.facode.columns.name(column_of(t)).trimmed());
          if (!f || f->head != last->head || f->tail != last->tail) break;
          table_column(reader.facode, column_of(t)).set_constraint(code);
        }
      }
    }
  } else if ((c1 == 'S' || c1 == 's') && (c2 == 'M' || c2 == 'm')) {
    if (debug_)
      fio::write_line(screen_, reader.alpha.jobline.sub(static_cast<std::size_t>(pos),
                                                        static_cast<std::size_t>(std::min(pos + 20, kLineChars))));
    // The reader finds the first "!SM" of the line: this one.
    smooth_ = option(reader, "!SM!sm", 3, 0);
    put(pos, ' ');
  } else if (c1 == '[' || c1 == '{') {
    put(pos, '[');
    put(pos + 1, ' ');
    ++group_number_;
    inside_ = true;
  } else if (c1 == ']' || c1 == '}') {
    put(pos, ']');
    put(pos + 1, ' ');
    inside_ = false;
  } else {
    int32_t e = pos;
    while (e <= kLastChar && at(e) != ' ') put(e++, ' ');
    reader.facode.random_part_flag = !reader.facode.random_part_flag;
    start_value_ = reader.facode.random_part_flag ? kRandomStart : 0.0;
  }
  pos += 2;
  return 0;
}

// The legacy "f|n" syntax of the linear model.
int32_t ModelParser::legacy_mark(int32_t& pos) {
  const int32_t from = std::max(1, pos - 5);
  echo(" Warning: SYNTAX CHANGE: " +
       std::string(reader.alpha.jobline.sub(static_cast<std::size_t>(from),
                                            static_cast<std::size_t>(std::min(pos + 3, kLineChars)))) +
       " may be invalid");
  if (!help_shown_) {
    for (std::string_view l : kLegacyHelp) echo(l);
    help_shown_ = true;
  }
  int32_t e = pos + 1;
  int64_t level = 0;
  while (is_digit(at(e)) && level < 100000000) level = level * 10 + (at(e++) - '0');
  if (e == pos + 1 || count_ == 0) return fail_term(pos);
  const char after = at(e);
  if (after == ' ' || after == ',') {
    const int32_t entry = terms_[static_cast<std::size_t>(count_)];
    const int32_t factor = std::abs(entry);
    std::string name(reader.alpha.jobline.sub(static_cast<std::size_t>(text_[static_cast<std::size_t>(count_)].first),
                                              static_cast<std::size_t>(e - 1)));
    std::erase(name, ' ');
    const int32_t c = append_column(name);
    if (c == 0) return 1;
    const ColumnView col = table_column(reader.facode, c);
    col.set_size(1);
    col.set_field_count(0);
    col.set_condition(factor, 0, static_cast<int32_t>(level), 1);
    terms_[static_cast<std::size_t>(count_)] = entry < 0 ? -c : c;
    pos = e;
    return 0;
  }
  if (after == '.') {
    put(e, '/');
    legacy_pending_ = true;
    legacy_level_ = static_cast<int32_t>(level);
    pos = e + 1;
    return 0;
  }
  return fail_term(pos);
}

// ---------------------------------------------------------------- terms

int32_t ModelParser::term(int32_t& pos) {
  if (!expansion_.active && start_expansion(pos) != 0) return 1;
  // The first character of the term's own text (after its sign).
  int32_t first = pos;
  while (first <= kLastChar && at(first) == ' ') ++first;
  if (at(first) == '-' || at(first) == '+') ++first;
  int32_t slot = 0;
  int32_t p = pos;
  if (pickds(reader, slot, p, pickds_mode::kModelLine) != 0) return fail_term(pos);
  if (p <= pos) p = pos + 1;  // never stand still
  int32_t last = p - 1;
  while (last > first && (at(last) == ' ' || at(last) == ',')) --last;
  pos = p;
  if (slot == 0) {
    take_number();
    just_registered_ = false;
    return 0;
  }
  return register_term(slot, first, last);
}

int32_t ModelParser::register_term(int32_t slot, int32_t first, int32_t last) {
  if (count_ >= capacity_) {
    return fail("Too many model terms: the list holds at most " + std::to_string(capacity_) + " terms");
  }
  ++count_;
  const auto k = static_cast<std::size_t>(count_);
  terms_[k] = slot;
  if (k + 4 < terms_.size()) terms_[k + 4] = 0;
  const int32_t kind = table_column(reader.facode, std::abs(slot)).kind();
  if (!reader.facode.random_part_flag &&
      (kind == column_kind::kStructure || kind == column_kind::kIdentity || kind == column_kind::kPedigree)) {
    reader.facode.random_part_flag = true;
    start_value_ = kRandomStart;
  }
  if (!fown_) reader.facode.parameters.set_value(count_, start_value_);
  smoothing_[k] = smooth_;
  group_[k] = inside_ ? group_number_ : 0;
  if (!dot_pending_ && !legacy_pending_ && !expansion_.active) first_term_mark_ = count_;
  text_[k] = {first, last};
  given_[k] = false;
  just_registered_ = true;
  number_run_ = 0;
  return 0;
}

// A number read in the random part: the initial value of the last term; k
// numbers after k terms are their values in order.
void ModelParser::take_number() {
  if (!reader.facode.random_part_flag || fown_ || count_ == 0) return;
  const double v = reader.facode.term_initial_value;
  if (number_run_ > 0 && count_ - number_run_ >= 1) {
    for (int32_t t = count_ - number_run_; t < count_; ++t) reader.facode.parameters.copy_value(t + 1, t);
  }
  reader.facode.parameters.set_value(count_, v);
  ++number_run_;
  for (int32_t t = count_ - number_run_ + 1; t <= count_; ++t)
    if (t >= 1) given_[static_cast<std::size_t>(t)] = true;
}

// at(f).x, at(f,1,3).x, at(f,2:4).x (and sat(, satv(, @(): one term per
// level.  The term on the line is rewritten for each level in turn.
int32_t ModelParser::start_expansion(int32_t pos) {
  int32_t s = pos;
  if (at(s) == '-') ++s;
  std::string_view head;
  for (std::string_view h : {"at(", "sat(", "satv(", "@("}) {
    if (reader.alpha.jobline.sub(
            static_cast<std::size_t>(s),
            static_cast<std::size_t>(std::min<int32_t>(s + static_cast<int32_t>(h.size()) - 1, kLineChars))) == h) {
      head = h;
      break;
    }
  }
  if (head.empty()) return 0;
  int32_t e = pos;
  while (e <= kLastChar && at(e) != ' ') ++e;
  --e;
  if (at(e) == ',') --e;
  const std::string text(reader.alpha.jobline.sub(static_cast<std::size_t>(pos), static_cast<std::size_t>(e)));
  const std::size_t open = text.find('(');
  const std::size_t close = matching_close(text, open);
  if (close == std::string::npos) return 0;  // left to the term reader
  const std::string args = text.substr(open + 1, close - open - 1);
  const std::size_t comma = args.find(',');
  const std::string factor = args.substr(0, comma);

  Expansion x;
  if (comma == std::string::npos) {
    const int32_t c = whereis(reader, factor);
    if (c <= 0) return 0;  // the term reader reports it
    int32_t n = table_column(reader.facode, c).size();
    if (n < 2) {
      fio::write_line(channel::kReport, "");
      fio::write_line(channel::kReport,
                      " Notice: In expanding at(" + factor + "), " + factor + " is assumed to have 2 levels. If");
      fio::write_line(channel::kReport, "         more, specify the number in the variable definition for " + factor);
      n = 2;
    }
    if (n > capacity_)
      return fail("Too many model terms: the list holds at most " + std::to_string(capacity_) + " terms");
    for (int32_t l = 1; l <= n; ++l) x.levels.push_back(l);
  } else {
    // The level list: numbers and ranges a:b, separated by commas.
    std::string list = args.substr(comma + 1);
    std::size_t i = 0;
    auto number = [&](int64_t& v) {
      const std::size_t b = i;
      bool minus = false;
      if (i < list.size() && (list[i] == '-' || list[i] == '+')) minus = list[i++] == '-';
      v = 0;
      while (i < list.size() && is_digit(list[i]) && v < 100000000) v = v * 10 + (list[i++] - '0');
      if (minus) v = -v;
      return i > b + (minus ? 1u : 0u) && (i >= list.size() || !is_digit(list[i]));
    };
    while (i < list.size()) {
      int64_t a = 0;
      if (!number(a)) return fail_term(pos);
      int64_t b = a;
      if (i < list.size() && list[i] == ':') {
        ++i;
        if (!number(b) || b < a) return fail_term(pos);
      }
      if (b - a + 1 + static_cast<int64_t>(x.levels.size()) > capacity_)
        return fail("Too many model terms: the list holds at most " + std::to_string(capacity_) + " terms");
      for (int64_t l = a; l <= b; ++l) x.levels.push_back(static_cast<int32_t>(l));
      if (i < list.size()) {
        if (list[i] != ',') return fail_term(pos);
        ++i;
      }
    }
    if (x.levels.empty()) return fail_term(pos);
  }
  x.active = true;
  x.start = pos;
  x.end = e;
  x.head = text.substr(0, open + 1) + factor;
  x.rest = text.substr(close + 1);
  x.next = 0;
  expansion_ = x;
  if (!write_copy()) return fail_too_long();
  return 0;
}

// Writes the copy of the expanded term for the current level in place of
// the previous one.
bool ModelParser::write_copy() {
  Expansion& x = expansion_;
  const std::string copy = x.head + "," + std::to_string(x.levels[x.next]) + ")" + x.rest;
  const std::string after = tail_text(reader, x.end + 1);
  const int64_t new_end = x.start + static_cast<int64_t>(copy.size()) - 1;
  if (new_end + static_cast<int64_t>(len_trim(after)) > kLastChar) return false;
  reader.alpha.jobline.set(static_cast<std::size_t>(x.start), kLineChars, copy + after);
  reader.workin.line_length = static_cast<int32_t>(reader.alpha.jobline.len_trim()) + 1;
  x.end = static_cast<int32_t>(new_end);
  return true;
}

// ---------------------------------------------------------------- joins

int32_t ModelParser::join() {
  const int32_t r = legacy_pending_ ? join_legacy() : join_chain();
  dot_pending_ = false;
  legacy_pending_ = false;
  dots_ = 0;
  legacy_level_ = 0;
  return r;
}

// A.B.C: the last dots + 1 entries become ((A.B).C), named by the text.
int32_t ModelParser::join_chain() {
  const int32_t first = chain_first_;
  if (first < 1 || count_ - first != dots_)
    return fail_term(first >= 1 ? text_[static_cast<std::size_t>(first)].first : 1);
  const auto f = static_cast<std::size_t>(first);
  int32_t acc = terms_[f];
  for (int32_t j = first + 1; j <= count_; ++j) {
    const auto k = static_cast<std::size_t>(j);
    const std::string name(
        reader.alpha.jobline.sub(static_cast<std::size_t>(text_[f].first), static_cast<std::size_t>(text_[k].last)));
    int32_t column = 0;
    if (interaction(std::abs(acc), terms_[k], name, column) != 0) return 1;
    acc = acc < 0 ? -column : column;
    if (!fown_ && reader.facode.parameters.value(first) == 0.0) reader.facode.parameters.copy_value(j, first);
    terms_[k] = 0;
  }
  terms_[f] = acc;
  text_[f].last = text_[static_cast<std::size_t>(count_)].last;
  count_ = first;
  first_term_mark_ = count_;
  return 0;
}

// f/x (legacy): one column per level of f (or the level fixed by "f|n.").
int32_t ModelParser::join_legacy() {
  if (count_ < 2) return fail_term(1);
  const auto ka = static_cast<std::size_t>(count_ - 1);
  const int32_t entry = terms_[ka];
  const int32_t a = std::abs(entry);
  const int32_t b = terms_[static_cast<std::size_t>(count_)];
  const double value = fown_ ? 0.0 : reader.facode.parameters.value(count_ - 1);
  const int32_t grp = group_[ka];
  const int32_t smooth = smoothing_[ka];
  const int32_t size_b = table_column(reader.facode, std::abs(b)).size();
  int32_t from = 1;
  int32_t to = std::max(table_column(reader.facode, a).size(), 1);
  if (legacy_level_ > 0) from = to = legacy_level_;
  count_ -= 2;
  terms_[ka] = terms_[ka + 1] = 0;
  // Names without blanks, so that they can be written on a line.
  const std::string a2(reader.facode.columns.name(a).trimmed().substr(
      0, std::min<std::size_t>(2, reader.facode.columns.name(a).len_trim())));
  const std::string b15(reader.facode.columns.name(std::abs(b))
                            .trimmed()
                            .substr(0, std::min<std::size_t>(15, reader.facode.columns.name(std::abs(b)).len_trim())));
  for (int32_t level = from; level <= to; ++level) {
    if (count_ >= capacity_)
      return fail("Too many model terms: the list holds at most " + std::to_string(capacity_) + " terms");
    std::string number = fio::format("(I2)", level);
    if (!number.empty() && number[0] == ' ') number[0] = '_';
    const int32_t c = append_column(a2 + number + "." + b15);
    if (c == 0) return 1;
    const ColumnView col = table_column(reader.facode, c);
    col.set_size(size_b);
    col.set_field_count(0);
    col.set_condition(a, b, level, std::max(1, size_b));
    ++count_;
    const auto k = static_cast<std::size_t>(count_);
    terms_[k] = entry < 0 ? -c : c;
    if (k + 4 < terms_.size()) terms_[k + 4] = 0;
    if (!fown_) reader.facode.parameters.set_value(count_, value);
    group_[k] = grp;
    smoothing_[k] = smooth;
    text_[k] = text_[ka];
  }
  return 0;
}

// The interaction column of a and b (b with its sign): an existing column
// with the same code words is used again, else one is appended.
int32_t ModelParser::interaction(int32_t a, int32_t b, std::string_view name, int32_t& column) {
  const int32_t size_a = table_column(reader.facode, a).size();
  const int32_t size_b = table_column(reader.facode, std::abs(b)).size();
  const int32_t left_size = std::max(1, size_a);
  const int32_t right_size = std::max(1, size_b);
  for (int32_t c = 1; c <= reader.facode.columns.count(); ++c) {
    const ColumnView made = table_column(reader.facode, c);
    if (made.is_combination_of(a, b, left_size, right_size) && made.field_count() == 0) {
      column = c;
      return 0;
    }
  }
  const int64_t size = static_cast<int64_t>(size_a) * size_b;
  if (size > std::numeric_limits<int32_t>::max() || size < std::numeric_limits<int32_t>::min()) {
    const std::string text = "Interaction " + std::string(name) + " has too many levels";
    fio::write_line(channel::kReport, " Error: " + text);
    return fail(text);
  }
  column = append_column(name);
  if (column == 0) return 1;
  const ColumnView col = table_column(reader.facode, column);
  col.set_combination(a, b, left_size, right_size);
  col.set_size(static_cast<int32_t>(size));
  col.set_field_count(0);
  return 0;
}

// A new column at the end of the column table (constraint 1, real
// argument 0, named); 0 after the limit message when the table is full.
int32_t ModelParser::append_column(std::string_view name) {
  if (reader.facode.columns.count() >= facode_t::kMaxColumns) {
    fio::write_line(channel::kReport, fio::format("(A,I0,A)", " Job aborted: No more than ", facode_t::kMaxColumns,
                                                  " factors/covariates/ModelTerms/etc"));
    fio::write_line(channel::kReport, "              may be declared.");
    fail(table_full_text());
    return 0;
  }
  const int32_t c = reader.facode.columns.append();
  reader.facode.columns.set_name(c, name);
  table_column(reader.facode, c).clear();
  return c;
}

// ---------------------------------------------------------------- finish

// A term of the random part written with the starting value 0 is fitted as
// a fixed term (0 marks a fixed term); the run says so, since the term was
// written among the random ones.
void ModelParser::tell_zero_starts() const {
  for (int32_t i = 1; i <= count_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!given_[k] || reader.facode.parameters.value(i) != 0.0 || !reader.facode.columns.valid(terms_[k])) continue;
    const std::string name(reader.facode.columns.name(terms_[k]).trimmed());
    echo(" Notice: The random term " + name + " has the starting value 0, so it is fitted as a fixed term.");
    echo("         To fit it as random, give it a positive starting value, or none (0.1 is taken).");
  }
}

int32_t ModelParser::finish() {
  if (dot_pending_ || legacy_pending_) {
    if (join() != 0) return 1;
  }
  const int32_t old = count_;
  int32_t kept = 0;
  for (int32_t i = 1; i <= old; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const int32_t entry = terms_[k];
    if (entry <= 0) continue;
    if (!residual_) {
      bool seen = false;
      for (int32_t j = 1; j <= kept && !seen; ++j) seen = terms_[static_cast<std::size_t>(j)] == entry;
      if (seen) continue;
    }
    const auto to = static_cast<std::size_t>(++kept);
    terms_[to] = entry;
    if (!fown_) reader.facode.parameters.copy_value(i, kept);
    group_[to] = group_[k];
    smoothing_[to] = smoothing_[k];
    given_[to] = given_[k];
  }
  for (int32_t i = kept + 1; i <= old; ++i) terms_[static_cast<std::size_t>(i)] = 0;
  count_ = kept;
  if (!fown_) tell_zero_starts();
  reader.facode.random_part_flag = false;
  return 0;
}

}  // namespace

Status readmd(JobReader& reader, int32_t& channel, std::span<int32_t> terms, int32_t& count, std::span<int32_t> group,
              std::span<int32_t> smoothing, bool fown, bool debug, int32_t screen_channel) {
  ModelParser parser(reader, channel, terms, count, group, smoothing, fown, debug, screen_channel);
  if (parser.run() != 0) return Status::failure(parser.failure_text());
  return Status::success();
}

Status readmd(JobReader& reader, smllcm_t& smllcm, int32_t& channel, bool debug, int32_t screen_channel) {
  return readmd(reader, channel, reader.workin.model_term_list, reader.workin.model_term_count, smllcm.term_group,
                smllcm.rlevel, false, debug, screen_channel);
}

}  // namespace ostrel
