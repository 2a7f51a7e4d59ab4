// Column names: every name made a valid identifier of at most 40
// characters, and the names of a sheet made to differ from each other.
#include <algorithm>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// ASCII only, so each byte of an accented UTF-8 letter is replaced by '_' further on, and
// collapse_underscores leaves one of the run.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The next subscript number for a subscript without digits: 1..99, then again.
std::string next_pointer_no() {
  const int64_t n = q7s_state.pointer_no;
  q7s_state.pointer_no = n >= 99 ? 1 : n + 1;
  return std::to_string(n);
}

// Characters that a name keeps (steps of the character test).
std::string replace_characters(const std::string& name, bool& quote_mode) {
  std::string out = name;
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = out[i];
    if (c == '\'') {
      const bool opens = i >= 1 && (out[i - 1] == '[' || (i + 1 < n && out[i + 1] == ']'));
      if (i >= 1 && (quote_mode || opens)) {
        quote_mode = true;
        continue;
      }
      out[i] = '_';
      continue;
    }
    if (c == '.' && q7s_state.dot_in_name) continue;
    if (c == '%' || is_digit(c) || is_letter(c) || c == '[' || c == ']' || c == '_') continue;
    out[i] = '_';
  }
  return out;
}

std::string collapse_underscores(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out += c;
  }
  return out;
}

// Works on the first bracket of each kind: "a[]b" loses the empty pair, "a]1[" is turned round to
// "a[1]", and in "a[1]b" the text after the closing bracket is cut.
void fix_brackets(std::string& name) {
  const auto open = name.find('[');
  const auto close = name.find(']');
  if (open != std::string::npos && close != std::string::npos) {
    if (open + 1 == close || close + 1 == open) {
      const auto first = std::min(open, close);
      name.erase(first, 2);
      return;
    }
    if (close < open) std::swap(name[open], name[close]);
    name.resize(name.find(']') + 1);
  } else if (open != std::string::npos) {
    // The added bracket must fit the limit of 40 characters, so a name already that long gives up
    // its bracket instead.
    if (name.size() <= 39) name += ']';
    else name[open] = '_';
  } else if (close != std::string::npos) {
    name[close] = '_';
  }
}

void fix_subscript(std::string& name) {
  const auto open = name.find('[');
  if (open == std::string::npos) return;
  const auto close = name.find(']', open);
  if (close == std::string::npos) {
    name.resize(open);
    return;
  }
  const std::string inner = name.substr(open + 1, close - open - 1);
  if (!inner.empty() && inner.front() == '\'') {
    const std::size_t last = close - 1;  // index of the subscript's last character
    if ((inner.size() > 1 && inner.back() == '\'') || last + 1 > 37) {
      name = name.substr(0, open + 1) + next_pointer_no() + "]";
    } else {
      name = name.substr(0, last + 1) + "']";
    }
    return;
  }
  std::string digits;
  for (const char c : inner)
    if (is_digit(c)) digits += c;
  // The digits alone survive, so "a[x1_2]" becomes "a[12]"; a subscript with none, as in "a[x]",
  // gets a number from the running counter.
  name = name.substr(0, open + 1) + (digits.empty() ? next_pointer_no() : digits) + "]";
}

}  // namespace

void make_valid_quorbel_name(std::string& name) {
  if (name.size() > 40) name.resize(40);
  while (name.size() > 1 && name.back() == ' ') name.pop_back();
  if (name == " ") name.clear();
  if (name.empty()) {
    name = q7s_def_column_name(0);
    return;
  }
  // This and the closing underscore are noted before characters are replaced, since '_' may then
  // stand for something else: "#x" still gets the prefix, and "cost$" ends as "cost" while "cost_"
  // keeps its underscore.
  const char first = name.front();
  const bool needs_prefix = !(is_letter(first) || first == '_' || first == '%');
  const bool ended_underscore = name.back() == '_';
  bool quote_mode = false;
  name = replace_characters(name, quote_mode);
  if (needs_prefix) {
    std::string& prefix = q7s_state.defaults.bad_name_prefix;
    // prefix is a reference, so the "%" is stored in the settings and holds for later names too.
    if (prefix.empty()) prefix = "%";
    name = prefix.substr(0, 8) + name;
    if (name.size() > 40) name.resize(40);
  }
  name = collapse_underscores(name);
  if (name.size() > 1 && name.back() == '_' && !ended_underscore) name.pop_back();
  if (quote_mode) {
    const auto first_quote = name.find('\'');
    const auto count = std::count(name.begin(), name.end(), '\'');
    if (count >= 2 || (count == 1 && first_quote < 37)) {
      // Everything from the first apostrophe on gives way to a number: with the counter at 4,
      // "A['x']" becomes "A[5]". This counter is not the one next_pointer_no uses.
      name = name.substr(0, first_quote) + std::to_string(++q7s_state.last_pointer_no) + "]";
    }
  }
  fix_brackets(name);
  fix_subscript(name);
  if (name == "_") name = q7s_def_column_name(0);
}

