// Structure-term expansion of the model line: aimstrip and its term step
// strip.
//
// The line is worked on as a std::string and written back to `jobline` at
// the end; every step that makes it longer checks it against the room of
// the job line.  MODIFY statements go to the statement holder, one text
// line each.
#include "language/structterm.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "language/gtline.h"
#include "language/pickds.h"
#include "language/term_text.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

using term_text::matching_close;
using term_text::trim;

constexpr int32_t kErrorLevel = 3;
constexpr std::size_t kLineRoom = 4095;       // characters of a job line (its length word needs one more)
constexpr std::size_t kExpandedLimit = 4046;  // longest line an at() expansion may make
constexpr std::size_t kAtStringLimit = 190;   // longest at() string

std::string rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}
// The current job line's text (up to its length).
std::string line_text(JobReader& reader) {
  const int32_t n = std::clamp(reader.workin.line_length, 1, static_cast<int32_t>(kLineRoom) + 1) - 1;
  return std::string(reader.alpha.jobline.sub(1, static_cast<std::size_t>(n)));
}

// A level: an integer, blanks around it allowed.
bool read_level(std::string_view text, int32_t& value) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The work of one call: the line, the reader channel and the statement
// holder.
class Stripper {
 public:
  Stripper(JobReader& reader, int32_t& channel)
      : reader(reader), channel_(channel), line_(line_text(reader)), first_length_(line_.size()) {}

  void run() {
    join_unclosed();
    value_groups();
    expand_terms();
    finish();
  }

 private:
  // Writes one statement line to the statement holder.
  void hold(std::string_view text) {
    if (fio::write_line(channel::kSideTable, rtrim(text)) != 0 && !hold_failed_) {
      hold_failed_ = true;
      q7verror("Failed to hold MODIFY statement: " + std::string(text), kErrorLevel);
    }
  }

  // 1. A last "(" without a ")" after it: the term goes on in the next
  // lines, appended directly until one holding ")" has been appended.
  void join_unclosed() {
    const std::size_t open = line_.rfind('(');
    if (open == std::string::npos || line_.find(')', open) != std::string::npos) return;
    for (;;) {
      if (gtline(reader, channel_) != 0) {
        fio::write_line(channel::kReport, " Error: Failed to match parentheses in model term");
        fio::write_line(channel::kReport, line_);
        return;
      }
      const std::string next = line_text(reader);
      if (line_.size() + next.size() > kLineRoom) {
        q7verror("Expanded model line too long!", kErrorLevel);
        return;
      }
      line_ += next;
      if (next.find(')') != std::string::npos) return;
    }
  }

  // The term that a value group "!<" at `mark` belongs to: the word before
  // it (a blank inside parentheses does not end it).
  std::string group_term(std::size_t mark) const {
    std::size_t end = mark;
    while (end > 0 && line_[end - 1] == ' ') --end;
    const std::size_t begin = term_text::word_start_before(line_, end, " ");
    return line_.substr(begin, end - begin);
  }

  // 2. Value groups "!<" ... "!>" become MODIFY statements.
  void value_groups() {
    std::size_t mark = 0;
    while ((mark = line_.find("!<")) != std::string::npos) {
      const std::string term = group_term(mark);
      if (term.find('(') == std::string::npos)
        q7verror(" !< needs to be preceded by a variance structure model term", kErrorLevel);
      const bool keep = term.empty() || term.front() != '-';
      const std::string head = "MODIFY " + term + ";";
      const std::size_t close = line_.find("!>", mark + 2);
      if (close != std::string::npos) {
        if (keep) hold(head + line_.substr(mark + 2, close - mark - 2));
        line_.erase(mark, close + 2 - mark);
        continue;
      }
      // The group ends on a later line.  Its statement lines are held back
      // until "!>" is seen: a group that never closes writes nothing, so
      // that no unfinished statement reaches the final directives.
      const std::string before = line_.substr(0, mark);
      std::vector<std::string> statement{rtrim(head + line_.substr(mark + 2)) + " ,"};
      line_ = before;
      for (;;) {
        if (gtline(reader, channel_) != 0) {
          // Input ended: the part before "!<" stays.
          q7verror("No !> closes the !< group of " + term, kErrorLevel);
          break;
        }
        const std::string next = line_text(reader);
        const std::size_t end = next.find("!>");
        if (end == std::string::npos) {
          statement.push_back(rtrim(next) + " ,");
          continue;
        }
        statement.push_back(next.substr(0, end));
        if (keep)
          for (const auto& text : statement) hold(text);
        const std::string after = next.substr(end + 2);
        if (before.size() + 1 + after.size() > kLineRoom) {
          q7verror("Expanded model line too long!", kErrorLevel);
        } else {
          line_ = before + " " + after;
        }
        break;
      }
    }
  }

