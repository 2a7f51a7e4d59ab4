// Writer of the workbook file.
//
// The records are laid out in memory first: the file positions that the
// book header, the sheet pointer and the column pointers carry are only
// known once what follows them is laid out, and are filled in there.  The
// finished bytes then go to the file in one write.
#include "import/qwb_writer.h"

#include <algorithm>
#include <cstring>

#include "import/atomic_file.h"
#include "import/qwb_format.h"

namespace ostrel::q7s {

namespace {

namespace ct = column_type;
namespace rt = qwb::record;

// Lays out one sheet as a run of records in out_, each a type, a payload length and the payload.
// The single entry, write(), puts down the book header, hands over to write_sheet() for the sheet
// and its columns, then closes the book. Every length is computed before its payload is appended,
// so a change to what a record holds needs the same change in its length expression. Column fields
// are normalised in the caller's Sheet along the way. Since out_ is never cleared, an instance
// serves one write() call, and the returned reference lives only as long as the writer.
class QwbWriter {
 public:
  explicit QwbWriter(Sheet* sheet) : sheet_(sheet) {}

  const std::string& write() {
    out_.append(qwb::kMagic);
    // Written in native order, so the two bytes come out as 01 00 or 00 01 depending on the
    // machine, which lets a reader tell the order of everything after them.
    u16(1);  // byte-order mark
    u16(1);  // one book
    record(rt::kBook, 8);
    i32(1);
    const std::size_t book_end = out_.size();
    // Placeholder for the position just past the end-of-book record, set as the last step of this
    // method.
    i32(0);
    record(rt::kSheetPointers, 4);
    const std::size_t sheet_pointer = out_.size();
    i32(0);
    put_i32_at(sheet_pointer, static_cast<int64_t>(out_.size()));
    write_sheet();
    record(rt::kEndBook, 0);
    put_i32_at(book_end, static_cast<int64_t>(out_.size()));
    return out_;
  }

 private:
  template <class T>
  void put(T v) {
    // Copies the value's bytes as they lie in memory, so the width on file is that of T; callers
    // go through the fixed-width helpers to pin it.
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out_.append(b, sizeof(T));
  }
  void u8(int64_t v) { put(static_cast<uint8_t>(v)); }
  void u16(int64_t v) { put(static_cast<uint16_t>(v)); }
  void i32(int64_t v) { put(static_cast<int32_t>(v)); }
  void f64(double v) { put(v); }
  // Takes an offset rather than a pointer because out_ may reallocate as it grows. The four bytes
  // must already have been appended, and memcpy spares them any alignment need.
  void put_i32_at(std::size_t at, int64_t v) {
    const auto w = static_cast<int32_t>(v);
    std::memcpy(out_.data() + at, &w, 4);
  }
  // The header takes six bytes, two for the type and four for the length; the length counts the
  // payload alone.
  void record(int16_t type, int64_t length) {
    put(type);
    i32(length);
  }
  // Texts of the sheet model are shorter than a short text can be; a
  // longer one is cut rather than given a length byte that wraps.
  static std::string_view fitted(std::string_view t) { return t.substr(0, 255); }
  void stext(std::string_view t) {
    t = fitted(t);
    u8(static_cast<int64_t>(t.size()));
    out_.append(t);
  }
  // Size on file, length byte included, after the same cut that stext() makes: "Sheet1" takes 7,
  // and a text of 300 characters takes 256.
  static int64_t stext_size(std::string_view t) { return 1 + static_cast<int64_t>(fitted(t).size()); }
  // Turns whatever counts as missing into the one value that the sheet record announces as its
  // missing marker.
  static double shown(double v) { return q7s_is_missing(v) ? q7s_missing : v; }

