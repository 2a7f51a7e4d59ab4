// Reader of Lotus 1-2-3 worksheet files (WK1).
//
// The cells are kept by their place in the file's RANGE area, which may
// start anywhere (not only at A1); a cell outside it makes the file
// damaged.  A file that ends before its EOF record, or inside a record,
// fails with a message instead of giving the rows read so far.
#include "import/lotus_reader.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "import/byte_reader.h"
#include "import/convert.h"
#include "import/field_text.h"
#include "import/repair.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

namespace record {
// Reads a WK1 file in two passes: read_records() walks the records and collects cells in a map,
// then build() turns the used block of cells into a sheet. The block is bounded by the cells met,
// not by the RANGE record, which serves to reject cells outside it. A first used row without
// numbers supplies the column names, whose last characters may choose type and format. build()
// relies on the bounds and on used_, so it runs only after the records were read up to EOF.
constexpr uint16_t kBof = 0, kEof = 1, kRange = 6, kInteger = 13, kNumber = 14, kLabel = 15, kFormula = 16;
}

constexpr double kLargest = 9.99999e307;
// Compared with 16 bytes for each place of the range plus 16, which allows 9,999,999 places.
constexpr uint64_t kLargestGrid = 160'000'000;
constexpr std::size_t kLabelKeep = 91;

struct Cell {
  bool text = false;
  double number = 0;
  std::string label;
};

// A cell reference as a spreadsheet shows it ("B7").
std::string cell_name(uint32_t column, uint32_t row) {
  std::string s;
  if (column < 26) {
    s += static_cast<char>('A' + column);
  } else {
    s += static_cast<char>('A' + std::min<uint32_t>(column / 26, 26) - 1);
    s += static_cast<char>('A' + column % 26);
  }
  return s + std::to_string(row + 1);
}

class LotusReader {
 public:
  explicit LotusReader(std::vector<unsigned char> bytes) : in_(std::move(bytes)) {}

  bool read() { return read_records() && build(); }

 private:
  // Returns false so that callers can return its result directly. The other refusals in the reader
  // return false without a message.
  bool damaged(const char* why) {
    myperror(std::string("Error: damaged Lotus file: ") + why + "\n");
    return false;
  }

  bool read_records() {
    bool first = true;
    for (;;) {
      uint16_t type = 0, length = 0;
      if (!in_.u16(type) || !in_.u16(length)) return damaged("it ends before its EOF record");
      // Tested before the body is read, so a file of another kind is turned away on its first four
      // bytes instead of being read at a senseless length.
      if (length > 512 || type > 255) return false;
      std::string body;
      if (!in_.bytes(length, body)) return damaged("it ends inside a record");
      ByteReader b(std::vector<unsigned char>(body.begin(), body.end()));
      // BOF must be the first record and may not come again: both a different first record and a
      // later BOF make the two sides differ.
      if (first != (type == record::kBof)) return false;
      first = false;
      switch (type) {
        case record::kBof: {
          uint16_t version = 0;
          if (!b.u16(version) || version < 0x404 || version > 0x406) return false;
          break;
        }
        // The only successful way out; bytes after the EOF record are not looked at.
        case record::kEof: return true;
        case record::kRange:
          if (!read_range(b)) return false;
          break;
        case record::kInteger:
        case record::kNumber:
        case record::kLabel:
        case record::kFormula:
          if (!read_cell(type, b, body)) return false;
          break;
        default: break;
      }
    }
  }

  // The corners are inclusive, hence the + 1. A reversed range gives a size of 0, and each cell
  // that follows is then refused as outside it.
  bool read_range(ByteReader& b) {
    uint16_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    if (!b.u16(c0) || !b.u16(r0) || !b.u16(c1) || !b.u16(r1)) return false;
    first_row_ = r0;
    first_column_ = c0;
    nrows_ = r1 >= r0 ? r1 - r0 + 1u : 0;
    ncolumns_ = c1 >= c0 ? c1 - c0 + 1u : 0;
    // Widened to 64 bits before multiplying, because the product of two sides of up to 65536 would
    // overflow 32 bits.
    if (uint64_t{nrows_} * ncolumns_ * 16 + 16 > kLargestGrid)
      q7s_fatal(9, "Error: Too much data in Lotus file for Tabrix to handle!\n");
    cells_.clear();
    range_read_ = true;
    return true;
  }