  // 3. Every word holding a "(" is a term for `strip`.
  void expand_terms() {
    std::size_t pos = 0;
    while (pos < line_.size()) {
      while (pos < line_.size() && (line_[pos] == ' ' || line_[pos] == ',')) ++pos;
      if (pos >= line_.size()) break;
      std::size_t end = line_.find(' ', pos);
      if (end == std::string::npos) end = line_.size();
      if (line_.find('(', pos) < end) {
        pos = std::max(strip(pos), pos + 1);
      } else {
        pos = end;
      }
    }
  }

  // a. The end of the term from `start`: a blank or "," outside
  // parentheses.  Blanks directly after "(" are removed; a ")" closing the
  // term that is not followed by " .,)" gets a blank after it.
  std::size_t term_end(std::size_t start) {
    int depth = 0;
    std::size_t i = start;
    for (; i < line_.size(); ++i) {
      const char c = line_[i];
      if (c == '(') {
        ++depth;
        while (i + 1 < line_.size() && line_[i + 1] == ' ') line_.erase(i + 1, 1);
      } else if (c == ')') {
        if (--depth == 0) {
          const char next = i + 1 < line_.size() ? line_[i + 1] : ' ';
          if (std::string_view(" .,)").find(next) == std::string_view::npos) {
            std::size_t word_end = line_.find(' ', i);
            if (word_end == std::string::npos) word_end = line_.size();
            q7verror("Badly formed model term " + line_.substr(start, word_end - start) + "...", kErrorLevel);
            line_.insert(line_.begin() + static_cast<std::ptrdiff_t>(i) + 1, ' ');
          }
        }
      } else if ((c == ' ' || c == ',') && depth <= 0) {
        break;
      }
    }
    return i;
  }

  // The levels of an at() list: numbers and ranges a:b, separated by ",".
  // False (with the Error queued) when the list cannot be read.
  static bool read_levels(std::string_view list, std::vector<int32_t>& levels) {
    std::size_t pos = 0;
    while (pos <= list.size()) {
      std::size_t comma = list.find(',', pos);
      if (comma == std::string_view::npos) comma = list.size();
      const std::string_view item = list.substr(pos, comma - pos);
      const std::size_t colon = item.find(':');
      int32_t from = 0;
      int32_t to = 0;
      auto number = [&](std::string_view text, std::size_t at, int32_t& value) {
        if (read_level(text, value)) return true;
        q7verror("Expected a Number at " + std::string(list.substr(std::min(at, list.size()), 11)), kErrorLevel);
        return false;
      };
      if (colon == std::string_view::npos) {
        if (!number(item, pos, from)) return false;
        to = from;
      } else if (!number(item.substr(0, colon), pos, from) || !number(item.substr(colon + 1), pos + colon + 1, to)) {
        return false;
      }
      if (from > to) {
        q7verror("Expected a Number at " + std::string(list.substr(pos, 11)), kErrorLevel);
        return false;
      }
      // Each level makes a copy of the term: more than the line can hold
      // is refused here, before the copies are made.
      if (static_cast<int64_t>(to) - from + 1 + static_cast<int64_t>(levels.size()) >
          static_cast<int64_t>(kExpandedLimit)) {
        q7verror("Expanded model line too long!", kErrorLevel);
        return false;
      }
      for (int64_t level = from; level <= to; ++level) levels.push_back(static_cast<int32_t>(level));
      pos = comma + 1;
    }
    return true;
  }

