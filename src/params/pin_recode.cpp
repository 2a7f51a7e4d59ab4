// Name substitution of the function lines: the user writes the component
// names as the report lists them; the evaluator works on numbers.
#include "params/pin_recode.h"

#include <algorithm>

#include "shared/fio/format.h"
#include "shared/fio/freeread.h"

namespace ostrel {

namespace {

bool name_ends(char c) { return c == ':' || c == '+' || c == '*' || c == '[' || c == '-' || c == ' '; }

// The lowest-numbered component whose name holds `wanted`; with a ";" in
// it, the part after the ";" must be held by the name after its own ";".
int32_t find_component(VcTable& t, const std::string& wanted) {
  const std::size_t semi = wanted.find(';');
  const std::string before = wanted.substr(0, semi);
  for (int32_t m = 1; m <= t.k; ++m) {
    const std::string name = t.name(m).substr(0, 40);
    if (name.find(before) == std::string::npos) continue;
    if (semi == std::string::npos) return m;
    const std::size_t own = name.find(';');
    if (own != std::string::npos && name.substr(own + 1).find(wanted.substr(semi + 1)) != std::string::npos) return m;
  }
  return 0;
}

bool not_found(const std::string& name, const std::string& line, const PvcSinks& out) {
  const std::string text = " ERROR: Failed to locate model term which matches " + name;
  const std::string hint = "        Use the names as given here; some may be truncated.";
  for (const auto* sink : {&out.pvc, &out.screen}) {
    if (!*sink) continue;
    (*sink)(text);
    (*sink)(hint);
  }
  write_darovado_notice(out, line);
  return false;
}

// A subscript b or a:b of the term that starts at component m.
bool subscript(std::string_view text, int32_t m, int32_t k, int32_t& first, int32_t& last) {
  std::string s(text);
  const std::size_t colon = s.find(':');
  std::vector<double> values;
  if (colon != std::string::npos) s[colon] = ' ';
  const std::size_t n = colon == std::string::npos ? 1 : 2;
  if (!fio::read_numbers(s, values, n)) return false;
  for (double v : values) {
    if (v == kMissing || v < 1 || v > 1e6 || v != static_cast<int32_t>(v)) return false;
  }
  first = m + static_cast<int32_t>(values[0]) - 1;
  last = m + static_cast<int32_t>(values[n - 1]) - 1;
  return first <= last && last <= k;
}

}  // namespace

void write_darovado_notice(const PvcSinks& out, const std::string& line) {
  if (!out.pvc) return;
  out.pvc(" Notice: DAROVADO line format is");
  out.pvc("         [C|D|F|S|V|X|R|H] in position 1, a label starting in position 3");
  out.pvc("         and an expression depending of line type. Skipping line: ");
  out.pvc("         " + trim_blanks(line));
}

bool recode(std::string& line, VcTable& t, const PvcSinks& out) {
  const std::string unchanged = line;
  std::size_t r = line.find(' ', 3);  // 0-based: the first blank at or after column 4
  if (r == std::string::npos) return true;
  for (;;) {
    const std::size_t end = trim_blanks(line).empty() ? 0 : line.find_last_not_of(' ') + 1;  // L - 1, 0-based
    std::size_t start = r;
    while (start < end && static_cast<unsigned char>(line[start]) < static_cast<unsigned char>('A')) ++start;
    if (start >= end) return true;
    std::size_t stop = start;
    while (stop < end && !name_ends(line[stop])) ++stop;
    const std::string name = line.substr(start, stop - start);
    const int32_t m = find_component(t, name);
    if (m == 0) return not_found(name, unchanged, out);
    int32_t first = m, last = m;
    std::size_t replaced_end = stop;  // what the number replaces: [start, replaced_end)
    const char after = stop < line.size() ? line[stop] : ' ';
    if (after == '[' || after == '{') {
      const std::size_t close = line.find_first_of("]}", stop + 1);
      if (close == std::string::npos ||
          !subscript(std::string_view(line).substr(stop + 1, close - stop - 1), m, t.k, first, last))
        return not_found(name, unchanged, out);
      replaced_end = close + 1;
    } else if (after != ':') {
      const std::string& own = t.name(m);
      const std::size_t blank = own.find(' ');
      const std::size_t agree = blank == std::string::npos ? own.size() : blank + 1;
      while (last < t.k && t.name(last + 1).compare(0, agree, own, 0, agree) == 0) ++last;
    }
    const std::size_t width = replaced_end - start;
    std::string field = first == last ? fio::format("(I0)", first) : fio::format("(I0,':',I0)", first, last);
    if (first != last) field.resize(std::max<std::size_t>(field.size(), 8), ' ');
    // The field takes the place of the name; a longer field widens it and
    // moves the rest of the line right.
    if (field.size() < width) field.resize(width, ' ');
    line.replace(start, width, field);
    r = start + field.size();
  }
}

}  // namespace ostrel
