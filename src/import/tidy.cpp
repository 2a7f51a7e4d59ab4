// Sheet tidying: empty rows and columns, fixed decimals, the column range.
#include <cmath>
#include <cstdio>

#include "import/sheet.h"

namespace ostrel::q7s {

// Finds and removes empty rows, flags empty columns, settles decimal places and cuts a sheet to a
// range of columns. The marking functions set the empty flags and return how many they set, and
// row deletion relies on flags marked just before. Columns count from 1 throughout, because index
// 0 of the column vector is not a data column.
int64_t q7s_mark_empty_rows(Sheet* sheet) {
  if (sheet == nullptr) return 0;
  int64_t count = 0;
  for (int64_t j = 0; j < sheet->nrows(); ++j) {
    bool present = false;
    for (int64_t p = 1; p <= sheet->ncolumns() && !present; ++p) {
      const Column* c = sheet->get_column(p);
      // Units columns only label the rows, so a row with nothing but a label still counts as
      // empty.
      if (c->type == column_type::kUnitsText || c->type == column_type::kUnitsVariate) continue;
      int64_t cell = j;
      if (c->type == column_type::kSymmetric) {
        const int64_t f = p - sheet->label_columns;
        if (j < f) break;  // later triangle columns start later still
        // With one label column, column 3 starts at row 2, so row 4 is its cell 2.
        cell = j - f;
      }
      present = c->cell_present(cell);
    }
    sheet->rows[static_cast<std::size_t>(j)].empty = !present;
    if (!present) ++count;
  }
  return count;
}

// A column without cells counts as empty, and units columns are judged like the others.
int64_t q7s_mark_empty_columns(Sheet* sheet) {
  if (sheet == nullptr) return 0;
  int64_t count = 0;
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p) {
    Column* c = sheet->get_column(p);
    bool present = false;
    for (int64_t r = 0; r < c->ncells() && !present; ++r) present = c->cell_present(r);
    c->empty = !present;
    if (!present) ++count;
  }
  return count;
}

// A null sheet ends here too, as marking returns 0 for it. At least one row is kept, even if it is
// empty.
void q7s_delete_empty_rows(Sheet* sheet) {
  if (q7s_mark_empty_rows(sheet) == 0) return;
  for (int64_t i = 0; i < sheet->nrows() && sheet->nrows() > 1; ++i) {
    // After a deletion the next row has moved up to index i, so i is stepped back to look there
    // again. A refused deletion leaves i alone, so the loop still ends.
    if (sheet->rows[static_cast<std::size_t>(i)].empty && q7s_delete_row(sheet, i)) --i;
  }
}

namespace {

// Decimal places that "%.12f" of the value needs once trailing zeros go.
// The text is sized from the formatted length, so the largest doubles (over
// 300 integer digits) are formatted whole.
int64_t places(double v) {
  const int length = std::snprintf(nullptr, 0, "%.12f", v);
  if (length <= 0) return 0;
  std::string t(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(t.data(), t.size(), "%.12f", v);
  t.resize(static_cast<std::size_t>(length));
  // 0.25 is formatted as 0.250000000000 and gives 2; 3 strips down to "3." and gives 0.
  const auto point = t.find('.');
  if (point == std::string::npos) return 0;
  while (t.size() > point + 1 && t.back() == '0') t.pop_back();
  return static_cast<int64_t>(t.size() - point - 1);
}

}  // namespace

// The column takes the places of its most demanding value: 1.5, 2.25 and 3 give 2. A factor is
// measured on its level values, and a column without usable values gets 0.
void q7s_fix_decimals(Sheet* sheet) {
  if (sheet == nullptr) return;
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p) {
    Column* c = sheet->get_column(p);
    if (c->format != number_format::kGeneral || is_text_type(c->type)) continue;
    const std::vector<double>& values = c->type == column_type::kFactor ? c->level_values : c->numbers;
    int64_t d = 0;
    for (const double v : values)
      if (v > sheet->missing && std::isfinite(v)) d = std::max(d, places(v));
    c->format = number_format::kFixed;
    c->decimals = std::min<int64_t>(d, 12);
  }
}

bool limit_columns(Sheet* sheet, int64_t first, int64_t last) {
  if (sheet == nullptr || sheet->ncolumns() <= 0) return false;
  if (last < first) {
    myperror("Error: First column to be kept must be <= Last column!\n");
    return false;
  }
  if (last >= 1 && last <= sheet->ncolumns()) {
    // The tail is cut before the front, while last still matches the original positions. Keeping 3
    // to 6 of ten columns leaves indices 0 to 6, then drops 1 and 2, and four columns remain.
    sheet->columns.resize(static_cast<std::size_t>(last) + 1);
  } else if (q7s_state.last_keep_given) {
    myperror("Note: Data contains fewer columns than the specified last column " + std::to_string(last) + "\n");
  }
  // Since last is not below first, this can fail only when nothing was cut above, so the sheet is
  // unchanged on failure.
  if (first > 0 && first > sheet->ncolumns()) {
    myperror("Error: Data contains fewer columns than first column to be kept!\n");
    return false;
  }
  if (first > 1) sheet->columns.erase(sheet->columns.begin() + 1, sheet->columns.begin() + first);
  renumber_columns(sheet);
  return true;
}

}  // namespace ostrel::q7s
