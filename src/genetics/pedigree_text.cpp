/*
 * Rewrites one pedigree line as text and then locates its fields. clean_csv_line settles blanks,
 * commas and empty fields, separate_fields turns the separator into blanks, unquote_names joins
 * quoted words, and split_fields cuts at blanks and tabs. The functions share no state;
 * split_fields returns offsets, so they hold only while the line stays unchanged.
 */
#include "genetics/pedigree_text.h"

namespace ostrel {

void clean_csv_line(std::string& line, PedigreeLineNotes& notes) {
  // A semicolon next to a blank is a separator written with a blank.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ';') continue;
    const bool blank_before = i > 0 && line[i - 1] == ' ';
    const bool blank_after = i + 1 < line.size() && line[i + 1] == ' ';
    if (blank_before || blank_after) line[i] = ',';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::string out;
  out.reserve(line.size() + 8);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c != ' ') {
      out.push_back(c);
      continue;
    }
    const bool at_start = out.empty();
    // Only the last blank of a run can survive, so "A  B" gives "A_B" while "A , B" gives "A,B".
    const bool next_blank_or_comma = i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == ',');
    const bool after_comma = !out.empty() && out.back() == ',';
    if (at_start || next_blank_or_comma || after_comma) continue;  // removed
    // A blank between two characters of a name.
    out.push_back('_');
    notes.embedded_blank = true;
  }
  // ",," becomes ",0," again and again.
  for (std::size_t at = out.find(",,"); at != std::string::npos; at = out.find(",,", at)) {
    // The search resumes at the same comma, so ",,," becomes ",0,," and then ",0,0,".
    out.insert(at + 1, "0");
    notes.empty_field = true;
  }
  line = std::move(out);
}

void separate_fields(std::string& line) {
  // Chosen once per line: when a comma is present, semicolons stay part of the names.
  const char sep = line.find(',') != std::string::npos ? ',' : ';';
  for (char& c : line)
    if (c == sep) c = ' ';
}

void unquote_names(std::string& line) {
  for (const char q : {'\'', '"'}) {
    for (std::size_t open = line.find(q); open != std::string::npos; open = line.find(q, open + 1)) {
      const std::size_t close = line.find(q, open + 1);
      if (close == std::string::npos) break;
      for (std::size_t i = open + 1; i < close; ++i)
        if (line[i] == ' ') line[i] = '_';
      line[open] = ' ';
      line[close] = ' ';
      open = close;
    }
  }
}

PedigreeFields split_fields(std::string_view line) {
  PedigreeFields f;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    const std::size_t s = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (f.count < PedigreeFields::kMaxFields) {
      f.start[static_cast<std::size_t>(f.count)] = s;
      f.length[static_cast<std::size_t>(f.count)] = i - s;
    }
    // Counts fields that were not stored too, so k must stay below kMaxFields as well as below
    // count.
    ++f.count;
  }
  return f;
}

}  // namespace ostrel