  // b. A term starting with at( or sat(: one copy per level.  Returns the
  // end of the first copy (or of the term as it was).
  std::size_t expand_levels(std::size_t start, std::size_t end) {
    const std::string_view term = std::string_view(line_).substr(start, end - start);
    const std::size_t close = term.find(')');
    if (close == std::string_view::npos) return end;
    const std::string at_string(term.substr(0, close + 1));
    auto fail = [&] {
      q7verror("Failed to parse " + at_string.substr(0, 20), kErrorLevel);
      return end;
    };
    if (at_string.size() > kAtStringLimit) {
      q7verror("at() string is too long", kErrorLevel);
      return fail();
    }
    // Blanks become commas and empty items close up.
    std::string work = at_string;
    std::replace(work.begin(), work.end(), ' ', ',');
    for (std::size_t p; (p = work.find(",,")) != std::string::npos;) work.erase(p, 1);
    const std::size_t open = work.find('(');
    const std::string inner = work.substr(open + 1, work.size() - open - 2);
    const std::size_t comma = inner.find(',');
    const std::string factor = inner.substr(0, comma);
    std::vector<int32_t> levels;
    if (comma == std::string::npos || trim(std::string_view(inner).substr(comma + 1)).empty()) {
      int32_t n = 0;
      if (!factor.empty() && static_cast<unsigned char>(factor.front()) < 'A') {
        // A number in place of the factor: that many levels, at least 2.
        if (!read_level(factor, n)) return fail();
        if (n < 3) n = 2;
      } else {
        int32_t slot = 0;
        if (pickds_term(reader, factor, slot, pickds_mode::kModelLine) != 0 || slot == 0) return fail();
        const int32_t size = table_column(reader.facode, std::abs(slot)).size();
        n = size > 1 ? size : 2;
      }
      if (n > static_cast<int32_t>(kExpandedLimit)) {
        q7verror("Expanded model line too long!", kErrorLevel);
        return fail();
      }
      for (int32_t level = 1; level <= n; ++level) levels.push_back(level);
    } else if (!read_levels(std::string_view(inner).substr(comma + 1), levels)) {
      return fail();
    }

    const std::string head = work.substr(0, open + 1) + factor + ",";
    const std::string rest(term.substr(close + 1));
    std::string copies;
    std::size_t first_length = 0;
    for (const int32_t level : levels) {
      const std::string copy = head + std::to_string(level) + ")" + rest;
      if (first_length == 0) first_length = copy.size();
      copies += copy + " ";
      if (line_.size() - term.size() + copies.size() > kExpandedLimit) {
        q7verror("Expanded model line too long!", kErrorLevel);
        expansion_stopped_ = true;
        return fail();
      }
    }
    copies.pop_back();  // the blank after the last copy: the line's own separator follows
    line_.replace(start, end - start, copies);
    return start + first_length;
  }

