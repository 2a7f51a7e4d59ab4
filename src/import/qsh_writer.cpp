// Writer of the native sheet file, versions 1 to 3, in this machine's byte
// order.  It lays the records out exactly as the reader of the same format
// takes them, so a written file reads back to the same sheet.
//
// Empty columns and rows are left out unless "/k" keeps them (a symmetric
// matrix is always written whole).  The column fields the format bounds
// (format, width, justification, decimals, factor counts) are normalised
// in the sheet as they are written.
#include "import/qsh_writer.h"

#include <cstring>

#include "import/atomic_file.h"
#include "import/qsh_reader.h"

namespace ostrel::q7s {

namespace {

namespace ct = column_type;

// Writes one sheet as a single forward stream of 4-byte words, 8-byte reals and counted texts. The
// header states how many columns and rows follow, so choose_rows_and_columns has to settle drop_
// and both counts before any byte goes out. The later steps ask the same dropped_column and
// dropped_row tests, which keeps the data in line with those counts. The sheet is borrowed, not
// owned, and some of its fields are changed on the way.
class QshWriter {
 public:
  QshWriter(Sheet* sheet, std::FILE* out, int version) : sheet_(sheet), out_(out), version_(version) {}

  // False at the first failed write (the caller closes the file).
  bool write() {
    choose_rows_and_columns();
    // A sheet without a kept column fails here, before the first byte is written.
    if (kept_columns_ == 0) return false;
    return write_header() && write_kind_section() && write_columns() && write_restriction() && write_trailing();
  }

  // Decides the dropping; true when something is left to write.
  bool choose_rows_and_columns() {
    drop_ = false;
    if (!q7s_state.keep_empty_columns && sheet_->kind != sheet_kind::kSymmetric) {
      const int64_t empty_columns = q7s_mark_empty_columns(sheet_);
      const int64_t empty_rows = q7s_mark_empty_rows(sheet_);
      drop_ = empty_columns > 0 || empty_rows > 0;
    }
    kept_columns_ = 0;
    // Columns are numbered from 1 but rows from 0, here and in the loops below.
    for (int64_t p = 1; p <= sheet_->ncolumns(); ++p)
      if (!dropped_column(sheet_->get_column(p))) ++kept_columns_;
    kept_rows_ = 0;
    for (int64_t r = 0; r < sheet_->nrows(); ++r)
      if (!dropped_row(r)) ++kept_rows_;
    return kept_columns_ > 0;
  }

  int64_t kept_columns() const { return kept_columns_; }

 private:
  // The empty flags count only while drop_ is set, so flags left on a sheet have no effect when
  // everything is kept.
  bool dropped_column(const Column* c) const { return drop_ && c->empty; }
  bool dropped_row(int64_t r) const { return drop_ && sheet_->rows[static_cast<std::size_t>(r)].empty; }

  // Values arrive as 64-bit numbers and must fit in 32 bits, the size of a word in the file.
  bool word(int64_t v) {
    const auto w = static_cast<int32_t>(v);
    return std::fwrite(&w, 4, 1, out_) == 1;
  }
  bool real(double v) { return std::fwrite(&v, 8, 1, out_) == 1; }
  // A text: its length, then its characters when it has any.
  bool text(const std::string& t) {
    // fwrite returns 0 for an item of size 0, which would look like a failed write, so an empty
    // text stops after its length.
    return word(static_cast<int64_t>(t.size())) && (t.empty() || std::fwrite(t.data(), t.size(), 1, out_) == 1);
  }
  // A name that must not be empty (the reader refuses an empty one).
  bool name(std::string& n) {
    // The reference is to the sheet's own string, so a name filled in here stays in the sheet
    // after the write.
    if (n.empty()) make_valid_quorbel_name(n);
    return !n.empty() && text(n);
  }

  bool write_header() {
    // A restriction is counted as one more column: with 5 kept columns and a restricted sheet the
    // word is 6, and write_restriction supplies the sixth record. The missing value stated here is
    // the one that missing cells are written as.
    const bool ok = word(kQshMagic[version_]) && word(sheet_->kind) &&
                    word(kept_columns_ + (sheet_->restricted ? 1 : 0)) && word(kept_rows_) && real(q7s_missing);
    if (!ok) return false;
    if (version_ >= 2 && !word(sheet_->file_flag ? 1 : 0)) return false;
    if (version_ == 3) {
      // The section word adds 8 for a description and 1024 for a min/max section, so a sheet with
      // both gives 1032. write_trailing repeats these two tests and must stay in step with them.
      const int32_t sections = (sheet_->description.empty() ? 0 : 8) + (q7s_count_minmax(sheet_) > 0 ? 1024 : 0);
      return word(sheet_->locked ? 1 : 0) && word(sections) && word(0) && word(0);
    }
    return true;
  }