  void write_sheet() {
    Sheet* s = sheet_;
    const int64_t m = s->ncolumns();
    // 28 is 1 + 4 + 4 + 8 for kind, columns, rows and missing marker, 4 for the single bytes, and
    // 7 for "Sheet1" with its length byte.
    record(rt::kSheet, 28);
    u8(s->kind);
    i32(m);
    i32(s->nrows());
    f64(q7s_missing);
    u8(s->file_flag ? 1 : 0);
    u8(s->locked ? 1 : 0);
    u8(0);
    u8(0);
    stext("Sheet1");
    record(rt::kColumnPointers, 4 * m);
    const std::size_t pointers = out_.size();
    // Reserves one zeroed slot per column, filled as each column is laid out.
    for (int64_t p = 0; p < m; ++p) i32(0);
    if (s->kind == sheet_kind::kTable) table_records();
    if (s->kind == sheet_kind::kMatrix || s->kind == sheet_kind::kSymmetric || s->kind == sheet_kind::kTable) {
      record(rt::kSheetName, stext_size(s->name) + 1);
      stext(s->name);
      u8(s->heading_kind);
    }
    for (int64_t p = 1; p <= m; ++p) {
      Column* c = s->get_column(p);
      // A row column gets no records, and its slot stays 0.
      if (c->type == ct::kRow) continue;
      // Column numbers start at 1 and slots at 0: column 3 has its slot 8 bytes past the first.
      // This must come before write_column(), while the end of out_ is still where the column
      // starts.
      put_i32_at(pointers + 4 * static_cast<std::size_t>(p - 1), static_cast<int64_t>(out_.size()));
      write_column(c, p - 1);
    }
    if (!s->description.empty()) description();
    for (const BookPointer& bp : s->book_pointers) pointer(bp);
    if (s->restricted) restriction();
    record(rt::kEndSheet, 0);
  }

  void table_records() {
    const Sheet* s = sheet_;
    record(rt::kTableLayout, 3);
    u8(s->table_factors);
    u8(s->has_margins ? 1 : 0);
    u8(s->has_margins2 ? 1 : 0);
    if (!s->second_name.empty()) {
      record(rt::kSecondName, stext_size(s->second_name) + 2);
      u8(1);
      u8(0);
      stext(s->second_name);
    }
    if (s->has_margins && !s->margin_label.empty()) {
      record(rt::kMarginLabel, stext_size(s->margin_label));
      stext(s->margin_label);
    }
  }

  // Cells the column's records carry: the sheet's rows, or the lower
  // triangle's share of a symmetric-matrix column.
  int64_t cells_written(const Column* c) const {
    // With 5 rows, a column 2 places past the label columns carries 3 cells; the floor at 0 keeps
    // a column beyond the rows from giving a negative count.
    if (c->type == ct::kSymmetric) return std::max<int64_t>(0, sheet_->nrows() - (c->position - sheet_->label_columns));
    return std::min(sheet_->nrows(), c->ncells());
  }

  void write_column(Column* c, int64_t k) {
    const Sheet* s = sheet_;
    const bool heading = s->kind == sheet_kind::kTable && s->table_factors >= 2 &&
                         (s->heading_kind == 2 || s->heading_kind == 3) && c->type == ct::kTable && !c->heading.empty();
    // An unnamed column takes its number as a name, "C3" for the third, and keeps it in the sheet.
    // A table heading replaces the name on file only and leaves c->name alone.
    if (!heading && c->name.empty()) c->name = "C" + std::to_string(k + 1);
    const std::string& name = heading ? c->heading : c->name;
    if (is_text_type(c->type)) c->format = number_format::kShortest;
    else if (c->format <= 0 || c->format > 5) c->format = number_format::kGeneral;
    c->width = std::clamp<int64_t>(c->width, 2, 90);
    if (c->justify > 3) c->justify = 0;
    const int64_t n = cells_written(c);
    // 12 covers the type byte, the four-byte cell count and the seven single bytes after the name.
    record(rt::kColumn, 12 + stext_size(name));
    u8(c->type);
    i32(n);
    stext(name);
    for (const int64_t b : {int64_t{c->format}, c->width, int64_t{c->justify}, int64_t{c->date_format},
                            int64_t{c->date_base}, int64_t{c->protected_word}, int64_t{0}})
      u8(b);
    if (!c->extra.empty()) {
      record(rt::kExtra, stext_size(c->extra));
      stext(c->extra);
    }
    if ((c->type == ct::kFactor || is_text_type(c->type)) && c->book_code > 0) {
      record(rt::kBookCode, 1);
      u8(c->book_code);
    }
    if (is_text_type(c->type)) texts(c, n);
    else if (c->type == ct::kFactor) factor(c, n);
    else if (c->type != ct::kRow) numbers(c, n);
    minmax(c);
    record(rt::kEndColumn, 0);
  }

