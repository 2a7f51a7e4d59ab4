// The hand-off text writer.
//
// The comma-separated table is what the program's data reader reads back,
// so the writer keeps to what that reader can take:
// - a row is always one line, however long (the reader does not join
//   continued lines);
// - a quoted text is put in double quotes.  The reader takes the
//   apostrophe quotes of a row only up to the first apostrophe inside a
//   word (O'Brien), so a row holding such a text and an apostrophe-quoted
//   text after it would not read back; double quotes have no such clash.
//   A double quote inside a text, which no quoting could carry, becomes an
//   apostrophe;
// - line ends (CR, LF) inside a text become blanks, since they would end
//   the row; all other bytes, those of 128-255 included, pass unchanged.
#include "import/text_writer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "import/dates.h"

namespace ostrel::q7s {

namespace {

// Turns a sheet into lines of text in one of four layouts: tab-separated, comma-separated with or
// without padding, or padded plain text. The two public functions check the sheet and settle the
// stream, then hand over to a Writer made for that one sheet. Its write() forms the cells first,
// measures the slots on those texts, and only then writes title, heading and rows. The order
// matters because the padded layouts take their widths from finished cells, and because a column
// is read through a cursor that moves on as its cells are formed.
enum class Mode { kTab, kCsvAligned, kCsvPacked, kPlain };

struct Cell {
  std::string text;
  bool right = false;
};

// Each line-end byte is replaced one for one, so the length stays the same: a CR LF pair becomes
// two blanks.
std::string without_line_ends(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// An empty text becomes a bare blank without quotes. Any other text grows by two bytes: the eight
// bytes of say "hi" become the ten of "say 'hi'".
std::string quoted(std::string_view text) {
  if (text.empty()) return " ";
  std::string body = without_line_ends(text);
  std::replace(body.begin(), body.end(), '"', '\'');
  return "\"" + body + "\"";
}

class Writer {
 public:
  Writer(Sheet* sheet, bool tab) : sheet_(sheet) {
    const Q7sState& s = q7s_state;
    // A tab request wins over the settings in q7s_state, and pack_csv counts only while
    // csv_text_format is on.
    mode_ = tab ? Mode::kTab : !s.csv_text_format ? Mode::kPlain : s.pack_csv ? Mode::kCsvPacked : Mode::kCsvAligned;
    quoting_ = (mode_ == Mode::kCsvAligned || mode_ == Mode::kCsvPacked) && s.defaults.quote_texts;
    // Sheet columns count from 1, while columns_, next_ and slots_ count from 0.
    for (int64_t p = 1; p <= sheet->ncolumns(); ++p) columns_.push_back(sheet->get_column(p));
    next_.assign(columns_.size(), 0);
  }

  // Meant for one call per Writer: the cursors in next_ are not reset, so a second call would find
  // the columns already read. The first line that fails stops the output, and what was written
  // before it stays in the stream.
  bool write(std::FILE* out, bool to_stdout, const std::string& path) {
    out_ = out;
    eol_ = to_stdout ? "\n" : "\r\n";
    // Every cell is formed once, so the slot widths fit what is written.
    std::vector<std::vector<Cell>> rows;
    for (int64_t k = 0; k < sheet_->nrows(); ++k) {
      std::vector<Cell> row;
      // Rows must be formed in ascending order, since cell() takes a column's next value, not the
      // value at index k.
      for (std::size_t c = 0; c < columns_.size(); ++c) row.push_back(cell(c, k));
      rows.push_back(std::move(row));
    }
    slot_widths(rows);
    bool ok = true;
    if (mode_ == Mode::kPlain && q7s_state.defaults.title_line) ok = write_line(title(path, to_stdout));
    if (ok && !q7s_state.no_names_in_txt) ok = write_line(heading());
    for (std::size_t k = 0; ok && k < rows.size(); ++k) ok = write_line(row_line(rows[k]));
    return ok;
  }

 private:
  bool aligned() const { return mode_ == Mode::kCsvAligned || mode_ == Mode::kPlain; }
  char separator() const { return mode_ == Mode::kTab ? '\t' : ','; }

  // For a date, the column's date_base and date_format are put in the shared q7s_state before
  // write_num is called, and they stay set afterwards. Full precision bypasses write_num, so the
  // missing value needs its own "*" there.
  std::string number_text(const Column* c, double v) const {
    if (c->format == number_format::kDate) {
      q7s_state.gregorian = c->date_base;
      q7s_state.date_format = c->date_format;
    }
    if (q7s_state.full_text_precision && c->format != number_format::kDate) {
      if (v <= sheet_->missing) return "*";
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.15g", v);
      return buffer;
    }
    return write_num(v, c->format, c->decimals, sheet_->missing);
  }

  std::string text_cell(std::string_view t) const { return quoting_ ? quoted(t) : without_line_ends(t); }

  Cell cell(std::size_t ci, int64_t k) {
    const Column* c = columns_[ci];
    int64_t& next = next_[ci];
    const bool left_numbers = c->justify == 1;
    const bool right_texts = c->justify == 2;
    if (is_text_type(c->type)) {
      if (next >= c->ncells()) return {"", right_texts};
      return {text_cell(c->texts[static_cast<std::size_t>(next++)]), right_texts};
    }
    if (c->type == column_type::kFactor) {
      if (next >= c->ncells()) return {"", false};
      const double level = c->numbers[static_cast<std::size_t>(next++)];
      const bool labels = c->factor_display == 2;
      // Written as a negation so that a NaN level, which fails every comparison, also counts as
      // missing.
      if (!(level >= 0.99) || level <= sheet_->missing) return {labels ? " " : "*", right_texts};
      if (level > static_cast<double>(c->nlevels)) {
        // Only a table's margin level lies beyond the levels.
        if (sheet_->kind == sheet_kind::kTable && sheet_->has_margins) return {sheet_->margin_label, right_texts};
        return {"", right_texts};
      }
      // A fractional level rounds up: 2 gives index 1, and 2.3 gives index 2. The level is at most
      // nlevels here, but level_values and labels may be shorter, hence the size checks below.
      const auto index = static_cast<std::size_t>(std::ceil(level)) - 1;
      if (c->factor_display == 0) return {write_num(level, number_format::kFixed, 0, sheet_->missing), !left_numbers};
      if (c->factor_display == 1) {
        if (level < 1.0) return {"*", right_texts};
        if (index >= c->level_values.size()) return {"", !left_numbers};
        return {number_text(c, c->level_values[index]), !left_numbers};
      }
      if (level < 1.0) return {" ", right_texts};
      if (index >= c->labels.size()) return {"", right_texts};
      return {text_cell(c->labels[index]), right_texts};
    }
    if (!is_number_type(c->type)) return {"", false};
    if (c->type == column_type::kSymmetric) {
      // Column f of the triangle, counted from 0 after the label columns, begins at row f. With
      // one label column, position 3 leaves rows 0 and 1 blank and puts its first stored value in
      // row 2. The blanks do not move the cursor.
      if (c->position - sheet_->label_columns > k) return {"", !left_numbers};
    } else if (sheet_->kind != sheet_kind::kSymmetric && k >= c->ncells()) {
      return {"", !left_numbers};
    }
    if (next >= c->ncells()) return {"", !left_numbers};
    return {number_text(c, c->numbers[static_cast<std::size_t>(next++)]), !left_numbers};
  }

  // A date column named day becomes day:D, and a factor with date format becomes day:D!. Only the
  // padded headings use these marks.
  std::string marked_name(const Column* c) const {
    std::string n = c->name;
    if (q7s_state.plain_names) return n;
    if (c->format == number_format::kDate) n += ":D";
    if (c->type == column_type::kFactor) n += "!";
    return n;
  }

  // A slot is the widest cell plus one byte, which holds the comma or the gap to the next column.
  // heading_width_ is only a starting length, as heading() extends the line when names need more.
  void slot_widths(const std::vector<std::vector<Cell>>& rows) {
    slots_.assign(columns_.size(), 0);
    heading_width_ = 0;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      std::size_t w = 1;
      for (const auto& row : rows) w = std::max(w, row[c].text.size());
      // This changes the sheet itself: nlevels of a text column becomes the width of its widest
      // written text, quotes included.
      if (is_text_type(columns_[c]->type)) columns_[c]->nlevels = static_cast<int64_t>(w);
      if (columns_[c]->type == column_type::kFactor && sheet_->kind == sheet_kind::kTable && sheet_->has_margins)
        w = std::max(w, sheet_->margin_label.size());
      slots_[c] = w + 1;
      const std::size_t name_width = columns_[c]->name.size() + (columns_[c]->type == column_type::kFactor ? 2 : 1);
      heading_width_ += std::max(slots_[c], name_width);
    }
  }

  // A justify of 0 leaves the choice to the type: numbers go right, texts and factors shown as
  // labels go left.
  bool name_right_aligned(const Column* c) const {
    if (c->type == column_type::kFactor) return c->justify == 2 || (c->justify == 0 && c->factor_display != 2);
    if (is_text_type(c->type)) return c->justify == 2;
    return c->justify != 1;
  }

  // In the padded layouts, end is the right edge of the current slot and free the first byte after
  // the last name. With two number slots of 4 and the names length and x, "length," fills bytes 0
  // to 6 and pushes end from 4 to 7. The next slot then ends at 11, and "x," starts at 9.
  std::string heading() const {
    if (!aligned()) {
      std::string line;
      for (const Column* c : columns_) line += c->name + separator();
      if (!line.empty()) line.pop_back();
      return line;
    }
    std::string line(heading_width_, ' ');
    std::size_t end = 0, free = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const std::size_t start = std::max(free, end);
      end += slots_[i];
      std::string name = marked_name(columns_[i]);
      if (mode_ == Mode::kCsvAligned) name += ',';
      const std::size_t n = name.size();
      std::size_t at = 0;
      // The comparison keeps the unsigned subtraction from wrapping when the name is longer than
      // the space up to end.
      const std::size_t right_at = end >= n ? end - n : 0;
      if (free > start || n >= slots_[i]) at = std::max(right_at, free);
      else at = name_right_aligned(columns_[i]) ? right_at : start;
      at = std::max(at, free);
      if (line.size() < at + n) line.resize(at + n, ' ');
      line.replace(at, n, name);
      free = at + n;
      end = std::max(end, free);
    }
    if (mode_ == Mode::kCsvAligned) {
      // Each name brought its own comma, so the last one goes, leaving one comma fewer than there
      // are columns.
      const auto comma = line.find_last_of(',');
      if (comma != std::string::npos) line.erase(comma, 1);
      while (!line.empty() && line.back() == ' ') line.pop_back();
    }
    return line;
  }

