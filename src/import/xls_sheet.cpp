// The cell store and the sheet built from it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "import/convert.h"
#include "import/levels.h"
#include "import/repair.h"
#include "import/xls_store.h"

namespace ostrel::q7s {

// Keeps worksheet cells in a sparse list and turns that list into a data sheet. Cells may arrive
// in any order, the used area widens with each one stored, and finish() must sort them before at()
// can look one up. SheetBuilder then works on shared block limits in steps: it narrows the used
// area to the request, moves it to the start and end texts, picks the names, description and data
// rows, and last makes the columns one by one. Rows and columns are 0-based until they are shown
// in messages or the source text.
void CellStore::note(uint32_t row, uint32_t column) {
  min_row = std::min(min_row, row);
  max_row = std::max(max_row, row);
  min_column = std::min(min_column, column);
  max_column = std::max(max_column, column);
}

// A cell outside the allowed block is refused before the list or the used area changes. Others go
// to the end of the list, unsorted and with no look for an earlier value, so at() must wait for
// finish().
bool CellStore::put_number(uint32_t row, uint32_t column, double value) {
  if (!inside(row, column)) return false;
  cells_.push_back({row, column, 1, value, 0});
  note(row, column);
  return true;
}

// The text goes into `texts` first and the cell keeps only its index, so `texts` must not be
// reordered or shortened while cells refer to it. A text whose cell is replaced later stays in the
// list unused.
bool CellStore::put_text(uint32_t row, uint32_t column, std::string text) {
  if (!inside(row, column)) return false;
  texts.push_back(std::move(text));
  cells_.push_back({row, column, 2, 0, static_cast<uint32_t>(texts.size() - 1)});
  note(row, column);
  return true;
}

// The sort is stable, so records of one cell stay in the order they were stored and the loop lets
// the later one overwrite the earlier. With 5 and then 7 stored for the same cell, one cell
// holding 7 remains. The used area needs no update, since a replacement has the same place.
void CellStore::finish() {
  // A later record for the same cell wins, as it would overwrite the cell.
  std::stable_sort(cells_.begin(), cells_.end(), [](const StoreCell& a, const StoreCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  std::vector<StoreCell> kept;
  kept.reserve(cells_.size());
  for (const StoreCell& c : cells_) {
    if (!kept.empty() && kept.back().row == c.row && kept.back().column == c.column) kept.back() = c;
    else kept.push_back(c);
  }
  cells_ = std::move(kept);
}

// Binary search by row, then column, the order finish() sorts in; on an unsorted list the result
// would be meaningless. Null means that the cell was not stored. The pointer leads into the cell
// list and does not outlive a further put or finish.
const StoreCell* CellStore::at(uint32_t row, uint32_t column) const {
  const auto it = std::lower_bound(cells_.begin(), cells_.end(), std::pair{row, column},
                                   [](const StoreCell& c, const std::pair<uint32_t, uint32_t>& k) {
                                     return c.row != k.first ? c.row < k.first : c.column < k.second;
                                   });
  if (it == cells_.end() || it->row != row || it->column != column) return nullptr;
  return &*it;
}

namespace {

// Upper bound that fill() puts on numbers going into a numeric column.
constexpr double kLargest = 9.99999e307;
// The last row a worksheet holds (0-based).
constexpr int64_t kLastSheetRow = 65535;

// Letters of a 0-based column. Column 1 gives "B"; column 27 gives 27 / 26 - 1 = 0 for "A" and 27
// % 26 = 1 for "B", so "AB"; column 255 gives "IV". The cap of 26 keeps the first letter within A
// to Z.
std::string column_letters(uint32_t c) {
  std::string s;
  if (c < 26) {
    s += static_cast<char>('A' + c);
  } else {
    s += static_cast<char>('A' + std::min<uint32_t>(c / 26, 26) - 1);
    s += static_cast<char>('A' + c % 26);
  }
  return s;
}

// Text of a number that lands in a text column. With fixed decimals, 2.5 is formatted as
// "2.500000000000" and trimmed to "2.5", and 3 becomes "3"; otherwise twelve significant digits
// are used, which may bring an exponent.
std::string number_text(double v) {
  char buffer[64];
  if (q7s_state.fixed_decimals) {
    // Sized from the formatted length: the largest doubles have over 300 digits.
    const int n = std::snprintf(nullptr, 0, "%.12f", v);
    if (n <= 0) return std::string();
    // One byte more than the length, for the terminating null that snprintf writes; the resize
    // below takes it off again.
    std::string t(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(t.data(), t.size(), "%.12f", v);
    t.resize(static_cast<std::size_t>(n));
    // Zeros are dropped only behind a decimal point, so a text without one, such as that of an
    // infinity, stays whole.
    if (t.find('.') != std::string::npos) {
      while (!t.empty() && t.back() == '0') t.pop_back();
      if (!t.empty() && t.back() == '.') t.pop_back();
    }
    return t;
  }
  std::snprintf(buffer, sizeof buffer, "%.12g", v);
  return buffer;
}

// Asks for a stored cell of either kind between columns f and h, both included. A text cell counts
// even when its text is blank.
bool row_has_cell(const CellStore& s, uint32_t row, uint32_t f, uint32_t h) {
  for (uint32_t c = f; c <= h; ++c)
    if (s.at(row, c) != nullptr) return true;
  return false;
}

// One number is enough to disqualify a row as the names row when choose_rows() has to judge by
// content.
bool row_has_number(const CellStore& s, uint32_t row, uint32_t f, uint32_t h) {
  for (uint32_t c = f; c <= h; ++c)
    if (const StoreCell* x = s.at(row, c); x != nullptr && x->kind == 1) return true;
  return false;
}

// The cast matters: where char is signed, the bytes of a multi-byte UTF-8 character are negative
// and would pass the test for control characters, which would blank them.
std::string blanked_controls(std::string t) {
  for (char& ch : t)
    if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = ' ';
  return t;
}

// The order list and the description that a names-cell comment gives.
struct CommentParts {
  bool factor = false;
  std::string order;
  std::optional<std::string> description;
};

// Splits a comment such as "!(10,20)" followed by a line "Plot yield" into the order "!(10,20)"
// and the description "Plot yield". A comment without "!" is all description. Only a "!" as the
// very first character marks a factor; one further on still starts an order list, and the text
// before it is dropped.
CommentParts comment_parts(const std::string& text) {
  CommentParts p;
  p.factor = !text.empty() && text[0] == '!';
  const auto bang = text.find('!');
  if (bang == std::string::npos) {
    p.description = utf8_head(blanked_controls(text), 40);
    return p;
  }
  std::string order = text.substr(bang);
  // The list opens right after "!" or after "!T", in either case of the letter.
  const std::size_t after = (order.size() > 1 && (order[1] == 'T' || order[1] == 't')) ? 2 : 1;
  if (after < order.size() && order[after] == '(') {
    const auto close = order.find(')');
    // The search for the line end starts at the closing parenthesis, so line breaks inside the
    // list do not end it. With no line break after the list, the description stays unset rather
    // than empty.
    const auto line_end = close == std::string::npos ? std::string::npos : order.find_first_of("\r\n", close);
    if (line_end != std::string::npos) {
      std::string rest = order.substr(line_end);
      while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.erase(0, 1);
      p.description = utf8_head(blanked_controls(rest), 40);
      order.resize(line_end);
    }
  }
  // Blanking comes after the split, because the split needs the line breaks that this step turns
  // into blanks.
  p.order = blanked_controls(order);
  return p;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One corner: up to two column letters, then the 1-based row number.
void parse_corner(std::string_view t, int64_t& column, int64_t& row) {
  // Both results are changed only by the parts that are present, so the caller's defaults survive
  // for a missing column or row.
  std::size_t i = 0;
  int letters = 0;
  int64_t c = 0;
  for (; i < t.size() && letters < 2 && is_alpha(t[i]); ++i, ++letters) {
    const int64_t v = (t[i] & ~0x20) - 'A';
    // Clearing bit 0x20 above makes the letter a capital. For "AB" the first letter gives 0 and
    // the second (0 + 1) * 26 + 1 = 27, the inverse of column_letters().
    c = letters == 0 ? v : (c + 1) * 26 + v;
  }
  if (letters > 0) column = c;
  // A corner of letters alone, as in "C:E", ends here and keeps the default row.
  if (i >= t.size() || !is_digit(t[i])) return;
  int64_t r = 0;
  // The cap is applied at each digit, so a long run of digits cannot overflow.
  for (; i < t.size() && is_digit(t[i]); ++i) r = std::min<int64_t>(r * 10 + (t[i] - '0'), 10'000'000);
  // Rows are written from 1 and kept from 0; a written row 0 leaves the default in place.
  if (r >= 1) row = r - 1;
  // This also brings the default last column of 65535 down to 255 when the corner gives a row and
  // no letters.
  column = std::min<int64_t>(column, 255);
}

}  // namespace

// Splits at the first ":", else at the first "." or "..", else at the first blank. "b3..d20" gives
// columns 1 to 3 and rows 2 to 19; "C:E" gives columns 2 to 4 and leaves all rows.
CellBlock parse_cell_range(std::string_view range) {
  CellBlock b;
  range = range.substr(0, 80);
  std::size_t sep = range.find(':');
  if (sep == std::string_view::npos) {
    sep = range.find('.');
    // With two dots the split moves to the second one. The first dot then ends the left part,
    // where the corner's digit loop stops at it.
    if (sep != std::string_view::npos && sep + 1 < range.size() && range[sep + 1] == '.') ++sep;
  }
  if (sep == std::string_view::npos) sep = range.find(' ');
  parse_corner(range.substr(0, sep), b.first_column, b.first_row);
  // A lone corner sets only the start, and the block stays open to its default end.
  if (sep == std::string_view::npos) return b;
  std::size_t second = sep + 1;
  while (second < range.size() && !is_alpha(range[second]) && !is_digit(range[second])) ++second;
  if (second < range.size()) parse_corner(range.substr(second), b.last_column, b.last_row);
  return b;
}

namespace {

// Builds one sheet from one store and is used for a single call of build(). It holds references to
// the store and both names, so these must outlive it.
class SheetBuilder {
 public:
  SheetBuilder(CellStore& s, const std::string& file, const std::string& sheet_name)
      : s_(s), file_(file), sheet_name_(sheet_name) {}

  bool build() {
    // Each lookup from here on goes through at(), which needs the sorted list.
    s_.finish();
    // An empty store still has min_row at UINT32_MAX, so it must leave before the limits are
    // copied.
    if (s_.empty()) return false;
    e_ = s_.min_row;
    g_ = s_.max_row;
    f_ = s_.min_column;
    h_ = s_.max_column;
    if (q7s_state.logbook) {
      logbook_area();
    } else {
      const CellBlock& b = s_.requested;
      // The comparison runs in 64 bits, because the requested block is signed and may lie far
      // outside the used area. When the two do not overlap, first passes last and the test below
      // ends the build.
      e_ = static_cast<uint32_t>(std::max<int64_t>(e_, b.first_row));
      f_ = static_cast<uint32_t>(std::max<int64_t>(f_, b.first_column));
      g_ = static_cast<uint32_t>(std::min<int64_t>(g_, b.last_row));
      h_ = static_cast<uint32_t>(std::min<int64_t>(h_, b.last_column));
      if (g_ < e_ || h_ < f_) return false;
    }
    find_start_and_end();
    // Needed again: an ending text in the first row leaves no rows, and a logbook range can reach
    // past the last used row.
    if (g_ < e_ || h_ < f_) return false;
    choose_rows();
    // Tested before create_sheet(), so that a block with headings alone does not leave a sheet
    // behind.
    if (data_rows_.empty()) return false;
    Sheet* sheet = create_sheet();
    sheet->kind = sheet_kind::kVector;
    sheet->missing = q7s_missing;
    if (!create_row_attr(sheet, static_cast<int64_t>(data_rows_.size()))) return false;
    int64_t made = 0;
    for (uint32_t c = f_; c <= h_; ++c) {
      // `made` counts the columns really created; an empty column that is skipped does not use up
      // a place in the sheet or in the list of given types.
      if (make_column(sheet, c, made)) ++made;
      if (made >= q7s_state.max_columns) {
        myperror("Warning Columns above " + std::to_string(q7s_state.max_columns) + " NOT transfered!\n");
        break;
      }
    }
    if (q7s_state.logbook) logbook_finish(sheet);
    // Rows are shown from 1 here. Columns 1 to 3 with data rows 2 to 19 give "B3:D20"; a names row
    // above the data is not part of the shown range.
    q7s_state.source = "Data read from " + file_ + " [" + sheet_name_ + "]" + column_letters(f_) +
                       std::to_string(data_rows_.front() + 1) + ":" + column_letters(h_) + std::to_string(g_ + 1);
    std::fputs((q7s_state.source + "\n").c_str(), stdout);
    if (!labels_message_.empty()) std::fputs((labels_message_ + "\n").c_str(), stdout);
    return true;
  }

 private:
  void find_start_and_end() {
    const std::string& start = q7s_state.start_cell;
    if (!start.empty()) {
      bool found = false;
      for (uint32_t r = e_; r <= g_; ++r) {
        for (uint32_t c = f_; c <= h_; ++c) {
          const StoreCell* x = s_.at(r, c);
          // The whole cell text must equal the start text, letter case included; numbers are
          // passed over.
          if (x == nullptr || x->kind != 2 || s_.texts[x->text] != start) continue;
          e_ = r;
          f_ = c;
          found = true;
          start_found_ = true;
          std::fprintf(stderr, "Starting cell contents '%s' found at column %li, row %li\n", start.c_str(),
                       static_cast<long>(c) + 1, static_cast<long>(r) + 1);
          break;
        }
      }
      if (!found) myperror("Warning: Starting cell contents '" + start + "' not found\n");
    }
    const std::string& end = q7s_state.end_cell;
    if (!end.empty()) {
      for (uint32_t r = e_; r <= g_; ++r) {
        // The ending text is looked for only in the first column of the block, which the start
        // text may have moved. The row that holds it does not belong to the data.
        const StoreCell* x = s_.at(r, f_);
        if (x != nullptr && x->kind == 2 && s_.texts[x->text] == end) {
          std::fprintf(stderr, "Ending cell contents '%s' found at row %li\n", end.c_str(), static_cast<long>(r) + 1);
          end_found_ = true;
          // Row 0 has no row above it, and r - 1 would wrap to the largest unsigned value. First
          // row 1 and last row 0 mark the block as empty for build().
          if (r == 0) {
            g_ = 0;
            e_ = 1;
            return;
          }
          g_ = r - 1;
          return;
        }
      }
      myperror("Warning: Ending cell contents '" + end + "' not found\n");
    }
  }

  void choose_rows() {
    const bool drop = q7s_state.defaults.drop_empty_rows;
    // 0 judges the names row by content, 1 takes it as given, 2 means none. A block of one row is
    // taken as data, since a names row would leave nothing below it.
    int names_mode = 0;
    if (q7s_state.no_column_names || g_ == e_) names_mode = 2;
    else if (q7s_state.use_column_names) names_mode = 1;
    std::vector<uint32_t> rows;
    for (uint32_t r = e_; r <= g_; ++r) {
      // Empty rows before the first and after the last row with cells go,
      // unless a cell range keeps them.
      if (!row_has_cell(s_, r, f_, h_) && (drop || rows.empty())) continue;
      rows.push_back(r);
    }
    while (!rows.empty() && !row_has_cell(s_, rows.back(), f_, h_)) rows.pop_back();
    if (rows.empty()) return;
    // Taken before range_rows(), which may put rows without cells in front; the description row
    // counts from the first row with cells.
    const uint32_t base = rows.front();
    if (!drop && !q7s_state.cell_range.empty() && !q7s_state.logbook) range_rows(rows, names_mode);
    if (q7s_state.logbook) {
      // The names and description rows lie in the named range above.
      data_rows_ = rows;
      g_ = data_rows_.back();
      return;
    }
    if (q7s_state.read_description) {
      // Relative rows count from the first row of the block; the
      // description never takes the names row's place.
      const int64_t n = q7s_state.description_row;
      int64_t d = 0;
      // An absolute row 5 becomes 4. A relative row 3 with the block starting at 10 becomes 12,
      // and relative 0 or 1 both become 11, the row below the first. A row past the block's end
      // leaves the description unset.
      if (q7s_state.description_abs && n > 0) d = n - 1;
      else d = static_cast<int64_t>(base) + (n > 1 ? n - 1 : 1);
      if (d >= 0 && d <= static_cast<int64_t>(g_)) description_row_ = static_cast<uint32_t>(d);
    }
    // The names row: the one given by "/y=n", else the first row of the
    // block that is not the description row.
    std::optional<uint32_t> candidate;
    // A given names row may lie above the block, because its cells are read straight from the
    // store. One below the last row gives no names row at all.
    if (q7s_state.names_row > 0) {
      if (q7s_state.names_row - 1 <= static_cast<int64_t>(g_))
        candidate = static_cast<uint32_t>(q7s_state.names_row - 1);
    } else {
      for (const uint32_t r : rows)
        if (r != description_row_) {
          candidate = r;
          break;
        }
    }
    // This can be met only by a given names row, as the search above already passes over the
    // description row.
    if (candidate && candidate == description_row_) ++*candidate;
    if (candidate && names_mode != 2 && (names_mode == 1 || !row_has_number(s_, *candidate, f_, h_)))
      names_row_ = candidate;
    // Rows keep their ascending order here, and the position in this list becomes the row of the
    // new sheet.
    for (const uint32_t r : rows)
      if (r != names_row_ && r != description_row_) data_rows_.push_back(r);
    if (!data_rows_.empty()) g_ = data_rows_.back();
  }

  // A cell range with empty rows kept: the block runs to the range's last
  // row (or the row above the ending cell), and without a names row it
  // starts at the range's first row, so that the sheet's rows are the
  // range's rows; rows without cells give missing cells.
  void range_rows(std::vector<uint32_t>& rows, int names_mode) const {
    const CellBlock& b = s_.requested;
    // When the ending text was met, g_ already stops above it. Otherwise the cap matters: a typed
    // range may end near row 10,000,000, and without it a missing row would be added for each.
    const int64_t last = end_found_ ? g_ : std::min<int64_t>(b.last_row, kLastSheetRow);
    for (int64_t r = static_cast<int64_t>(rows.back()) + 1; r <= last; ++r) rows.push_back(static_cast<uint32_t>(r));
    // Leading rows are added only when no names row is looked for, since an empty row in front
    // would be taken as the candidate. For rows 2 to 19 with cells in 4 to 9, the result is 2 to
    // 19, 18 rows.
    if (names_mode != 2 || start_found_ || b.first_row >= rows.front()) return;
    std::vector<uint32_t> leading;
    for (int64_t r = b.first_row; r < rows.front(); ++r) leading.push_back(static_cast<uint32_t>(r));
    rows.insert(rows.begin(), leading.begin(), leading.end());
  }

  // The description of column c: a blank and the cell's number or text.
  std::string description_of(uint32_t c) const {
    const StoreCell* x = description_row_ ? s_.at(*description_row_, c) : nullptr;
    if (x == nullptr) return {};
    if (x->kind == 1) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.20g", x->number);
      return utf8_head(std::string(" ") + buffer, 40);
    }
    // The limit of 39 leaves room for the blank, so texts and numbers share a total of 40.
    return " " + utf8_head(s_.texts[x->text], 39);
  }

  // When true, the description row alone decides, and a description from a names-cell comment is
  // ignored even if the row's cell is empty.
  bool has_description() const { return q7s_state.read_description || q7s_state.logbook; }

  // Logbook layout: the named range holds the description row (its first
  // row) and the names row (its last); header words in the store's first
  // column may name the names, description and type rows instead.  The
  // trait words of trial logbooks serve where the variable words are not
  // used: "trait_name" or "trait" for the names, "trait_title" for the
  // descriptions.  The data begin below the range.
  void logbook_area() {
    const CellBlock& b = s_.requested;
    f_ = static_cast<uint32_t>(std::max<int64_t>(f_, b.first_column));
    e_ = static_cast<uint32_t>(std::max<int64_t>(e_, b.last_row + 1));
    description_row_ = static_cast<uint32_t>(b.first_row);
    names_row_ = static_cast<uint32_t>(b.last_row);
    // The flags let the variable words win in either order. With "trait_name" in row 3 and
    // "variable_name" in row 5, row 5 holds the names, and the same if they are swapped.
    bool names_named = false, description_named = false;  // by a header word
    // Bounded by the last used row, so an open range does not scan empty rows.
    for (int64_t r = b.first_row; r <= b.last_row && r <= static_cast<int64_t>(s_.max_row); ++r) {
      const StoreCell* x = s_.at(static_cast<uint32_t>(r), s_.min_column);
      if (x == nullptr || x->kind != 2) continue;
      const std::string& w = s_.texts[x->text];
      const auto row = static_cast<uint32_t>(r);
      if (iequals(w, "variable_name")) {
        names_row_ = row;
        names_named = true;
      } else if (iequals(w, "variable_title")) {
        description_row_ = row;
        description_named = true;
      } else if (iequals(w, "variable_type")) {
        type_row_ = row;
      } else if ((iequals(w, "trait_name") || iequals(w, "trait")) && !names_named) {
        names_row_ = row;
        names_named = true;
      } else if (iequals(w, "trait_title") && !description_named) {
        description_row_ = row;
        description_named = true;
      }
    }
  }

  // Logbook layout after the columns: the range's columns are factors, the
  // first of them the units column when every row has its own level; the
  // key and value pairs above the range describe the sheet.
  void logbook_finish(Sheet* sheet) {
    const CellBlock& b = s_.requested;
    // The range may be wider than the columns that were made, because empty ones can be skipped.
    const int64_t m = std::min<int64_t>(b.last_column - b.first_column + 1, sheet->ncolumns());
    for (int64_t p = 1; p <= m; ++p) {
      Column* c = sheet->get_column(p);
      if (c->type == column_type::kVariate) convert_variate_to_factor(c, true);
      else if (c->type == column_type::kText)
        convert_text_to_factor(c, sheet->options.case_blind_labels, sheet->options.strip_label_blanks);
    }
    if (m >= 1) {
      Column* first = sheet->get_column(1);
      // As many levels as cells means that no level repeats. This can be tested only after the
      // loop above has turned the column into a factor.
      if (first->type == column_type::kFactor && first->nlevels == first->ncells())
        convert_column(first, column_type::kFactor,
                       first->labels.empty() ? column_type::kUnitsVariate : column_type::kUnitsText,
                       sheet->options.case_blind_labels, sheet->options.strip_label_blanks);
    }
    // The key stands in the first used column and its value in the next, giving lines such as
    // "site: North". Rows whose key is not text are skipped, and a key without a value still gives
    // "site:".
    for (int64_t r = s_.min_row; r < b.first_row; ++r) {
      const StoreCell* key = s_.at(static_cast<uint32_t>(r), s_.min_column);
      if (key == nullptr || key->kind != 2) continue;
      const StoreCell* value = s_.at(static_cast<uint32_t>(r), s_.min_column + 1);
      std::string line = s_.texts[key->text] + ":";
      if (value != nullptr && value->kind == 1) line += " " + number_text_g(value->number);
      else if (value != nullptr) line += " " + s_.texts[value->text];
      sheet->description.push_back(utf8_head(line, 367));
    }
  }

  // Gives the first comment with text on the column's names cell, or null. A comment still at its
  // default row of -1 cannot match.
  const std::string* names_cell_comment(uint32_t c) const {
    if (!names_row_) return nullptr;
    for (const CellComment& m : s_.comments)
      if (m.row == *names_row_ && m.column == c && !m.text.empty()) return &m.text;
    return nullptr;
  }

  // Makes one column from the data rows and returns false when it made none. Type, name and marks
  // are settled first, then the column is created as text or numeric and filled, and only then
  // turned into a factor, because the levels come from the filled cells.
  bool make_column(Sheet* sheet, uint32_t c, int64_t made) {
    // Survey of the data cells.
    int64_t n = 0, t = 0;
    bool text = false;
    for (const uint32_t r : data_rows_) {
      const StoreCell* x = s_.at(r, c);
      if (x == nullptr) continue;
      ++n;
      if (x->kind == 2) {
        ++t;
        // Texts that only mark a missing value do not make a column text, so numbers mixed with
        // such marks stay numeric.
        if (!q7s_is_missing_text(s_.texts[x->text])) text = true;
      }
    }
    if (n == 0 && !q7s_state.keep_empty_columns) return false;
    std::string name;
    if (names_row_) {
      const StoreCell* x = s_.at(*names_row_, c);
      if (x == nullptr) name = q7s_def_column_name(0);
      else if (x->kind == 1) name = sheet->options.bad_name_prefix + number_text_g(x->number);
      else name = utf8_head(s_.texts[x->text], 40);
    } else {
      name = q7s_def_column_name(0);
    }
    bool factor = false;
    std::string order, description;
    if (const std::string* comment = names_cell_comment(c)) {
      const CommentParts p = comment_parts(*comment);
      factor = p.factor;
      order = p.order;
      if (p.description && !has_description()) description = *p.description;
    }
    if (has_description()) description = description_of(c);
    if (type_row_) {
      const StoreCell* x = s_.at(*type_row_, c);
      if (x != nullptr && x->kind == 2 &&
          (iequals(s_.texts[x->text], "factor") || iequals(s_.texts[x->text], "treatment")))
        factor = true;
    }
    // Format decoration ":D", ":E" or ":digit".
    int32_t format = 0;
    int64_t decimals = -1;
    // "Yield:2" becomes "Yield" with two fixed decimals, and "Start:D" becomes "Start" as a date.
    // Any other character after the first colon leaves the name as it is.
    if (const auto colon = name.find(':'); colon != std::string::npos && colon + 1 < name.size()) {
      const char d = name[colon + 1];
      if (d == 'D' || d == 'd') format = number_format::kDate;
      else if (d == 'E' || d == 'e') format = number_format::kExponent;
      else if (d >= '0' && d <= '9') format = number_format::kFixed, decimals = d - '0';
      if (format != 0) name.erase(colon, 2);
    }
    // Types are matched by the place of the new column, not by the worksheet column, so skipped
    // columns shift nothing in the list. A 0 leaves the choice to the cells and marks.
    const std::vector<int32_t>& listed = q7s_state.column_types;
    const auto k = static_cast<std::size_t>(made);
    if (k < listed.size() && listed[k] != 0) {
      // The side file's type holds; the name's marks are left as they are.
      factor = listed[k] == column_type::kFactor;
      text = factor ? t > 0 : listed[k] == column_type::kText;
    } else {
      if (name.find('!') != std::string::npos) factor = true;
      // "#" forces numbers and "$" forces text, with "#" first when both are there. Either drops
      // the level order from the comment; "!" can stand beside them.
      if (name.find('#') != std::string::npos) {
        text = false;
        order.clear();
      } else if (name.find('$') != std::string::npos) {
        text = true;
        order.clear();
      }
      q7s_undecorate_name(name);
    }
    make_valid_quorbel_name(name);
    name = utf8_head(name, 40);
    const int32_t type = text ? column_type::kText : column_type::kVariate;
    Column* col = create_column_with_memory(sheet, type, name, static_cast<int64_t>(data_rows_.size()));
    if (col == nullptr) return false;
    if (!description.empty()) col->extra = description;
    col->decimals = -1;
    col->format = text ? number_format::kShortest : number_format::kGeneral;
    // Reached without cells only when empty columns are kept.
    if (n == 0) {
      col->empty = true;
    } else {
      fill(col, c, made, factor, format == number_format::kDate);
    }
    if (format != 0 && !text) {
      col->format = format;
      col->decimals = decimals;
      if (format == number_format::kDate) col->date_format = 2;
    }
    if (factor) {
      if (text) convert_text_to_factor(col, sheet->options.case_blind_labels, sheet->options.strip_label_blanks);
      else convert_variate_to_factor(col, true);
      // The order can be applied only once the conversion has made the levels.
      if (!order.empty()) q7s_reorder_levels_from_list(col, order);
    }
    q7s_set_default_column_width(col);
    return true;
  }

  // Unlike number_text(), this ignores the fixed-decimals setting, so names and description lines
  // look the same under either.
  static std::string number_text_g(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.12g", v);
    return buffer;
  }

  // Position i is the row in the new sheet and r the row in the store. Cells that are absent or
  // hold a missing mark are skipped and keep the value the column was created with. The 1904 shift
  // of 1462 days reaches only columns marked as dates, since other numbers cannot be told to be
  // days.
  void fill(Column* col, uint32_t c, int64_t made, bool factor, bool date) {
    const double missing = col->sheet->missing;
    for (std::size_t i = 0; i < data_rows_.size(); ++i) {
      const uint32_t r = data_rows_[i];
      const StoreCell* x = s_.at(r, c);
      if (x == nullptr) continue;
      if (is_text_type(col->type)) {
        if (x->kind == 1) {
          col->texts[i] = number_text(x->number);
        } else {
          const std::string& t = s_.texts[x->text];
          if (factor && iequals(t, q7s_state.xls_mv)) continue;
          col->texts[i] = cut_text(col, i, t);
        }
        // In a text column nlevels holds the length of the longest text in bytes, not a count of
        // levels.
        col->nlevels = std::max<int64_t>(col->nlevels, static_cast<int64_t>(col->texts[i].size()));
        continue;
      }
      if (x->kind == 1) {
        col->numbers[i] = std::min(x->number, kLargest);
        // Dates counted from 1904 move onto the 1900 count.
        if (date && s_.dates_1904) col->numbers[i] += 1462;
        continue;
      }
      const std::string& t = s_.texts[x->text];
      if (q7s_is_missing_text(t)) continue;
      col->numbers[i] = read_label(col, i, r, c, made, t, missing);
    }
  }

  // Texts of up to 90 bytes pass unchanged. A longer one is written whole to the warnings file,
  // when that opens, before it is cut.
  std::string cut_text(const Column* col, std::size_t i, const std::string& t) {
    if (t.size() <= 90) return t;
    if (std::FILE* w = q7s_open_warnings())
      std::fprintf(w, "Column %s Row %4li: text cut to 90 characters: %s\n", col->name.c_str(),
                   static_cast<long>(i + 1), t.c_str());
    return utf8_head(t, 90);
  }

  // Reads a number out of a text in a numeric column and notes the place twice: in one short
  // message for the console, and in detail in the warnings file when the reader sets its flag.
  double read_label(Column* col, std::size_t i, uint32_t r, uint32_t c, int64_t made, const std::string& t,
                    double missing) {
    const std::string place = "R" + std::to_string(r - s_.first_row + 1) + "C" + std::to_string(made + 1);
    // The message takes no more places once it is longer than 187 characters, so a column full of
    // labels still gives one line.
    if (labels_message_.empty()) labels_message_ = "Warning: Labels in numeric column at: " + place;
    else if (labels_message_.size() <= 187) labels_message_ += ", " + place;
    else if (labels_message_.size() <= 193) labels_message_ += "...";
    int16_t flag = 0;
    const double v = q7s_spread_read_num_from_text(t, &flag, missing);
    if (flag != 0) {
      if (std::FILE* w = q7s_open_warnings()) {
        const std::string cell = column_letters(c) + std::to_string(r + 1);
        // A value at or below the missing value counts as missing, which is shown as "*".
        if (v > missing)
          std::fprintf(w, "Column %s Row %4li (From Cell %s): %s read as %.12g\n", col->name.c_str(),
                       static_cast<long>(i + 1), cell.c_str(), t.c_str(), v);
        else
          std::fprintf(w, "Column %s Row %4li (From Cell %s): %s read as *\n", col->name.c_str(),
                       static_cast<long>(i + 1), cell.c_str(), t.c_str());
      }
    }
    return v;
  }

  CellStore& s_;
  const std::string& file_;
  const std::string& sheet_name_;
  // First row, first column, last row and last column of the block, all inclusive. The unsigned
  // type means that an empty block shows as last below first.
  uint32_t e_ = 0, f_ = 0, g_ = 0, h_ = 0;
  bool start_found_ = false, end_found_ = false;  // "/s=" and "/e=" texts met
  std::optional<uint32_t> names_row_, description_row_, type_row_;
  // Store rows in ascending order; entry i fills row i of every column.
  std::vector<uint32_t> data_rows_;
  std::string labels_message_;
};

}  // namespace

// Sorts the store in place through build(). The requested block and the sheet's comments must be
// set in the store before this call.
bool q7s_create_sheet_from_store(CellStore& store, const std::string& file, const std::string& sheet_name) {
  return SheetBuilder(store, file, sheet_name).build();
}

}  // namespace ostrel::q7s
