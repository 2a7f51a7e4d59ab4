// Sheet model: sheets, columns, rows, the option record and the fatal exit.
#include "import/sheet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace ostrel::q7s {

namespace {

// A function-local static is built on first use, so a handler can be installed or called even
// while other globals are still being initialised. It lives outside q7s_state, so Q7sState::reset
// leaves an installed handler in place.
FatalHandler& fatal_handler() {
  static FatalHandler handler;
  return handler;
}

// Drops the top byte of the double, which holds the sign and the upper seven exponent bits, and
// keeps the other 56 bits. memcpy reads the bits without breaking the aliasing rules.
uint64_t low56(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits & ((uint64_t{1} << 56) - 1);
}

}  // namespace

// A NaN fails both comparisons and so is decided by the bit test, like the values between
// q7s_missing and -1e36.
bool q7s_is_missing(double x) {
  if (x >= -1e36) return false;
  if (x <= q7s_missing) return true;
  return low56(x) == low56(q7s_missing);
}

bool is_text_type(int32_t type) { return type == column_type::kText || type == column_type::kUnitsText; }

bool is_number_type(int32_t type) {
  switch (type) {
    case column_type::kUnitsVariate:
    case column_type::kRow:
    case column_type::kScalar:
    case column_type::kFactor:
    case column_type::kVariate:
    case column_type::kMatrix:
    case column_type::kDiagonal:
    case column_type::kSymmetric:
    case column_type::kTable:
    case column_type::kMargin: return true;
    default: return false;
  }
}

// A row outside the column counts as absent rather than as an error, so columns of unequal length
// can be asked for the same row. A NaN is also absent, because it never compares greater than the
// missing value.
bool Column::cell_present(int64_t r) const {
  if (r < 0 || r >= ncells()) return false;
  const auto i = static_cast<std::size_t>(r);
  if (is_text_type(type)) return !texts[i].empty();
  return numbers[i] > sheet->missing;
}

Column* Sheet::get_column(int64_t p) const {
  if (p < 0 || p > ncolumns()) return nullptr;
  return columns[static_cast<std::size_t>(p)].get();
}

void Q7sState::reset() {
  // The handle must be closed before the assignment overwrites it. The assignment also destroys
  // every sheet, so Sheet and Column pointers taken earlier are invalid afterwards.
  if (warn_out != nullptr) std::fclose(warn_out);
  *this = Q7sState();
}

[[noreturn]] void q7s_fatal(int status, std::string_view message) {
  // A handler is expected to throw; if it returns, the message and the exit below still follow,
  // which keeps the noreturn promise.
  if (fatal_handler()) fatal_handler()(status, message);
  myperror(message);
  std::exit(status);
}

void set_fatal_handler(FatalHandler handler) { fatal_handler() = std::move(handler); }

void myperror(std::string_view text) { std::cerr << text << std::flush; }

// Only the default options go back to their initial values; sheets and switches stay. Existing
// sheets hold their own copy of the options and don't change.
void q7s_init() { q7s_state.defaults = SpreadOptions(); }

Sheet* create_sheet() {
  auto sheet = std::make_unique<Sheet>();
  sheet->options = q7s_state.defaults;
  // The raw pointer stays valid when the vector of sheets grows, because only the owning pointers
  // move.
  Sheet* s = sheet.get();
  q7s_state.sheets.push_back(std::move(sheet));
  q7s_state.lastsheet = s;
  Column* row = create_column(s, column_type::kRow, "Row", 25);
  row->width = 4;
  return s;
}

Column* create_column(Sheet* sheet, int32_t type, std::string_view name, int64_t text_size) {
  // The Row column is not counted by ncolumns(), so the default limit of 250 allows 250 data
  // columns beside it.
  if (sheet == nullptr || sheet->ncolumns() >= q7s_state.max_columns) return nullptr;
  auto column = std::make_unique<Column>();
  Column* c = column.get();
  c->sheet = sheet;
  c->type = type;
  c->text_size = text_size;
  c->date_format = static_cast<int32_t>(sheet->options.date_format);
  c->date_base = sheet->options.date_base;
  c->name = std::string(name.substr(0, 40));
  if (type != column_type::kRow) make_valid_quorbel_name(c->name);
  // Taken before the push, so the position equals the index the column is about to get: 0 for Row,
  // 1 for the first data column.
  c->position = static_cast<int64_t>(sheet->columns.size());
  c->id = sheet->next_column_id++;
  switch (type) {
    case column_type::kRow:
      c->format = number_format::kFixed;
      c->decimals = 0;
      ++sheet->label_columns;
      break;
    case column_type::kUnitsVariate: ++sheet->label_columns; break;
    case column_type::kUnitsText:
      c->format = number_format::kShortest;
      ++sheet->label_columns;
      break;
    case column_type::kText: c->format = number_format::kShortest; break;
    case column_type::kFactor:
      // A factor counts as a label column only in a table, so the sheet's kind must be set before
      // its factors are created.
      if (sheet->kind == sheet_kind::kTable) ++sheet->label_columns;
      break;
    default: break;
  }
  sheet->columns.push_back(std::move(column));
  return c;
}