  // The layout depends on the kind: matrices give their name and heading kind, a one-factor table
  // gives no names at all, and the kinds under default add nothing.
  bool write_kind_section() {
    switch (sheet_->kind) {
      case sheet_kind::kMatrix:
      case sheet_kind::kSymmetric: return name(sheet_->name) && word(sheet_->heading_kind);
      case sheet_kind::kTable:
        if (!word(sheet_->table_factors)) return false;
        if (version_ == 3 && !word(sheet_->has_margins ? 1 : 0)) return false;
        if (sheet_->table_factors > 1) {
          if (version_ == 3 && !word(sheet_->has_margins2 ? 1 : 0)) return false;
          // An empty second name cannot be written: the reader needs one.
          return name(sheet_->name) && word(sheet_->heading_kind) && !sheet_->second_name.empty() &&
                 text(sheet_->second_name);
        }
        return true;
      default: return true;
    }
  }

  bool two_factor_table() const { return sheet_->kind == sheet_kind::kTable && sheet_->table_factors > 1; }

  bool write_columns() {
    for (int64_t p = 1; p <= sheet_->ncolumns(); ++p) {
      Column* c = sheet_->get_column(p);
      if (!dropped_column(c) && !write_column(c)) return false;
    }
    return true;
  }

  // Rows written of a column: its cells in rows that are kept.
  int64_t kept_cells(const Column* c) const {
    // Counts over the column's own length, which may differ from the sheet's row count. A column
    // of 10 cells with 2 of its rows dropped gives 8, and the loops that write the cells must then
    // write 8.
    int64_t n = 0;
    for (int64_t r = 0; r < c->ncells(); ++r)
      if (!dropped_row(r)) ++n;
    return n;
  }

  bool write_attributes(Column* c) {
    if (is_text_type(c->type)) c->format = number_format::kShortest;
    else if (c->format <= 0 || c->format > 5) c->format = number_format::kGeneral;
    // This limit changes the sheet, while the tighter limits of versions 1 and 2 below apply to
    // the written value alone: a width of 75 stays 75 in the sheet and is written as 40, 60 or 75
    // for versions 1, 2 and 3.
    c->width = std::clamp<int64_t>(c->width, 2, 90);
    if (c->justify < 0 || c->justify > 2) c->justify = 0;
    // Before version 3 a date column is written with the general format, but the column itself
    // keeps its date format.
    const int32_t format = (version_ < 3 && c->format == number_format::kDate) ? number_format::kGeneral : c->format;
    const int64_t width = version_ == 1   ? std::min<int64_t>(c->width, 40)
                          : version_ == 2 ? std::min<int64_t>(c->width, 60)
                                          : c->width;
    // The field order is part of the format: in version 3 the extra text comes ahead of the format
    // and width words.
    if (version_ == 3 && !text(c->extra)) return false;
    if (!word(format) || !word(width)) return false;
    if (version_ >= 2 && !word(c->justify)) return false;
    if (version_ == 3) {
      // The calculation is not carried over.
      // A workbook's carried code of a factor or text rides in the high byte.
      const bool carries_code = (c->type == ct::kFactor || is_text_type(c->type)) && c->book_code > 0;
      // A protected word of 2 with a book code of 3 gives 2 + 3 * 256 = 770.
      const int64_t protection = c->protected_word + (carries_code ? c->book_code * 256 : 0);
      // Base and format share one word: base 2 with format 9 gives 2 * 64 + 9 = 137.
      return word(static_cast<int64_t>(c->date_base) * 64 + c->date_format) && word(protection) && word(0);
    }
    return true;
  }

  bool write_column(Column* c) {
    // In a two-factor table a body column may be written under its heading instead of its name. An
    // empty heading falls back to the name, which name() can fill in.
    const bool table_heading = c->type == ct::kTable && two_factor_table();
    std::string& shown =
        (table_heading && (sheet_->heading_kind == 2 || sheet_->heading_kind == 3) && !c->heading.empty()) ? c->heading
                                                                                                           : c->name;
    if (!word(c->type) || !word(kept_cells(c)) || !name(shown) || !write_attributes(c)) return false;
    // Factors and texts leave early because their records continue differently from the plain
    // number record at the end.
    if (c->type == ct::kFactor) return write_factor(c);
    if (is_text_type(c->type)) {
      int64_t widest = 0;
      for (const std::string& t : c->texts) widest = std::max<int64_t>(widest, static_cast<int64_t>(t.size()));
      // For a text column nlevels holds the length of the longest text, not a number of levels. It
      // is measured afresh here, so an outdated value does not reach the file.
      c->nlevels = widest;
      if (!word(widest)) return false;
      for (int64_t r = 0; r < c->ncells(); ++r)
        if (!dropped_row(r) && !text(c->texts[static_cast<std::size_t>(r)])) return false;
      return true;
    }
    // The heading value stands between the attributes and the decimals, and only for heading kind
    // 3.
    if (table_heading && sheet_->heading_kind == 3 && !real(c->heading_value)) return false;
    c->decimals = std::clamp<int64_t>(c->decimals, -1, 18);
    if (!word(c->decimals)) return false;
    return numbers(c, [](double v) { return q7s_is_missing(v) ? q7s_missing : v; });
  }