  // The body starts with a format byte, the column and the row, 5 bytes in all. A cell before the
  // RANGE record fails, as there is nothing to check its place against.
  bool read_cell(uint16_t type, ByteReader& b, const std::string& body) {
    uint8_t format = 0;
    uint16_t column = 0, row = 0;
    if (!range_read_ || !b.u8(format) || !b.u16(column) || !b.u16(row)) return false;
    if (row < first_row_ || row - first_row_ >= nrows_ || column < first_column_ || column - first_column_ >= ncolumns_)
      return false;
    Cell cell;
    bool stored = true;
    if (type == record::kInteger) {
      int16_t v = 0;
      if (!b.i16(v)) return false;
      cell.number = v;
    } else if (type == record::kLabel) {
      // Also keeps body.size() - 7 below from wrapping round: a body of 7 bytes is an empty label.
      if (body.size() <= 6) return false;
      // The text after the prefix character; the body's last byte ends it.
      cell.label = field_text(std::string_view(body).substr(6, body.size() - 7));
      if (q7s_state.defaults.strip_label_blanks) strip_trailing_blanks(cell.label);
      cell.label.resize(std::min(cell.label.size(), kLabelKeep));
      cell.text = true;
    } else {
      // Of a formula only the stored result is used, the 8 bytes after the place; the formula
      // itself is not evaluated.
      if (type == record::kFormula && body.size() < 13) return false;
      if (!b.f64(cell.number)) return false;
      stored = std::isfinite(cell.number) && cell.number > q7s_missing;
    }
    if (stored) cells_[{row, column}] = std::move(cell);
    // The bounds grow even for a number that was not stored, so its row still appears in the
    // sheet, with a missing value.
    min_row_ = std::min<uint32_t>(min_row_, row);
    max_row_ = std::max<uint32_t>(max_row_, row);
    min_column_ = std::min<uint32_t>(min_column_, column);
    max_column_ = std::max<uint32_t>(max_column_, column);
    used_ = true;
    return true;
  }

  const Cell* at(uint32_t row, uint32_t column) const {
    const auto it = cells_.find({row, column});
    return it == cells_.end() ? nullptr : &it->second;
  }

  // The decorations at the end of a column name.
  struct Decoration {
    char mark = 0;    // '!', '#', '$' or 0
    char format = 0;  // 'D', 'E', a digit or 0
  };
  // Removes one decoration: "yield:2" gives "yield" with format '2', and "site!" gives "site" with
  // mark '!'. A lone ':' at the end is simply dropped. The name may come out empty, and the caller
  // then uses a default one.
  static Decoration undecorate(std::string& name) {
    Decoration d;
    const std::size_t n = name.size();
    if (n >= 2 && name[n - 2] == ':' &&
        (std::string_view("DdEe").find(name[n - 1]) != std::string_view::npos ||
         (name[n - 1] >= '0' && name[n - 1] <= '9'))) {
      d.format = static_cast<char>(std::toupper(static_cast<unsigned char>(name[n - 1])));
      name.resize(n - 2);
    } else if (n >= 1 && name[n - 1] == ':') {
      name.resize(n - 1);
    } else if (n >= 1 && (name[n - 1] == '!' || name[n - 1] == '#' || name[n - 1] == '$')) {
      d.mark = name[n - 1];
      name.resize(n - 1);
    }
    return d;
  }