  // c. Inline parameters of the structure components of the term.
  std::size_t cut_parameters(std::size_t start, std::size_t end) {
    static constexpr std::array<std::string_view, 13> kFunctions{"xfa(", "grm(", "giv(", "fac(", "pow(", "and(", "cos(",
                                                                 "sin(", "uni(", "grr(", "lin(", "fam(", "ide("};
    static constexpr std::array<std::string_view, 19> kTwoLetter{"xf", "us", "ar", "ma", "ex", "ga", "eu",
                                                                 "co", "an", "ch", "fa", "pe", "id", "nr",
                                                                 "gr", "gi", "di", "ow", "rr"};
    static constexpr std::array<std::string_view, 10> kThreeLetter{"mat", "lvr", "iex", "iga", "ieu",
                                                                   "sph", "cir", "aex", "aga", "cho"};
    auto starts_any = [](std::string_view text, const auto& list) {
      return std::any_of(list.begin(), list.end(), [&](std::string_view p) { return text.substr(0, p.size()) == p; });
    };

    // Components: split at "." and ":" outside parentheses.
    std::vector<std::pair<std::size_t, std::size_t>> components;  // [begin, end) in the line
    int depth = 0;
    std::size_t begin = start;
    for (std::size_t i = start; i <= end; ++i) {
      const char c = i < end ? line_[i] : '.';
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if ((c == '.' || c == ':') && depth == 0) {
        components.emplace_back(begin, i);
        begin = i + 1;
      }
    }

    struct Cut {
      std::string component;  // up to its factor
      std::string extra;
    };
    std::vector<Cut> cuts;
    // Right to left, so that the positions of the components not yet seen
    // stay valid while text is cut.
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
      std::string_view comp = std::string_view(line_).substr(it->first, it->second - it->first);
      std::size_t offset = it->first;
      if (!comp.empty() && comp.front() == '-') {
        comp.remove_prefix(1);
        ++offset;
      }
      if (starts_any(comp, kFunctions) || !(starts_any(comp, kTwoLetter) || starts_any(comp, kThreeLetter))) continue;
      const std::size_t open = comp.find('(');
      if (open == std::string_view::npos) continue;
      const std::size_t close = matching_close(comp, open);
      if (close == std::string_view::npos) continue;
      std::size_t comma = std::string_view::npos;
      int d = 0;
      for (std::size_t i = open; i < close; ++i) {
        if (comp[i] == '(') ++d;
        if (comp[i] == ')') --d;
        if (comp[i] == ',' && d == 1) {
          comma = i;
          break;
        }
      }
      if (comma == std::string_view::npos) continue;
      const std::string extra(trim(comp.substr(comma + 1, close - comma - 1)));
      if (extra.empty()) continue;
      cuts.insert(cuts.begin(), Cut{std::string(comp.substr(0, comma)), extra});
      line_.erase(offset + comma, close - comma);
      end -= close - comma;
    }
    if (cuts.empty() || line_[start] == '-') return end;
    const std::string term = line_.substr(start, end - start);
    for (const auto& cut : cuts) {
      const std::size_t bang = cut.extra.find('!');
      // Plain numbers are initial values, also ahead of qualifiers.
      const std::string values(trim(std::string_view(cut.extra).substr(0, bang)));
      const std::string qualifiers = bang == std::string::npos ? "" : cut.extra.substr(bang);
      if (values.empty()) {
        hold("MODIFY " + term + ";" + cut.component + ") " + qualifiers);
      } else {
        hold(rtrim("MODIFY " + term + ";" + cut.component + ") !IN " + values + " " + qualifiers));
      }
    }
    return end;
  }

  // One term from `start`; returns the position after it.
  std::size_t strip(std::size_t start) {
    std::size_t end = term_end(start);
    const std::string_view term = std::string_view(line_).substr(start, end - start);
    if (!expansion_stopped_ && (term.starts_with("at(") || term.starts_with("sat("))) end = expand_levels(start, end);
    return cut_parameters(start, end);
  }

  void finish() {
    if (line_.size() > kLineRoom) {
      q7verror("Expanded model line too long!", kErrorLevel);
      line_.resize(kLineRoom);
    }
    reader.alpha.jobline.assign(line_);
    reader.workin.line_length = static_cast<int32_t>(reader.alpha.jobline.len_trim()) + 1;
    if (rtrim(line_).size() < first_length_)
      fio::write_line(reader.workin.screen_channel, reader.alpha.jobline.trimmed());
  }

  JobReader& reader;
  int32_t& channel_;
  std::string line_;
  std::size_t first_length_;
  bool hold_failed_ = false;
  bool expansion_stopped_ = false;
};

}  // namespace

void aimstrip(JobReader& reader, int32_t& channel) {
  Stripper stripper(reader, channel);
  stripper.run();
}

void aimstrip(JobReader& reader) { aimstrip(reader, reader.workin.job_channel); }

}  // namespace ostrel