  std::string row_line(const std::vector<Cell>& row) const {
    std::string line;
    if (!aligned()) {
      for (const Cell& c : row) line += c.text + separator();
      if (!line.empty()) line.pop_back();
      return line;
    }
    // A cell wider than its slot never occurs: the slots were measured on
    // these very texts.
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t s = slots_[i];
      std::string slot(s, ' ');
      const std::string& t = row[i].text;
      // The last byte of the slot stays free for the separator: in a slot of 5, a right-aligned 12
      // starts at byte 2 and gives "  12,".
      if (row[i].right) slot.replace(s - 1 - t.size(), t.size(), t);
      else slot.replace(0, t.size(), t);
      if (mode_ == Mode::kCsvAligned) slot[s - 1] = ',';
      line += slot;
    }
    if (mode_ == Mode::kCsvAligned && !line.empty()) line.pop_back();
    return line;
  }

  std::string title(const std::string& path, bool to_stdout) const {
    // A path without ".$$$" is kept whole, because find then returns npos.
    std::string name = path.substr(0, path.find(".$$$"));
    if (to_stdout || istarts_with(path, "clipboard") || istarts_with(path, "$Clip$") || iequals(path, "$Std_In$"))
      name = q7s_state.in_file;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S %m/%d/%Y", &local);
    return "\"" + name + ".txt (Created by Tabrix: " + stamp + ")\"";
  }