Column* create_column_with_memory(Sheet* sheet, int32_t type, std::string_view name, int64_t n) {
  if (sheet == nullptr || name.empty()) return nullptr;
  const bool text = is_text_type(type);
  Column* c = create_column(sheet, type, name, text ? 90 : 25);
  if (c == nullptr) return nullptr;
  const auto count = static_cast<std::size_t>(std::max<int64_t>(n, 0));
  if (text) {
    c->texts.assign(count, std::string());
    c->decimals = 0;
    c->nlevels = 0;
    c->width = static_cast<int64_t>(c->name.size()) + 2;
  } else {
    // Cells get the sheet's missing value as it stands now. It is 0 in a new sheet, so a reader
    // must set sheet->missing before making columns, or later tests take the fill for data.
    c->numbers.assign(count, sheet->missing);
    if (type == column_type::kFactor) c->nlevels = 2;
    c->decimals = -1;
    c->width = 6;
  }
  return c;
}

// Sizes the row attributes and the Row column only; data columns keep their length. Row labels
// become 1..n, and the width follows n: 1000 rows give 4, 1001 give 5, 10001 give 6.
bool create_row_attr(Sheet* sheet, int64_t n) {
  if (sheet == nullptr || n <= 0) return false;
  sheet->rows.assign(static_cast<std::size_t>(n), RowAttr());
  Column* row = sheet->columns.front().get();
  row->numbers.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < row->numbers.size(); ++i) row->numbers[i] = static_cast<double>(i + 1);
  row->width = n <= 1000 ? 4 : n <= 10000 ? 5 : 6;
  return true;
}

// Needed after columns are erased or moved: position must equal the index, since q7s_delete_row
// works out triangle offsets from it.
void renumber_columns(Sheet* sheet) {
  for (std::size_t i = 0; i < sheet->columns.size(); ++i) sheet->columns[i]->position = static_cast<int64_t>(i);
}

bool q7s_delete_row(Sheet* sheet, int64_t r) {
  if (sheet == nullptr || sheet->kind == sheet_kind::kScalar || sheet->nrows() <= 1 || r < 0 || r >= sheet->nrows())
    return false;
  for (auto& c : sheet->columns) {
    if (c->type == column_type::kScalar) return false;
    // A triangle column holds rows from its own diagonal on.
    int64_t cell = r;
    if (sheet->kind == sheet_kind::kSymmetric && c->type == column_type::kSymmetric) {
      // With label_columns 1, the column at position 3 starts at row 2, so sheet row 5 is its cell
      // 3. Row 1 gives -1: it lies above the diagonal and the column has no cell for it.
      cell = r - (c->position - sheet->label_columns);
      if (cell < 0) continue;
    }
    if (cell >= c->ncells()) continue;
    if (is_text_type(c->type)) c->texts.erase(c->texts.begin() + cell);
    else c->numbers.erase(c->numbers.begin() + cell);
  }
  const RowAttr gone = sheet->rows[static_cast<std::size_t>(r)];
  sheet->rows.erase(sheet->rows.begin() + r);
  // Tested before the next line can clear `restricted`, so deleting the last restricted row of a
  // vector sheet still leaves the restriction pending.
  if (sheet->restricted) sheet->restriction_pending = sheet->kind == sheet_kind::kVector;
  if (gone.restricted && --sheet->nrestricted == 0) sheet->restricted = false;
  // The row labels count 1..n again.
  Column* row = sheet->columns.front().get();
  for (std::size_t i = 0; i < row->numbers.size(); ++i) row->numbers[i] = static_cast<double>(i + 1);
  return true;
}

// A positive n is used as given and leaves the counter alone; otherwise the next number is drawn
// from the global defaults. With prefix "C" and n = 3 the name is "C3", or "C[3]" in the bracket
// style.
std::string q7s_def_column_name(int64_t n) {
  SpreadOptions& o = q7s_state.defaults;
  if (n <= 0) n = ++o.column_counter;
  if (o.bracket_default_names) return o.name_prefix.substr(0, 8) + "[" + std::to_string(n) + "]";
  return o.name_prefix.substr(0, 6) + std::to_string(n);
}

// Only the first 90 characters count, and only trailing blanks are dropped. With the default mark
// "*", the text "*  " is missing but " *" is not.
bool q7s_is_missing_text(std::string_view text) {
  text = text.substr(0, 90);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text.empty() || iequals(text, q7s_state.xls_mv);
}

namespace {
// Folds ASCII letters only, whatever the locale. Going through unsigned char makes bytes above 127
// order after ASCII instead of turning negative.
unsigned char lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}
}  // namespace

// Only the sign of the result has meaning. When one text is a prefix of the other, the shorter
// sorts first: "ab" against "ABC" gives -1.
int stricmp(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int d = static_cast<int>(lower(a[i])) - static_cast<int>(lower(b[i]));
    if (d != 0) return d;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool iequals(std::string_view a, std::string_view b) { return stricmp(a, b) == 0; }
bool istarts_with(std::string_view t, std::string_view p) {
  return t.size() >= p.size() && iequals(t.substr(0, p.size()), p);
}
bool iends_with(std::string_view t, std::string_view s) {
  return t.size() >= s.size() && iequals(t.substr(t.size() - s.size()), s);
}

}  // namespace ostrel::q7s