  // Value is a callable that maps a stored number to the one written. The row test is that of
  // kept_cells, so as many reals follow as the column record announced.
  template <typename Value>
  bool numbers(const Column* c, Value value) {
    for (int64_t r = 0; r < c->ncells(); ++r)
      if (!dropped_row(r) && !real(value(c->numbers[static_cast<std::size_t>(r)]))) return false;
    return true;
  }

  bool write_factor(Column* c) {
    // Brings the values to exactly nlevels entries, since the count written below is taken from
    // nlevels: 3 values for 4 levels gain one missing value, and a fifth would be cut.
    if (!c->level_values.empty()) c->level_values.resize(static_cast<std::size_t>(c->nlevels), q7s_missing);
    if (!c->labels.empty()) {
      c->labels.resize(static_cast<std::size_t>(c->nlevels));
      c->label_width = 0;
      for (const std::string& l : c->labels)
        c->label_width = std::max<int64_t>(c->label_width, static_cast<int64_t>(l.size()));
    }
    const bool margin = sheet_->kind == sheet_kind::kTable && sheet_->has_margins;
    // A table with margins has one more level than nlevels says. With 3 levels the file gets a
    // count of 4, the level values end with 4.0 and the labels end with "Margin"; the column's own
    // vectors stay at 3.
    const int64_t extra = margin ? 1 : 0;
    const int64_t nvalues = c->level_values.empty() ? 0 : c->nlevels + extra;
    const int64_t nlabels = c->labels.empty() ? 0 : c->nlevels + extra;
    if (!word(c->nlevels + extra) || !word(nvalues) || !word(nlabels)) return false;
    if (version_ >= 2 && !word(c->factor_display)) return false;
    if (nvalues > 0) {
      c->decimals = std::clamp<int64_t>(c->decimals, -1, 18);
      if (!word(c->decimals)) return false;
    }
    // The reader needs a label width above 0.
    if (nlabels > 0 && !word(std::max<int64_t>(c->label_width, 1))) return false;
    for (const double v : c->level_values)
      if (!real(q7s_is_missing(v) ? q7s_missing : v)) return false;
    if (nvalues > 0 && margin && !real(static_cast<double>(c->nlevels + 1))) return false;
    for (const std::string& l : c->labels)
      if (!text(l)) return false;
    if (nlabels > 0 && margin && !text("Margin")) return false;
    // Level numbers start at 1, so anything below 0.5 is written as missing.
    return numbers(c, [](double v) { return v < 0.5 ? q7s_missing : v; });
  }

  bool write_restriction() {
    if (!sheet_->restricted) return true;
    // The restriction is a short column record: type, row count, then one word per kept row,
    // without name or attributes.
    if (!word(ct::kRestriction) || !word(kept_rows_)) return false;
    for (int64_t r = 0; r < sheet_->nrows(); ++r)
      if (!dropped_row(r) && !word(sheet_->rows[static_cast<std::size_t>(r)].restricted ? 1 : 0)) return false;
    return true;
  }

  bool write_trailing() {
    if (version_ != 3) return true;
    if (!sheet_->description.empty() && !q7s_save_spread_description(sheet_, out_)) return false;
    const int64_t count = q7s_count_minmax(sheet_);
    // A count of zero writes no section at all, which agrees with the 1024 left out of the
    // header's section word.
    return count <= 0 || q7s_save_minmax(sheet_, count, out_);
  }

