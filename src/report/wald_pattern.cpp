// Conditional Wald tests: factor sets and levels of the tested terms, the
// user-defined "!FOWN" tests, the marginality loop and the pattern section
// of the Wald details file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/wald_tests.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int32_t kIntercept = -8;  // left operand standing for basic factor 0
constexpr int kMaxSlots = 64;

// Adds a basic-factor code to a term's set: the first slot holding the
// code whose bit is not yet set, else a new slot.  False when the 64
// slots are used up (the set can then no longer be represented).
bool addbcd(std::vector<int32_t>& slots, uint64_t& set, int32_t code) {
  for (std::size_t s = 0; s < slots.size(); ++s) {
    if (slots[s] == code && (set & (uint64_t{1} << s)) == 0) {
      set |= uint64_t{1} << s;
      return true;
    }
  }
  if (slots.size() >= kMaxSlots) return false;
  slots.push_back(code);
  set |= uint64_t{1} << (slots.size() - 1);
  return true;
}

// Walks a term's column down to its data columns; 0 when an operand is
// not usable or the slots run out (the term is then not comparable).
uint64_t walk_term(const ConditionalTests& c, std::vector<int32_t>& slots, int32_t column) {
  uint64_t set = 0;
  std::vector<int32_t> pending;
  int32_t col = column;
  while (true) {
    if (col < 1 || col >= static_cast<int32_t>(c.columns.size())) return 0;
    const ColumnCodes& cc = c.columns[col];
    int32_t next = 0;
    if (cc.field_count > 0) {
      if (!addbcd(slots, set, cc.label_code + 1)) return 0;
    } else if (cc.left == kIntercept) {
      if (!addbcd(slots, set, 0)) return 0;
      if (cc.right > 0) next = cc.right;
    } else if (cc.left > 0 && cc.right > 0) {
      pending.push_back(cc.right);
      next = cc.left;
    } else {
      return 0;
    }
    if (next == 0) {
      if (pending.empty()) return set;
      next = pending.back();
      pending.pop_back();
    }
    col = next;
  }
}

bool contains(uint64_t outer, uint64_t inner) { return (outer | inner) == outer; }

}  // namespace

std::vector<uint64_t> factor_sets(const ConditionalTests& c) {
  std::vector<uint64_t> sets(c.tested + 1, 0);
  std::vector<int32_t> slots;
  for (int32_t k = 1; k <= c.tested; ++k) sets[k] = walk_term(c, slots, c.term_column[k]);
  return sets;
}

std::vector<int32_t> term_levels(std::span<const uint64_t> sets, int32_t t) {
  std::vector<int32_t> level(t + 1, 0);
  // An empty set, or one using the 64th slot (negative as a signed word),
  // takes no level from the others.
  auto usable = [&](int32_t k) { return sets[k] != 0 && static_cast<int64_t>(sets[k]) > 0; };
  for (int32_t i = 2; i <= t; ++i) {
    if (!usable(i)) continue;
    for (int32_t j = 1; j < i; ++j) {
      if (sets[j] == sets[i]) {
        level[i] = level[j];
      } else if (contains(sets[j], sets[i])) {
        level[i] = std::min(level[i], level[j] - 1);
      }
    }
  }
  int32_t lowest = 0;
  for (int32_t k = 1; k <= t; ++k) lowest = std::min(lowest, level[k]);
  for (int32_t k = 1; k <= t; ++k) level[k] -= lowest - 1;
  return level;
}

}  // namespace ostrel