  bool build() {
    if (!used_) return false;
    // Blank places do not count against a names row; a single stored number in it makes the row
    // data.
    bool names = true;
    for (uint32_t c = min_column_; c <= max_column_; ++c)
      if (const Cell* x = at(min_row_, c); x != nullptr && !x->text) names = false;
    first_data_ = min_row_ + (names ? 1 : 0);
    const int64_t rows = int64_t{max_row_} - min_row_ + 1 - (names ? 1 : 0);
    // A block that holds only the names row ends here, before a sheet is created.
    if (rows < 1) return false;
    sheet_ = create_sheet();
    sheet_->kind = sheet_kind::kVector;
    sheet_->missing = q7s_missing;
    create_row_attr(sheet_, rows);
    int64_t made = 0;
    for (uint32_t c = min_column_; c <= max_column_; ++c) {
      // Columns made before a refusal are kept, and the read still counts as successful.
      if (!make_column(c, names, made)) break;
      if (made >= q7s_state.max_columns) {
        myperror("Warning Columns above " + std::to_string(q7s_state.max_columns) + " NOT transfered!\n");
        break;
      }
    }
    return true;
  }

  // Makes the column of file column c when it holds a value; false when
  // the sheet takes no more columns.
  bool make_column(uint32_t c, bool names, int64_t& made) {
    int64_t n = 0;
    bool text = false;
    for (uint32_t r = min_row_; r <= max_row_; ++r) {
      // The names row is left out of the count, so a column with only a heading is skipped. One
      // label that is not a missing-value text is enough to make the column text.
      const Cell* x = at(r, c);
      if (x == nullptr || (names && r == min_row_)) continue;
      ++n;
      if (x->text && !q7s_is_missing_text(x->label)) text = true;
    }
    if (n == 0) return true;
    std::string name;
    Decoration d;
    if (names) {
      const Cell* x = at(min_row_, c);
      name = x != nullptr ? x->label.substr(0, 40) : q7s_def_column_name(0);
      d = undecorate(name);
    } else {
      name = q7s_def_column_name(0);
    }
    // The marks overrule what the cells suggest: '#' has labels read as numbers, '$' has numbers
    // written as text.
    if (d.mark == '#') text = false;
    if (d.mark == '$') text = true;
    if (name.empty()) name = q7s_def_column_name(0);
    Column* col = create_column(sheet_, text ? column_type::kText : column_type::kVariate, name, text ? 90 : 25);
    if (col == nullptr) return false;
    ++made;
    col->decimals = -1;
    col->format = text ? number_format::kShortest : number_format::kGeneral;
    // Pre-filled with empty or missing values, because fill() touches only the cells that exist.
    if (text) col->texts.assign(static_cast<std::size_t>(sheet_->nrows()), std::string());
    else col->numbers.assign(static_cast<std::size_t>(sheet_->nrows()), sheet_->missing);
    // Cells come first, since the width is worked out from them and the factor conversion further
    // down needs them in place.
    fill(col, c, d.mark == '!');
    set_width(col);
    if (!text && d.format != 0) {
      if (d.format == 'D') {
        col->format = number_format::kDate;
        col->date_format = 2;
      } else if (d.format == 'E') {
        col->format = number_format::kExponent;
      } else {
        col->format = number_format::kFixed;
        col->decimals = d.format - '0';
      }
    }
    if (d.mark == '!') {
      if (text) convert_text_to_factor(col, sheet_->options.case_blind_labels, sheet_->options.strip_label_blanks);
      else convert_variate_to_factor(col, true);
    }
    return true;
  }

