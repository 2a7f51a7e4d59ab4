// Delimited-text reader.
//
// One splitting rule serves the counting and the filling pass: with no
// delimiter in the text (and no TAB or blank choice), each line is one
// field, so both passes agree on the columns.  Lines are read whole, so a
// long line stays one row, and texts that are not UTF-8 are read as code
// page 1252 and converted.
#include "import/csv_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "import/convert.h"
#include "import/utf8.h"

namespace ostrel::q7s {

namespace {

// Ceiling validate_cell puts on a parsed number: 1.5e308 still reads as a finite double but is
// stored as 9.99999e307.
constexpr double kLargest = 9.99999e307;

// Holds a view, not a copy, so a Field is valid only as long as the text it was split from.
struct Field {
  std::string_view raw;  // as it stands in the line, leading blanks skipped
  // Set only when the closing quote was found on the same line; raw still includes the quotes,
  // which field_text removes.
  bool quoted = false;
};

// q7s_get_text_size replaces a names_mode of 0 with 1 or 2, and the filling pass relies on that
// answer, so sizing has to run first on the same object.
struct TextOptions {
  int names_mode = 0;      // 0 decide, 1 names, 2 no names
  std::string delimiters;  // empty: no delimiter set
};

bool is_delimiter(char c, std::string_view delimiters) { return delimiters.find(c) != std::string_view::npos; }

// Splits a line into fields (see the file comment for a line without a
// delimiter set, which splits at TABs only).
std::vector<Field> split_line(std::string_view line, std::string_view set) {
  const bool has_set = !set.empty();
  const std::string_view delimiters = has_set ? set : std::string_view("\t");
  std::vector<Field> fields;
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  while (i < line.size()) {
    const std::size_t start = i;
    bool quoted = false;
    std::size_t scan = i;
    // A quote protects delimiters only as the first character of a field and only with a delimiter
    // set; elsewhere it is an ordinary character.
    if (has_set && (line[i] == '"' || line[i] == '\'')) {
      const char q = line[i];
      std::size_t k = i + 1;
      while (k < line.size()) {
        if (line[k] == q) {
          // A doubled quote belongs to the content, so the scan steps over both characters and
          // keeps looking for the closing one.
          if (k + 1 < line.size() && line[k + 1] == q) {
            k += 2;
            continue;
          }
          break;
        }
        ++k;
      }
      // Without a closing quote, scan stays at the field's start and the field splits like plain
      // text: with "," as delimiter, "a,b after an opening quote gives two fields.
      if (k < line.size()) {
        quoted = true;
        scan = k + 1;
      }
    }
    while (scan < line.size() && !is_delimiter(line[scan], delimiters)) ++scan;
    // Text between the closing quote and the next delimiter stays in raw. Two delimiters in a row
    // give an empty field, so a,,b has three.
    fields.push_back({line.substr(start, scan - start), quoted});
    if (scan >= line.size()) break;
    // Blanks after the delimiter are skipped below, so with a blank as the delimiter a run of
    // several blanks separates just once.
    i = scan + 1;
    if (i >= line.size()) break;  // a delimiter at the end adds no field
    while (i < line.size() && line[i] == ' ') ++i;
  }
  return fields;
}

// Both passes take their lines from here, which keeps row numbers equal between them. The views
// point into text, and empty lines in the middle are kept as rows.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t p = 0;
  while (p < text.size()) {
    const auto e = text.find('\n', p);
    // A last line without a line feed still counts as a line.
    if (e == std::string_view::npos) {
      lines.push_back(text.substr(p));
      break;
    }
    lines.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  // A last line that is only a line end is not a row.
  if (!lines.empty() && (lines.back().empty() || lines.back().front() == '\r')) lines.pop_back();
  return lines;
}

// Whether the first line holds data: a number sign or digit at a field start.
bool first_line_is_data(std::string_view line, std::string_view set) {
  bool at_start = true;
  for (const char c : line) {
    // One such field is enough: with comma as delimiter, Yield,2019 is taken as data because its
    // second field starts with a digit. The missing mark "*" counts as data too.
    if (at_start && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*')) return true;
    if (c == ',' || c == ';' || c == '|') {
      if (!set.empty()) at_start = is_delimiter(c, set);
    } else if (c == '\t') {
      at_start = set.empty();
    } else if (c == ' ' || c == '.') {
    } else {
      // Blanks and "." leave at_start as it was, so .5 still counts as a number, while another
      // character such as a letter ends the start and the digit in x1 is ignored.
      at_start = false;
    }
  }
  return false;
}

// Marks a column that no field or name suffix has settled yet; type_field changes a type only
// while it has this value.
constexpr int32_t kUndecided = 99;

// columns is the field count of the widest line, and a negative entry in types marks a column to
// be made a factor from that base type.
struct TextSize {
  int64_t rows = 0, columns = 0;
  std::vector<int32_t> types;
};

std::string trimmed_right(std::string_view s) {
  std::string t(s);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.pop_back();
  return t;
}

// Only evidence for text settles a column here. Numbers, empty cells and missing marks leave it
// undecided, and q7s_get_text_size turns what is still undecided at the end into a variate.
void type_field(int32_t& type, const Field& f) {
  if (type != kUndecided) return;
  const std::string t = trimmed_right(f.raw.substr(0, 200));
  if (t.empty()) return;
  if (q7s_state.xls_mv != "*" && iequals(t, q7s_state.xls_mv)) return;
  if (f.quoted) {
    type = column_type::kText;
    return;
  }
  double v = 0;
  std::size_t used = 0;
  bool out_of_range = false;
  // A number out of range is still a number (its cell is missing).
  if (!read_decimal(t, v, used, &out_of_range) && !out_of_range) {
    // "*" alone marks a missing cell; a number followed by "*" is no text.
    if (t == "*") return;
    type = column_type::kText;
    return;
  }
  // What follows the number decides: 12* stays numeric, 12abc is text, and 0x1F is text because
  // read_decimal stops before the "x".
  const std::string_view rest = std::string_view(t).substr(used);
  if (!rest.empty() && rest != "*") type = column_type::kText;
}

TextSize q7s_get_text_size(std::string_view text, TextOptions& options) {
  TextSize size;
  const std::vector<std::string_view> lines = lines_of(text);
  std::size_t first = 0;
  if (options.delimiters.empty())
    while (first < lines.size() && !lines[first].empty() && lines[first].front() == '"') ++first;
  // The empty size returned here makes q7s_new_from_text give up with null.
  if (first >= lines.size()) return size;
  bool names = options.names_mode == 1;
  if (options.names_mode == 0) names = !first_line_is_data(lines[first], options.delimiters);
  // Stored back so that the filling pass skips the names line exactly when this pass did.
  options.names_mode = names ? 1 : 2;
  std::vector<bool> factor;
  for (std::size_t l = first; l < lines.size(); ++l) {
    const std::vector<Field> fields = split_line(lines[l], options.delimiters);
    // Lines may differ in length; a longer one adds undecided columns and leaves the types found
    // so far alone.
    if (static_cast<int64_t>(fields.size()) > size.columns) {
      size.columns = static_cast<int64_t>(fields.size());
      size.types.resize(fields.size(), kUndecided);
      factor.resize(fields.size(), false);
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (names && l == first) {
        const std::string n = trimmed_right(fields[k].raw);
        if (n.empty()) continue;
        // A "!" leaves the type open, so the data still choose between a numeric and a text base,
        // whereas "$" and "#" settle it before any data are seen.
        if (n.back() == '!') factor[k] = true;
        else if (n.back() == '$') size.types[k] = column_type::kText;
        else if (n.back() == '#') size.types[k] = column_type::kVariate;
        continue;
      }
      type_field(size.types[k], fields[k]);
    }
  }
  // With 11 lines left after the skipped ones and the first holding names, this gives 10 rows.
  size.rows = static_cast<int64_t>(lines.size() - first) - (names ? 1 : 0);
  for (std::size_t k = 0; k < size.types.size(); ++k) {
    // This has to come before the sign change, or an all-numeric factor column would end up as -99
    // instead of a negated variate type.
    if (size.types[k] == kUndecided) size.types[k] = column_type::kVariate;
    if (factor[k]) size.types[k] = -size.types[k];
  }
  return size;
}

bool blank_sheet(const TextSize& size) {
  Sheet* previous = q7s_state.lastsheet;
  Sheet* sheet = create_sheet();
  sheet->kind = sheet_kind::kVector;
  sheet->missing = q7s_missing;
  if (!create_row_attr(sheet, size.rows)) {
    // Puts the earlier sheet back as the last one, so a failed build does not leave lastsheet on
    // the new sheet.
    q7s_state.lastsheet = previous;
    return false;
  }
  // Columns beyond the limit are not created, and the filling pass drops their fields because it
  // stops at the sheet's column count.
  const int64_t n = std::min(size.columns, q7s_state.max_columns);
  for (int64_t k = 0; k < n; ++k) {
    const int32_t t = size.types[static_cast<std::size_t>(k)];
    // Factor columns start out as their base type and are converted by q7s_new_from_text once
    // their cells are filled.
    const bool variate = t == column_type::kVariate || t == -column_type::kVariate;
    Column* c = create_column_with_memory(sheet, variate ? column_type::kVariate : column_type::kText,
                                          q7s_def_column_name(0), size.rows);
    // The sheet is kept with the columns made so far, and the result is still true.
    if (c == nullptr) break;
    c->format = variate ? number_format::kGeneral : number_format::kShortest;
    c->decimals = variate ? -1 : 0;
    c->width = 6;
  }
  return true;
}

// The cell text of a field: quotes removed (a doubled quote inside stands
// for one), blanks trimmed as the option says.
std::string field_text(const Field& f, bool strip_blanks) {
  std::string t;
  std::string_view raw = f.raw;
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  // Also covers a leading quote that split_line did not treat as quoting, as happens without a
  // delimiter set. Text after the closing quote is dropped.
  if (f.quoted || (!raw.empty() && (raw.front() == '"' || raw.front() == '\''))) {
    const char q = raw.front();
    std::size_t k = 1;
    for (; k < raw.size(); ++k) {
      if (raw[k] == q) {
        if (k + 1 < raw.size() && raw[k + 1] == q) {
          t += q;
          ++k;
          continue;
        }
        break;
      }
      t += raw[k];
    }
  } else {
    t = std::string(raw);
  }
  while (!t.empty() && t.back() == '\r') t.pop_back();
  // At least one character is kept, so a quoted cell of blanks becomes a single blank and not an
  // empty text.
  if (strip_blanks)
    while (t.size() > 1 && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return t;
}

// Returns false only for a null column or a row outside it (row is 0-based). A text that is no
// number still returns true and stores the missing value.
bool validate_cell(Column* c, int64_t row, const std::string& text) {
  if (c == nullptr || row < 0 || row >= c->ncells()) return false;
  const auto r = static_cast<std::size_t>(row);
  if (is_text_type(c->type)) {
    std::string t = text;
    if (t.size() > 90) {
      if (std::FILE* w = q7s_open_warnings())
        std::fprintf(w, "Column %s Row %4li: text cut to 90 characters: %s\n", c->name.c_str(),
                     static_cast<long>(row + 1), t.c_str());
      t = utf8_head(t, 90);
    }
    // For a text column nlevels holds the length in bytes of its longest cell, so it has to grow
    // with each store.
    c->nlevels = std::max<int64_t>(c->nlevels, static_cast<int64_t>(t.size()));
    c->texts[r] = std::move(t);
    return true;
  }
  double v = c->sheet->missing;
  std::size_t used = 0;
  // A leading number is enough: in a column typed by a "#" name, 3 kg stores 3. Numbers out of
  // range make read_decimal fail and become missing.
  if (!text.empty() && text.front() != '*' && read_decimal(text, v, used)) {
    if (v > kLargest) v = kLargest;
  } else {
    v = c->sheet->missing;
  }
  c->numbers[r] = v;
  return true;
}

// Needs the same text and the options already resolved by q7s_get_text_size; otherwise the names
// line and the skipped leading lines would not match the sheet's rows.
void q7s_set_text_into_sheet(Sheet* sheet, const TextOptions& options, std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  std::size_t l = 0;
  if (options.delimiters.empty())
    while (l < lines.size() && !lines[l].empty() && lines[l].front() == '"') ++l;
  const bool strip = sheet->options.strip_label_blanks;
  if (options.names_mode == 1 && l < lines.size()) {
    const std::vector<Field> fields = split_line(lines[l++], options.delimiters);
    for (std::size_t k = 0; k < fields.size() && static_cast<int64_t>(k) < sheet->ncolumns(); ++k) {
      std::string name = field_text(fields[k], true);
      // An empty name leaves the column with the default name it was created with.
      if (name.empty()) continue;
      make_valid_quorbel_name(name);
      sheet->get_column(static_cast<int64_t>(k) + 1)->name = name;
    }
  }
  for (int64_t row = 0; row < sheet->nrows() && l < lines.size(); ++row, ++l) {
    const std::vector<Field> fields = split_line(lines[l], options.delimiters);
    for (std::size_t k = 0; k < fields.size() && static_cast<int64_t>(k) < sheet->ncolumns(); ++k) {
      const std::string t = field_text(fields[k], strip);
      // An unquoted missing mark leaves the cell as it was created, while a quoted "*" goes on to
      // validate_cell and is kept as text in a text column.
      if (!fields[k].quoted && (t == "*" || (q7s_state.xls_mv != "*" && t == q7s_state.xls_mv))) continue;
      validate_cell(sheet->get_column(static_cast<int64_t>(k) + 1), row, t);
    }
  }
}

}  // namespace

bool read_decimal(std::string_view text, double& value, std::size_t& used, bool* out_of_range) {
  // Cleared first, so a true flag after the call comes from this text alone.
  if (out_of_range != nullptr) *out_of_range = false;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  // Only decimal forms: a digit, or a "." and a digit, must come first.
  const bool digit = j < text.size() && text[j] >= '0' && text[j] <= '9';
  const bool dot = j + 1 < text.size() && text[j] == '.' && text[j + 1] >= '0' && text[j + 1] <= '9';
  // This test also keeps strtod from accepting words such as inf and nan.
  if (!digit && !dot) return false;
  // strtod would read 0x1F as 31. Here the value is 0 and used stops before the "x", so the caller
  // sees the remaining characters.
  if (digit && text[j] == '0' && j + 1 < text.size() && (text[j + 1] == 'x' || text[j + 1] == 'X')) {
    value = 0;
    used = j + 1;
    return true;
  }
  // strtod needs a terminated string, which a view does not guarantee. The copy starts at the
  // view's start, so used includes leading blanks.
  const std::string s(text.substr(0, std::min<std::size_t>(text.size(), 400)));
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return false;
  // ERANGE is also set for tiny results, so the size is tested too: 1e999 is refused, while 1e-400
  // is accepted as a value at or near zero.
  if ((errno == ERANGE && std::fabs(v) == HUGE_VAL) || !std::isfinite(v)) {
    used = static_cast<std::size_t>(end - s.c_str());
    if (out_of_range != nullptr) *out_of_range = true;
    return false;
  }
  value = v;
  used = static_cast<std::size_t>(end - s.c_str());
  return true;
}

Sheet* q7s_new_from_text(const std::string& text, bool tab_delimited, bool blank_delimited) {
  TextOptions options;
  // The "no names" setting wins when both are on; with neither, the first line decides.
  options.names_mode = q7s_state.no_column_names ? 2 : q7s_state.use_column_names ? 1 : 0;
  // The caller's choice comes first, then a TAB found anywhere, then comma and semicolon together.
  // With a TAB present, 1,5 stays one field.
  if (tab_delimited) options.delimiters = "\t";
  else if (blank_delimited) options.delimiters = " ";
  else if (text.find('\t') != std::string::npos) options.delimiters = "\t";
  else if (text.find(',') != std::string::npos || text.find(';') != std::string::npos) options.delimiters = ",;";
  const TextSize size = q7s_get_text_size(text, options);
  if (size.rows <= 0 || size.columns <= 0) return nullptr;
  if (!blank_sheet(size)) return nullptr;
  Sheet* sheet = q7s_state.lastsheet;
  q7s_set_text_into_sheet(sheet, options, text);
  // Conversion waits until the cells are filled, because the levels are built from their contents.
  for (int64_t k = 1; k <= sheet->ncolumns(); ++k) {
    if (size.types[static_cast<std::size_t>(k - 1)] >= 0) continue;
    Column* c = sheet->get_column(k);
    if (c->type == column_type::kVariate) convert_variate_to_factor(c, true);
    else convert_text_to_factor(c, sheet->options.case_blind_labels, sheet->options.strip_label_blanks);
    if (c->name.empty()) c->name = q7s_def_column_name(0);
  }
  // Runs last, since the header, the default names and the name clean-up may each have produced
  // duplicates.
  q7s_make_unique_column_names(sheet);
  return sheet;
}

bool read_csv_into_sheet(const std::string& path) {
  // Binary mode keeps the bytes as they are; carriage returns are removed later, line by line.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  return read_csv_from_bytes(content.str(), path);
}

bool read_csv_from_bytes(const std::string& content, const std::string& path) {
  std::istringstream in(content);
  const bool named = iends_with(path, ".csv") || iends_with(path, ".tab");
  // Line range from the cell-range text: digits before and after the ":".
  int64_t first = 0, last = -1;
  {
    bool after = false, any_last = false;
    int64_t a = 0, b = 0;
    for (const char c : q7s_state.cell_range) {
      if (c == ':') after = true;
      else if (c >= '0' && c <= '9') {
        int64_t& n = after ? b : a;
        // The cap keeps a long run of digits from overflowing.
        n = std::min<int64_t>(n * 10 + (c - '0'), 1'000'000'000);
        if (after) any_last = true;
      }
    }
    first = a;
    if (any_last) last = b;
  }
  if (last >= 0 && first > last) {
    myperror("Error: First line > Last line in cell range");
    return false;
  }
  const std::string& end_text = q7s_state.end_cell;
  std::string text, line;
  bool end_found = false, leading = !named;
  for (int64_t number = 1; std::getline(in, line); ++number) {
    // Numbers count the file's own lines from 1, including those dropped below.
    if (number < first) continue;
    if (last >= 0 && number > last) break;
    // Compares only the start of the line; the matching line itself is left out.
    if (!end_text.empty() && line.compare(0, end_text.size(), end_text) == 0) {
      myperror("Ending cell contents '" + end_text + "' found at line " + std::to_string(number) + "\n");
      end_found = true;
      break;
    }
    for (int k = 0; k < 2 && !line.empty() && (line.back() == '\r' || line.back() == '\n'); ++k) line.pop_back();
    if (leading) {
      // For names without a .csv or .tab ending, lines that both begin and end with a quote are
      // skipped until the first other line, after which such lines are kept.
      if (line.size() >= 2 && line.front() == '"' && line.back() == '"') continue;
      leading = false;
    }
    // Empty lines are dropped only before the first kept line; later ones stay and take up a row.
    if (line.empty() && text.empty()) continue;
    text += line;
    text += '\n';
  }
  if (!q7s_state.start_cell.empty()) {
    const auto at = text.find(q7s_state.start_cell);
    if (at != std::string::npos) {
      myperror("Starting cell contents '" + q7s_state.start_cell + "' found\n");
      // The match may lie inside a line, in which case the first kept line begins at the match.
      text.erase(0, at);
    } else {
      myperror("Warning: Starting cell contents '" + q7s_state.start_cell + "' NOT found\n");
    }
  }
  if (!end_text.empty() && !end_found) myperror("Warning: Ending line start text '" + end_text + "' NOT found\n");
  bool tab = false, blank = false;
  // A semicolon does not prevent the choice of blanks. When neither flag is set, q7s_new_from_text
  // picks the delimiter from the text.
  if (!named && text.find('\t') == std::string::npos && text.find(',') == std::string::npos) blank = true;
  else if (iends_with(path, ".tab") && text.find('\t') != std::string::npos) tab = true;
  myperror("Treating " + path +
           (blank ? " as a space delimited text file\n"
            : tab ? " as a Tab delimited text file\n"
                  : " as a comma delimited text file\n"));
  if (text.empty()) return false;
  // Converted to UTF-8 before splitting, so both passes, the names and the cell texts work on the
  // same encoding.
  return q7s_new_from_text(as_utf8(text), tab, blank) != nullptr;
}

}  // namespace ostrel::q7s