  // Two passes are needed because the record's length and the widest text precede the texts. The 5
  // covers count and width byte, and n adds a length byte per text. For a text column nlevels ends
  // up holding the widest size, at most 255.
  void texts(Column* c, int64_t n) {
    int64_t widest = 0, length = 5 + n;
    for (int64_t r = 0; r < n; ++r) {
      const int64_t size = static_cast<int64_t>(fitted(c->texts[static_cast<std::size_t>(r)]).size());
      widest = std::max(widest, size);
      length += size;
    }
    c->nlevels = widest;
    record(rt::kTexts, length);
    i32(n);
    u8(widest);
    for (int64_t r = 0; r < n; ++r) stext(c->texts[static_cast<std::size_t>(r)]);
  }

  void decimals(Column* c) {
    // Negative means no setting, so no record is written.
    if (c->decimals < 0) return;
    c->decimals = std::min<int64_t>(c->decimals, 18);
    record(rt::kDecimals, 1);
    u8(c->decimals);
  }

  void factor(Column* c, int64_t n) {
    const int64_t levels = c->nlevels;
    // A table with margins keeps its margin level, one past the last.
    const int64_t top = levels + (sheet_->kind == sheet_kind::kTable && sheet_->has_margins ? 1 : 0);
    // Truncates to a whole level within 0 to top. With 3 levels and a margin, top is 4: 2.7 gives
    // 2, 9 gives 4 and -1 gives 0.
    const auto ordinal = [top](double v) -> int64_t {
      return v < 1 ? 0 : v < static_cast<double>(top) ? static_cast<int64_t>(v) : top;
    };
    record(rt::kOrdinals, 9 + qwb::packed_ordinal_bytes(n, levels));
    i32(n);
    i32(levels);
    u8(c->factor_display);
    for (int64_t r = 0; r < n; ++r) {
      const int64_t v = ordinal(c->numbers[static_cast<std::size_t>(r)]);
      // The limits stop one short of what each width holds, leaving room for the margin level: 14
      // levels plus a margin is 15, which still fits four bits. They must agree with
      // packed_ordinal_bytes(), which sets the record's length.
      if (levels <= 14) {
        // Even rows open a byte with their low half and odd rows fill the high half: ordinals 3,
        // 5, 2 become 0x53, 0x02.
        if (r % 2 == 0) u8(v);
        else out_.back() = static_cast<char>(static_cast<uint8_t>(out_.back()) | (v << 4));
      } else if (levels <= 254) {
        u8(v);
      } else if (levels <= 65534) {
        u16(v);
      } else {
        i32(v);
      }
    }
    if (n == 0 && levels <= 14) u8(0);  // the packed form always takes a byte
    decimals(c);
    const auto count = static_cast<std::size_t>(std::max<int64_t>(levels, 0));
    if (!c->level_values.empty()) {
      // Brings the list to exactly one value per level, as the record length assumes, padding with
      // missing or dropping the surplus.
      c->level_values.resize(count, q7s_missing);
      record(rt::kLevelValues, 8 * levels + 5);
      i32(levels);
      u8(1);
      for (const double v : c->level_values) f64(shown(v));
    }
    if (!c->labels.empty()) {
      c->labels.resize(count);
      int64_t widest = 0, length = 5 + levels;
      for (const std::string& l : c->labels) {
        widest = std::max(widest, static_cast<int64_t>(fitted(l).size()));
        length += static_cast<int64_t>(fitted(l).size());
      }
      c->label_width = widest;
      record(rt::kLabels, length);
      i32(levels);
      u8(widest);
      for (const std::string& l : c->labels) stext(l);
    }
  }