  // One row, one line: an empty line writes nothing.
  bool write_line(const std::string& line) const {
    if (line.empty()) return true;
    return std::fwrite(line.data(), 1, line.size(), out_) == line.size() && std::fputs(eol_, out_) >= 0;
  }

  Sheet* sheet_;
  Mode mode_;
  bool quoting_ = false;
  std::vector<Column*> columns_;
  // Index of the next unread value of each column; it can lag behind the row number in symmetric
  // columns.
  std::vector<int64_t> next_;
  std::vector<std::size_t> slots_;
  std::size_t heading_width_ = 0;
  std::FILE* out_ = nullptr;
  const char* eol_ = "\r\n";
};

}  // namespace

bool write_sheet_to_stream(Sheet* sheet, std::FILE* out, const std::string& path, bool tab_separated) {
  if (sheet == nullptr || sheet->nrows() == 0 || sheet->ncolumns() <= 0 || out == nullptr) return false;
  Writer writer(sheet, tab_separated);
  // The flush makes errors that stdio was still holding in its buffer count in the result.
  return writer.write(out, out == stdout, path) && std::fflush(out) == 0;
}

// The sheet is checked before the file is opened, so a sheet without rows or columns does not
// truncate an existing file.
bool write_sheet_as_text(Sheet* sheet, const std::string& path, bool tab_separated) {
  if (sheet == nullptr || sheet->nrows() == 0 || sheet->ncolumns() <= 0) return false;
  if (iequals(path, "-")) return write_sheet_to_stream(sheet, stdout, path, tab_separated);
  // Binary mode keeps the C library from translating the line ends that Writer supplies itself.
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = write_sheet_to_stream(sheet, out, path, tab_separated);
  // The file is closed even after a failed write, and a failing close also makes the result false.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace ostrel::q7s