  // Rows are counted from the first data row, so with names in file row 1 the cell in file row 2
  // fills index 0.
  void fill(Column* col, uint32_t c, bool factor) {
    const double missing = sheet_->missing;
    for (uint32_t r = first_data_; r <= max_row_; ++r) {
      const Cell* x = at(r, c);
      const std::size_t i = r - first_data_;
      if (x == nullptr) continue;
      if (is_text_type(col->type)) {
        if (!x->text) {
          char b[40];
          std::snprintf(b, sizeof b, "%.12g", x->number);
          col->texts[i] = b;
        } else if (!(factor && iequals(x->label, q7s_state.xls_mv))) {
          col->texts[i] = x->label.substr(0, 90);
        }
      } else if (!x->text) {
        col->numbers[i] = std::min(x->number, kLargest);
      } else if (!q7s_is_missing_text(x->label)) {
        int16_t flag = 0;
        const double v = q7s_spread_read_num_from_text(x->label, &flag, missing);
        col->numbers[i] = v;
        // A label that did not read cleanly as a number keeps the value obtained, and the warning
        // names its cell.
        if (flag != 0) warn(col, i, c, r, x->label, v);
      }
    }
  }

  // Gives both the sheet row and the file cell, as the two differ when there is a names row or the
  // block starts lower down. Without a warnings file nothing is reported.
  void warn(const Column* col, std::size_t i, uint32_t c, uint32_t r, const std::string& text, double v) {
    std::FILE* w = q7s_open_warnings();
    if (w == nullptr) return;
    const std::string where = cell_name(c, r);
    if (v > sheet_->missing)
      std::fprintf(w, "Column %s Row %4li (From Cell %s): %s read as %.12g\n", col->name.c_str(),
                   static_cast<long>(i + 1), where.c_str(), text.c_str(), v);
    else
      std::fprintf(w, "Column %s Row %4li (From Cell %s): %s read as *\n", col->name.c_str(), static_cast<long>(i + 1),
                   where.c_str(), text.c_str());
  }

  // For a number the width comes from its integer digits: 1234 gives 3 + 3 = 6, then 9 after the
  // extra 3, and with the name "yield" the result is max(9, 6) + 1 = 10. Very large or small
  // values take 15, which the cap of 14 then cuts. A text column also gets its longest text length
  // as nlevels.
  static void set_width(Column* col) {
    int64_t w = 1;
    const bool text = is_text_type(col->type);
    if (text) {
      for (const std::string& t : col->texts) w = std::max<int64_t>(w, static_cast<int64_t>(t.size()));
      col->nlevels = w;
    } else {
      for (const double v : col->numbers) {
        // Written as a negated comparison so that a NaN is skipped together with the missing
        // values.
        if (!(v > col->sheet->missing)) continue;
        const double a = std::fabs(v);
        if (a > 1e-12 && a < 1e12) w = std::max<int64_t>(w, static_cast<int64_t>(std::floor(std::log10(a))) + 3);
        else if (v != 0) w = 15;
      }
      w += 3;
    }
    const auto l = static_cast<int64_t>(col->name.size());
    int64_t width = 3;
    if ((l + 1 < w && w > 2) || (l + 1 >= w && l > 1)) width = std::max(w, l + 1) + 1;
    col->width = std::min<int64_t>(width, text ? 90 : 14);
  }

  ByteReader in_;
  bool range_read_ = false, used_ = false;
  uint32_t first_row_ = 0, first_column_ = 0, nrows_ = 0, ncolumns_ = 0;
  // The minimums start at the largest value and the maximums at 0, so the first cell sets all
  // four.
  uint32_t min_row_ = UINT32_MAX, max_row_ = 0, min_column_ = UINT32_MAX, max_column_ = 0, first_data_ = 0;
  // Keyed by row, then column, in the file's own numbering; a place with no entry is an empty
  // cell.
  std::map<std::pair<uint32_t, uint32_t>, Cell> cells_;
  Sheet* sheet_ = nullptr;
};

}  // namespace

bool read_wk1_from_bytes(std::vector<unsigned char> bytes) { return LotusReader(std::move(bytes)).read(); }

// Returns false without a message of its own when the file cannot be loaded.
bool read_wk1_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) return false;
  return read_wk1_from_bytes(std::move(bytes));
}

}  // namespace ostrel::q7s
