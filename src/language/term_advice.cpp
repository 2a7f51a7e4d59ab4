/*
 * Builds the advice shown for a model term that could not be read. A term with "|" goes to the R
 * formula text; for others the job's usable field names are collected, the term is cut at its
 * dots, and the first part that is neither a known name nor a call is compared with every name by
 * edit distance. The smallest distance decides between one suggestion and the full list. Matching
 * a name is exact in case, while the distance ignores it, so a wrong capital alone is distance 0
 * and gets a suggestion.
 */
#include "language/term_advice.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "shared/column_view.h"

namespace ostrel {
namespace {

// The unsigned cast keeps tolower defined for negative chars.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The names of the data fields the job defines, in their order.
std::vector<std::string> field_names(const facode_t& facode) {
  std::vector<std::string> names;
  for (int32_t c = 1; c <= facode.columns.count(); ++c) {
    if (table_column(facode, c).field_count() <= 0) continue;
    const std::string name(facode.columns.name(c).trimmed());
    // Names holding "." or "(" are left out: a term is cut at its dots and parts with "(" count as
    // calls, so they could never match a part.
    if (!name.empty() && name.find_first_of(".(") == std::string::npos) names.push_back(name);
  }
  return names;
}

// "(x|g)": the random term of an R formula, "g" as the model line writes
// it after "!r".
std::string random_formula_advice(std::string_view term) {
  // The caller has made sure that a "|" is present. In "(1|a:b)" the bar is at 2 and the ")" at 6,
  // so the group is "a:b", written "a.b", and the effect is "1".
  const std::size_t bar = term.find('|');
  std::size_t end = term.find(')', bar);
  if (end == std::string_view::npos) end = term.size();
  std::string group(term.substr(bar + 1, end - bar - 1));
  std::replace(group.begin(), group.end(), ':', '.');
  const std::size_t open = term.rfind('(', bar);
  const std::string_view effect =
      term.substr(open == std::string_view::npos ? 0 : open + 1, bar - (open == std::string_view::npos ? 0 : open + 1));
  std::string text = std::string(term) +
                     " is an R formula term: random terms follow \"!r\" on the model line, here \"!r " + group + "\"";
  if (effect != "1") text += " (an effect of " + std::string(effect) + " within " + group + " needs a structure line)";
  return text + ".";
}

}  // namespace

int edit_distance(std::string_view a, std::string_view b) {
  std::vector<int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // row[j - 1] is overwritten before row[j] is worked out, so the previous row's value is
    // carried in diagonal.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string unknown_term_advice(const facode_t& facode, std::string_view term) {
  if (term.find('|') != std::string_view::npos) return random_formula_advice(term);
  const std::vector<std::string> names = field_names(facode);
  if (names.empty()) return {};
  // The first part of a "." chain that is neither a field nor a call.
  std::string_view part;
  for (std::size_t from = 0; from <= term.size();) {
    const std::size_t dot = std::min(term.find('.', from), term.size());
    const std::string_view p = term.substr(from, dot - from);
    if (!p.empty() && p.find('(') == std::string_view::npos &&
        std::find(names.begin(), names.end(), p) == names.end()) {
      part = p;
      break;
    }
    from = dot + 1;
  }
  if (part.empty()) return {};
  const std::string* nearest = nullptr;
  int best = 0;
  for (const std::string& name : names) {
    const int d = edit_distance(part, name);
    // On a tie the field defined first stays.
    if (nearest == nullptr || d < best) nearest = &name, best = d;
  }
  const std::string what = part == term ? "the model term " + std::string(term) + " is no field of the job"
                                        : "the model term " + std::string(term) + " names " + std::string(part) +
                                              ", which is no field of the job";
  // A slip of a letter or two (a third of a long name) is taken for a misspelling.
  if (best <= std::max<int>(2, static_cast<int>(part.size()) / 3)) return what + ": did you mean " + *nearest + "?";
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
  return what + " (the fields: " + list + ").";
}

}  // namespace ostrel