  Sheet* sheet_;
  std::FILE* out_;
  int version_;
  bool drop_ = false;
  int64_t kept_columns_ = 0, kept_rows_ = 0;
};

bool write_word(std::FILE* out, int64_t v) {
  const auto w = static_cast<int32_t>(v);
  return std::fwrite(&w, 4, 1, out) == 1;
}

}  // namespace

bool q7s_save_spread_description(const Sheet* sheet, std::FILE* out) {
  if (sheet == nullptr || out == nullptr) return false;
  // The lines lie one after another, each ended by a NUL.
  int64_t length = 0;
  for (const std::string& line : sheet->description) length += static_cast<int64_t>(line.size()) + 1;
  if (!write_word(out, length)) return false;
  // Each line adds at least 1 to the length, so 0 means there are no lines, and the zero word is
  // then the whole section.
  if (length == 0) return true;
  if (!write_word(out, static_cast<int64_t>(sheet->description.size()))) return false;
  for (const std::string& line : sheet->description) {
    if (!write_word(out, static_cast<int64_t>(line.size()))) return false;
    if (!line.empty() && std::fwrite(line.data(), line.size(), 1, out) != 1) return false;
  }
  return true;
}

namespace {

bool has_range(const Sheet* sheet, const Column* c) {
  // One bound above the missing value is enough; q7s_save_minmax then writes the other as missing.
  return c->minimum > sheet->missing || c->maximum > sheet->missing;
}
bool factor_or_text(const Column* c) { return c->type == ct::kFactor || is_text_type(c->type); }
// Vector and scalar sheets and one-factor tables give a range per column;
// the matrix-like sheets and larger tables only for their first columns.
bool ranges_per_column(const Sheet* sheet) {
  return sheet->kind == sheet_kind::kVector || sheet->kind == sheet_kind::kScalar ||
         (sheet->kind == sheet_kind::kTable && sheet->table_factors <= 1);
}
bool real_value(std::FILE* out, double v) { return std::fwrite(&v, 8, 1, out) == 1; }

}  // namespace

int64_t q7s_count_minmax(const Sheet* sheet) {
  if (sheet == nullptr) return 0;
  if (ranges_per_column(sheet)) {
    int64_t n = 0;
    for (int64_t p = 1; p <= sheet->ncolumns(); ++p) {
      const Column* c = sheet->get_column(p);
      if (!factor_or_text(c) && has_range(sheet, c)) ++n;
    }
    return n;
  }
  switch (sheet->kind) {
    case sheet_kind::kMatrix:
    case sheet_kind::kSymmetric:
    case sheet_kind::kDiagonal:
    case sheet_kind::kTable: {
      const Column* first = sheet->get_column(1);
      const Column* body = sheet->get_column(sheet->label_columns);
      if (first == nullptr || body == nullptr) return 0;
      // A matrix-like sheet gives 0, 1 or 2 entries: one for a leading units column and one for
      // the column at label_columns, which stands for the body.
      return (first->type == ct::kUnitsVariate && has_range(sheet, first) ? 1 : 0) + (has_range(sheet, body) ? 1 : 0);
    }
    default: return 0;
  }
}

bool q7s_save_minmax(const Sheet* sheet, int64_t count, std::FILE* out) {
  if (sheet == nullptr || out == nullptr || !write_word(out, count)) return false;
  if (count <= 0) return true;
  const bool matrix_like = !ranges_per_column(sheet);
  int64_t written = 0;
  for (int64_t j = 1; j <= sheet->ncolumns(); ++j) {
    const Column* c = sheet->get_column(j);
    // Factors and texts are passed over here as in the per-column count, so that both functions
    // agree on the entries.
    if (factor_or_text(c)) continue;
    if (has_range(sheet, c)) {
      const auto shown = [](double v) { return q7s_is_missing(v) ? q7s_missing : v; };
      if (!write_word(out, j) || !real_value(out, shown(c->minimum)) || !real_value(out, shown(c->maximum)))
        return false;
      if (++written == count) return true;
    }
    // With label_columns at 2, only columns 1 and 2 of a matrix-like sheet are looked at.
    if (matrix_like && c->position >= sheet->label_columns) break;
  }
  // The count is already in the file, so finding fewer ranges than it promises is a failure.
  return false;
}

bool save_sheet_to_stream(Sheet* sheet, std::FILE* out) {
  if (sheet == nullptr || out == nullptr) return false;
  // The clamp also keeps the version a valid index into kQshMagic: 0 becomes 1 and 7 becomes 3.
  const int version = static_cast<int>(std::clamp<int64_t>(q7s_state.qsh_version, 1, 3));
  QshWriter writer(sheet, out, version);
  const bool ok = writer.write();
  // The flush comes first in the test because buffered data may fail only when it is pushed out,
  // and it runs even after a failed write.
  return std::fflush(out) == 0 && ok;
}

bool save_sheet(Sheet* sheet, const std::string& path) {
  if (sheet == nullptr) return false;
  // Nothing to write makes no file.
  const int version = static_cast<int>(std::clamp<int64_t>(q7s_state.qsh_version, 1, 3));
  // This trial writer gets a null stream, which is sound only because choosing rows and columns
  // writes nothing. The real writer makes the same choice again.
  if (!QshWriter(sheet, nullptr, version).choose_rows_and_columns()) return false;
  return write_file_atomically(path, [sheet](std::FILE* out) { return save_sheet_to_stream(sheet, out); });
}

}  // namespace ostrel::q7s