namespace {

struct WorkName {
  std::string name;  // working name
  std::string stem;  // before the subscript
  bool subscript = false;
};

WorkName split_work_name(const std::string& working) {
  WorkName w;
  w.name = working;
  const auto open = working.find('[');
  w.subscript = open != std::string::npos;
  w.stem = w.subscript ? working.substr(0, open) : working;
  return w;
}

// Joins at most 32 characters before the subscript to the whole subscript, so names that differ
// only beyond the 32nd character count as repeats.
WorkName working_name(const std::string& full) {
  std::string head = full.substr(0, 32);
  if (const auto b = head.find('['); b != std::string::npos) head.resize(b);
  const auto open = full.find('[');
  return split_work_name(head + (open == std::string::npos ? std::string() : full.substr(open)));
}

// i is the new name, j an earlier one. Beside "yield[1]" a plain "yield2" is a repeat because it
// begins with the stem. A candidate must equal the stem instead: it is often built from that very
// stem, so the looser test could reject every number and the search would not end. "a[1]" and
// "a[2]" do not clash.
bool repeats(const WorkName& i, const WorkName& j, bool candidate) {
  if (i.name == j.name) return true;
  if (j.subscript && !i.subscript) return candidate ? i.name == j.stem : i.name.compare(0, j.stem.size(), j.stem) == 0;
  if (!j.subscript && i.subscript) return i.stem == j.name;
  return false;
}

}  // namespace

// The first holder of a name keeps it, and a later column is compared with the final names before
// it, changed ones included: "a", "a", "a_1" become "a", "a_1", "a_2".
void q7s_make_unique_column_names(Sheet* sheet) {
  if (sheet == nullptr) return;
  const bool acts = sheet->kind == sheet_kind::kVector || sheet->kind == sheet_kind::kScalar ||
                    (sheet->kind == sheet_kind::kTable && sheet->table_factors == 1);
  if (!acts) return;
  std::vector<WorkName> finals;
  std::vector<bool> renamed;
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p) {
    const WorkName w = working_name(sheet->get_column(p)->name);
    bool repeat = false;
    for (const WorkName& j : finals) repeat = repeat || repeats(w, j, false);
    if (!repeat) {
      finals.push_back(w);
      renamed.push_back(false);
      continue;
    }
    std::string stem = w.stem;
    int64_t n = 1;
    const std::size_t L = stem.size();
    if (L >= 3 && L <= 29) {
      // A stem ending in '_' and one digit carries on from that digit, so a second "plot_3"
      // becomes "plot_4" rather than "plot_3_1".
      if (stem[L - 2] == '_' && is_digit(stem[L - 1])) {
        n = stem[L - 1] - '0';
        stem.pop_back();
      } else if (stem.back() != '_') {
        stem += '_';
      }
    } else if (L <= 2) {
      stem += '_';
    }
    const std::string sub = w.subscript ? w.name.substr(w.stem.size()) : std::string();
    WorkName candidate;
    while (true) {
      // The cut keeps stem and number within the 32 characters that working_name compares: 31 + 1,
      // 30 + 2, 29 + 3.
      const std::size_t cut = n <= 9 ? 31 : n <= 99 ? 30 : 29;
      candidate = split_work_name(stem.substr(0, cut) + std::to_string(n) + sub);
      bool again = false;
      for (const WorkName& j : finals) again = again || repeats(candidate, j, true);
      if (!again) break;
      ++n;
    }
    finals.push_back(candidate);
    renamed.push_back(true);
  }
  for (std::size_t k = 0; k < finals.size(); ++k) {
    if (!renamed[k]) continue;
    Column* c = sheet->get_column(static_cast<int64_t>(k) + 1);
    const std::string old = c->name;
    if (c->extra.empty()) {
      // The old name is kept here because the new one may have lost its end.
      c->extra = " " + old.substr(0, 39);
    } else if (c->extra.size() < 40 && old.size() > 43 - c->extra.size()) {
      c->extra = " " + old + ": " + c->extra;
    }
    if (c->extra.size() > 40) c->extra.resize(40);
    c->name = finals[k].name;
  }
}

void q7s_undecorate_name(std::string& name) {
  for (const char mark : {'!', '#', '$'}) name.erase(std::remove(name.begin(), name.end(), mark), name.end());
  std::size_t p = 0;
  while ((p = name.find(':', p)) != std::string::npos) {
    // p stays put after an erasure, so a colon that moves up is seen too: "x:1:2" becomes "x",
    // while "a:b" becomes "a_b".
    const char next = p + 1 < name.size() ? name[p + 1] : '\0';
    if (next == 'D' || next == 'd' || next == 'E' || next == 'e' || is_digit(next)) {
      name.erase(p, 2);
    } else if (next == '\0') {
      name.erase(p, 1);
    } else {
      name[p] = '_';
    }
  }
}

}  // namespace ostrel::q7s