  void numbers(Column* c, int64_t n) {
    if (c->type == ct::kTable && sheet_->table_factors > 1 && sheet_->heading_kind == 3) {
      record(rt::kHeadingValue, 8);
      f64(shown(c->heading_value));
    }
    decimals(c);
    record(rt::kNumbers, 8 * n + 4);
    i32(n);
    // The count can exceed the cells held in a symmetric column, so the rest is padded with
    // missing.
    for (int64_t r = 0; r < n; ++r) f64(r < c->ncells() ? shown(c->numbers[static_cast<std::size_t>(r)]) : q7s_missing);
  }

  void minmax(const Column* c) {
    const Sheet* s = sheet_;
    if (c->type == ct::kFactor || is_text_type(c->type)) return;
    const bool per_column = c->position < s->label_columns || s->kind == sheet_kind::kVector ||
                            s->kind == sheet_kind::kScalar || (s->kind == sheet_kind::kTable && s->table_factors <= 1);
    // No record when both bounds are at or below the sheet's missing value, that is, when there is
    // no range to give.
    if (!per_column || (c->minimum <= s->missing && c->maximum <= s->missing)) return;
    record(rt::kMinMax, 16);
    f64(shown(c->minimum));
    f64(shown(c->maximum));
  }

  // The lines one after another, a NUL after each but the last.
  void description() {
    std::string text;
    for (std::size_t i = 0; i < sheet_->description.size(); ++i) {
      if (i > 0) text += '\0';
      text += sheet_->description[i];
    }
    const auto lines = static_cast<int64_t>(sheet_->description.size());
    // Lines "ab" and "cde" make 6 bytes with the NUL between them, so the length is 14 with the
    // two counts.
    record(rt::kDescription, 8 + static_cast<int64_t>(text.size()));
    i32(lines);
    i32(static_cast<int64_t>(text.size()));
    out_ += text;
  }

  // Only kind 0 carries a list of items; for the others the record ends after the name.
  void pointer(const BookPointer& bp) {
    int64_t length = 1 + stext_size(bp.name);
    if (bp.kind == 0) {
      length += 4;
      for (const std::string& item : bp.items) length += stext_size(item);
    }
    record(rt::kPointer, length);
    u8(bp.kind);
    stext(bp.name);
    if (bp.kind != 0) return;
    i32(static_cast<int64_t>(bp.items.size()));
    for (const std::string& item : bp.items) stext(item);
  }

  void restriction() {
    const int64_t rows = sheet_->nrows();
    // One bit per row, rounded up to whole bytes: 8 rows take 1 byte, 9 take 2. With no rows the
    // division truncates to 0, so one zero byte is still written.
    const int64_t bytes = (rows - 1) / 8 + 1;
    std::string bits(static_cast<std::size_t>(bytes), '\0');
    for (int64_t r = 0; r < rows; ++r)
      if (sheet_->rows[static_cast<std::size_t>(r)].restricted)
        bits[static_cast<std::size_t>(r / 8)] =
            static_cast<char>(bits[static_cast<std::size_t>(r / 8)] | (1 << (r % 8)));
    record(rt::kRestriction, 5 + bytes);
    stext("");
    i32(rows);
    out_ += bits;
  }

  Sheet* sheet_;
  std::string out_;
};

}  // namespace

bool save_book_to_stream(Sheet* sheet, std::FILE* out) {
  if (sheet == nullptr || out == nullptr) return false;
  QwbWriter writer(sheet);
  const std::string& bytes = writer.write();
  // The flush is part of the result, since an error on buffered bytes may only show there.
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
}

bool q7s_save_book(Sheet* sheet, const std::string& path) {
  if (sheet == nullptr || path.empty()) {
    myperror("Internal Spreadsheet Error: Null BOOK in Save book.\n");
    return false;
  }
  // Set once the callback runs, which separates a file that was never opened, reported below, from
  // a failed write, which returns false with no message from here.
  bool opened = false;
  const bool ok = write_file_atomically(path, [sheet, &opened](std::FILE* out) {
    opened = true;
    return save_book_to_stream(sheet, out);
  });
  if (!opened) myperror("Quorbel Book file not saved.\n");
  return ok;
}

}  // namespace ostrel::q7s