namespace ostrel {

namespace {

std::string i3(int32_t v) { return fio::format("(I3)", v); }

bool has_fown(const ConditionalTests& c) { return c.fown.size() >= 2 && c.fown[1] > 2; }

// Numbers or letters in fields, `per` to a line, continuation lines
// starting with `indent` blanks.
void write_fields(int channel, std::string line, const std::vector<std::string>& fields, int per, int indent) {
  int on_line = 0;
  for (const std::string& f : fields) {
    if (on_line == per) {
      fio::write_line(channel, line);
      line.assign(indent, ' ');
      on_line = 0;
    }
    line += f;
    ++on_line;
  }
  fio::write_line(channel, line);
}

void write_fown_notice(int channel) {
  fio::write_line(channel, "");
  fio::write_line(channel, " High Model codes (OP...) indicate F-con tests that were explicitly");
  fio::write_line(channel, "       defined with !FOWN statements.");
}

}  // namespace

void write_pattern_heading(const ConditionalTests& c) {
  const int ch = c.details_channel;
  if (ch == 0) return;
  fio::write_line(ch, "");
  fio::write_line(ch, std::string(18, ' ') + "Marginality pattern for F-con calculation ");
  fio::write_line(ch, std::string(27, ' ') + "-- Sources --");
  std::vector<std::string> numbers;
  for (int32_t s = 1; s <= c.tested; ++s) numbers.push_back(i3(s));
  write_fields(ch, " Source" + std::string(15, ' ') + "DF ", numbers, 25, 25);
}

// Rows of the pattern in model order, then the model codes and the legend.
// Marks the later terms a test conditions on ("C", or "c" after an omitted
// term with numerical denominator df) in the table as it goes.
void write_pattern_rows(ConditionalTests& c, std::span<const int32_t> level) {
  const int32_t t = c.tested;
  auto cell = [&](int32_t m, int32_t k) -> int32_t& { return c.numdf_table[static_cast<int64_t>(k - 1) * t + m]; };
  const int ch = c.details_channel;
  for (int32_t r = 1; r <= t; ++r) {
    const int32_t k = t + 1 - r;
    if (ch != 0 && (r - 1) % 5 == 0) fio::write_line(ch, "     ");
    // Names are 48-character texts: their first 17 characters.
    std::string name = c.names[k];
    name.resize(17, ' ');
    const std::string head = i3(r) + " " + name + i3(c.numdf[k]);
    if (c.numdf[k] == 0) {
      if (ch != 0) fio::write_line(ch, head);
      continue;
    }
    bool passed_omitted = false;
    for (int32_t m = k - 1; m >= 1; --m) {
      if (cell(m, k) == kPatternOmitted) passed_omitted = true;
      if (cell(m, k) == kPatternInModel) {
        cell(m, k) = passed_omitted && c.dendf_code == 1 ? kPatternConditionedAfterOmitted : kPatternConditioned;
      }
    }
    if (ch == 0) continue;
    static constexpr char kSymbols[] = ".I-*Cc";
    std::vector<std::string> symbols;
    for (int32_t s = 1; s <= t; ++s) symbols.emplace_back(1, kSymbols[std::abs(cell(t + 1 - s, k))]);
    std::string line = head + " ";
    if (t <= 25) {
      for (const std::string& sym : symbols) line += "  " + sym;
      fio::write_line(ch, line);
    } else {
      std::vector<std::string> groups;
      for (std::size_t g = 0; g < symbols.size(); g += 5) {
        std::string group = " ";
        for (std::size_t i = g; i < std::min(g + 5, symbols.size()); ++i) group += symbols[i];
        groups.push_back(group);
      }
      write_fields(ch, line, groups, 50, static_cast<int>(line.size()));
    }
  }
  for (int32_t k = 1; k <= t; ++k) c.model_code[k] = level[k] <= 0 ? 32 - level[k] : level[k];
  if (ch == 0) return;
  std::vector<std::string> letters;
  for (int32_t r = 1; r <= t; ++r) {
    const std::string letter(1, static_cast<char>(64 + c.model_code[t + 1 - r]));
    letters.push_back(fio::format(t <= 25 ? "(A3)" : "(A2)", letter));
  }
  write_fields(ch, std::string(10, ' ') + " Model codes:  ", letters, t <= 25 ? 25 : 60, 25);
  if (has_fown(c)) write_fown_notice(ch);
  fio::write_line(ch, " F-inc tests the additional variation explained when the term (*)");
  fio::write_line(ch, "       is added to a model consisting of the I terms.");
  fio::write_line(ch, " F-con tests the additional variation explained when the term (*)");
  fio::write_line(ch, "       is added to a model consisting of the I and C/c terms.");
  fio::write_line(ch, "       The . terms are ignored for both F-inc and F-con tests.");
  if (c.dendf_code == 1) {
    fio::write_line(ch, "       Any c terms are ignored in calculating DenDF for F-con using");
    fio::write_line(ch, "             numerical derivatives for computational reasons.");
  }
  if (has_fown(c)) write_fown_notice(ch);
}

}  // namespace ostrel
