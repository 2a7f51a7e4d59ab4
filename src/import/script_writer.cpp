// Writer of command scripts.  Every piece of text goes through the script
// output buffer: statement pieces are continued with a backslash when a
// line breaks before them, data pieces (the values after a READ) simply
// start a new line.  Each sheet kind has its writer; the frame around
// them writes the source comment, the POINTER over all columns and the
// closing statement.
#include "import/script_writer.h"

#include <cerrno>
#include <cstdlib>

#include "import/atomic_file.h"
#include "import/instat_reader.h"
#include "import/script_buffer.h"

namespace ostrel::q7s {

namespace {

namespace ct = column_type;

// Prefix of the library's temporary files; a script written under such a
// name closes and deletes itself when run.  Empty in this program, so
// every name carries it.
const std::string kTempFilePrefix;

// Level-count limits above which a factor's levels and labels are read
// as data structures instead of being listed in its FACTOR statement.
int64_t level_limit(bool values, bool labels) {
  // Values and labels share one statement, so having both gives the lowest limit. With 100 levels,
  // labels alone go to a structure (100 > 88), while values alone are still listed (100 <= 133).
  if (values && labels) return 57;
  if (labels) return 88;
  if (values) return 133;
  return 1000000;
}

bool is_units(const Column* c) { return c->type == ct::kUnitsText || c->type == ct::kUnitsVariate; }
// Only dates with date_base 0 are shifted by write_out_number. Other date columns keep their
// stored number, although they still get a drep option, which depends on the format alone.
bool is_date(const Column* c) { return c->format == number_format::kDate && c->date_base == 0; }

// Writes one sheet as a script. write() picks a body by sheet kind, and the bodies pass their text
// through st, data and end_data to the shared buffer. Two outcomes are kept apart: a body's result
// says whether the sheet could be expressed, ok_ whether the output was written. The sheet is
// borrowed and not left untouched: bodies may resize level lists, fill in labels or set names.
class ScriptWriter {
 public:
  ScriptWriter(Sheet* sheet, std::FILE* out) : s_(sheet), out_(out) {}

  bool write_ok() const { return ok_; }

  // The source lines, the body of the sheet's kind, the pointer and the
  // closing statement; the body's result.
  bool write(const std::string& path) {
    if (!s_->source_name.empty()) st("\"Data taken from File: " + s_->source_name + "\"\n\n");
    // The title goes out as data pieces, so a line break before one is a plain newline and not a
    // backslash continuation.
    if (!q7s_state.source.empty()) {
      data("DELETE [Redefine=yes] _stitle_ : TEXT _stitle_ : READ [print=*] _stitle_\n");
      data("'" + translate_out_str(q7s_state.source, 180) + "'");
      data(":\nPRINT [IPrint=*] _stitle_; Just=Left\n");
    }
    // Stays false for a kind without a writer. The pointer and the closing statement below are
    // written whatever the body returned, so a failed body still leaves a script with an ending.
    bool result = false;
    switch (s_->kind) {
      case sheet_kind::kVector: result = write_vector(); break;
      case sheet_kind::kMatrix: result = write_matrix(); break;
      case sheet_kind::kSymmetric: result = write_symmetricmatrix(); break;
      case sheet_kind::kDiagonal: result = write_diagonalmatrix(); break;
      case sheet_kind::kTable: result = write_table(); break;
      case sheet_kind::kScalar: result = write_scalars(); break;
      default: break;
    }
    if (!q7s_state.script_pointer.empty()) {
      st("DELETE [redefine=yes] " + q7s_state.script_pointer + "\n");
      st("POINTER " + q7s_state.script_pointer + "; !p(");
      // One piece per name lets the buffer break the line between columns. Column positions count
      // from 1.
      for (int64_t p = 1; p <= s_->ncolumns(); ++p) st((p > 1 ? "," : "") + s_->get_column(p)->name);
      st(")\n\n");
    }
    // Exactly one of these branches runs, and script_end_break wins over the others. Each passes
    // end as true, which flushes whatever is still buffered; without it the tail of the script
    // would stay in the shared buffer.
    if (q7s_state.script_end_break) piece("ENDBREAK\n\n", true, true);
    else if (path.find(kTempFilePrefix) != std::string::npos) piece("RETURN [CLOSE=yes;DELETE=yes]\n\n", true, true);
    else if (q7s_state.script_no_return) piece("\n", true, true);
    else piece("RETURN [CLOSE=yes]\n\n", true, true);
    return result;
  }

 private:
  // A failed write is remembered in ok_ and writing goes on. Nothing sets ok_ back to true, so one
  // failure marks the whole script.
  void piece(const std::string& text, bool statement, bool end) {
    if (!q7s_add_to_buf(text, statement, end, out_)) ok_ = false;
  }
  void st(const std::string& text) { piece(text, true, false); }
  void data(const std::string& text) { piece(text, false, false); }
  // Ends the statement group, so the buffer is written out at this point.
  void end_data(const std::string& text) { piece(text, false, true); }

  // "READ name" or "READ [print=*] name".
  static std::string read(const std::string& name) {
    return std::string(q7s_state.script_read_print ? "READ " : "READ [print=*] ") + name;
  }
  std::string number(double v, bool date) const { return write_out_number(date, v, s_->missing); }
  static std::string quoted(const std::string& text, std::size_t n = 90) {
    return "'" + translate_out_str(text, n) + "'";
  }

  // "; decimals=..", "; extra='..'" and "; drep=.." of a structure.
  void options(const Column* c, bool quote_extra, const char* decimals_prefix = "; decimals=") {
    // A negative decimals count means that none was set, and the option is left out.
    if (c->decimals >= 0) st(decimals_prefix + std::to_string(c->decimals));
    if (!c->extra.empty()) st("; extra='" + (quote_extra ? translate_out_str(c->extra, 90) : c->extra) + "'");
    if (c->format == number_format::kDate) st("; drep=" + std::to_string(c->date_format));
  }

  // The cells of a number column as data items.
  void number_cells(const Column* c, int64_t count, bool date) {
    // Each cell is a piece of its own with a trailing blank, so lines break between values and not
    // inside one. A count beyond the stored numbers is allowed: cell() supplies missing values,
    // which come out as "*".
    for (int64_t r = 0; r < count; ++r) data(number(cell(c, r), date) + " ");
  }
  // Rows count from 0 here, unlike column positions. A row outside the stored numbers reads as
  // missing, so columns of uneven length can be written without a check by the caller.
  double cell(const Column* c, int64_t r) const {
    return r >= 0 && r < static_cast<int64_t>(c->numbers.size()) ? c->numbers[static_cast<std::size_t>(r)]
                                                                 : s_->missing;
  }

  // ---- vector sheets ----

  bool write_vector() {
    if (s_->ncolumns() < 1) return false;
    for (int64_t p = 1; p <= s_->ncolumns(); ++p)
      st((p == 1 ? "DELETE [redefine=yes] " : ",") + s_->get_column(p)->name);
    // A lone newline is sent as data because the buffer leaves one-character data items on the
    // current line. As a statement piece it could get a backslash continuation in front of it.
    data("\n");
    // The columns must be defined before write_restriction names them in its RESTRICT statement.
    for (int64_t p = 1; p <= s_->ncolumns(); ++p) write_column(s_->get_column(p));
    // The other objects of an Instat worksheet this sheet was read from.
    if (q7s_state.instat_objects.read && s_ == q7s_state.instat_objects.sheet && !q7s_write_instat_extra(s_, out_))
      ok_ = false;
    write_restriction();
    return true;
  }

  // Declares a column and then reads its cells. Columns without cells get a declaration only and
  // return early, so an empty units column gets no UNITS statement. A type that no branch handles
  // writes nothing.
  void write_column(Column* c) {
    const bool has_cells = c->ncells() > 0;
    if (c->type == ct::kFactor) {
      write_factor_levels(c, c->ncells());
      if (!has_cells) return;
      // The cells are level numbers from 1 to nlevels and not level values, hence the ordinal
      // representation. With 3 levels, a cell of 2 is written as "2", while 0, 4 or a missing cell
      // becomes "*".
      st(read(c->name) + "; frepresentation=ordinal\n");
      for (const double v : c->numbers)
        data(v >= 1 && v <= static_cast<double>(c->nlevels) ? std::to_string(static_cast<int64_t>(v)) + " " : "* ");
      // The colon closes the data of the READ. The buffer does not start a new line for a data
      // piece that begins with a colon, so it stays behind the last value.
      data(":\n");
    } else if (is_text_type(c->type)) {
      if (!has_cells) {
        st("TEXT [values=*");
        st("] " + c->name + (c->extra.empty() ? "\n" : "; extra='" + translate_out_str(c->extra, 90) + "'\n"));
        return;
      }
      st("TEXT [nvalues=");
      st(std::to_string(c->ncells()) + "] " + c->name);
      if (!c->extra.empty()) st("; extra='" + translate_out_str(c->extra, 90) + "'");
      st("\n" + read(c->name) + "\n");
      // Each text is cut to 90 characters before its quotes are doubled, so the written form can
      // be longer than that.
      for (const std::string& t : c->texts) data(quoted(t) + " ");
      data(":\n");
    } else if (c->type == ct::kVariate || c->type == ct::kUnitsVariate) {
      if (!has_cells) {
        st("VARIATE [values=*");
        st("] " + c->name + (c->extra.empty() ? "" : "; extra='" + translate_out_str(c->extra, 90) + "'"));
        st(c->format == number_format::kDate ? "; drep=" + std::to_string(c->date_format) + "\n" : "\n");
        return;
      }
      st("VARIATE [nvalues=");
      st(std::to_string(c->ncells()) + "] " + c->name);
      options(c, true);
      st("\n" + read(c->name) + "\n");
      number_cells(c, c->ncells(), is_date(c));
      data(":\n");
    } else {
      return;
    }
    // Comes last because the column must be declared and filled before it is named as the units.
    if (is_units(c)) st("UNITS " + c->name + "\n");
  }

  // The FACTOR statement of a factor, with its levels and labels listed
  // in it, or read first as the structures _levels_ and _labels_ when
  // there are more than fit a statement.
  void write_factor_levels(Column* c, int64_t nvalues) {
    // Makes both lists agree with nlevels, since the statement below writes one entry per level.
    // With 4 levels and 3 values, the fourth value becomes missing and prints as "*"; added labels
    // are empty. An empty list means that none was given and stays empty. The change is made in
    // the column itself.
    if (!c->level_values.empty() && static_cast<int64_t>(c->level_values.size()) != c->nlevels)
      c->level_values.resize(static_cast<std::size_t>(std::max<int64_t>(c->nlevels, 0)), s_->missing);
    if (!c->labels.empty() && static_cast<int64_t>(c->labels.size()) != c->nlevels)
      c->labels.resize(static_cast<std::size_t>(std::max<int64_t>(c->nlevels, 0)));
    const bool values = !c->level_values.empty(), labels = !c->labels.empty();
    const int64_t limit = level_limit(values, labels);
    const bool date = is_date(c);
    // The factors of a table have no cells of their own to declare, so the part is left out there.
    // That is why the table writers can pass 0 for nvalues.
    const std::string nvalues_part = s_->kind == sheet_kind::kTable ? ""
                                     : c->ncells() > 0              ? ";nvalues=" + std::to_string(nvalues)
                                                                    : ";nvalues=*";
    if (c->nlevels > limit) {
      // Both structures must be complete before the FACTOR statement starts, because each is
      // written as statements of its own and FACTOR then refers to it by name.
      if (values) {
        std::vector<std::string> items;
        for (const double v : c->level_values) items.push_back(write_out_number(date, v, s_->missing));
        level_structure(items);
      }
      if (labels) {
        // Empty labels are replaced in the column itself, so the sheet keeps "<Null>" afterwards.
        // The listed form below writes an empty label as ''.
        for (std::string& l : c->labels)
          if (l.empty()) l = "<Null>";
        label_structure(c->labels, 90);
      }
      st("FACTOR [modify=yes");
      st(nvalues_part);
      if (values) st(";levels=!(#_levels_)");
      if (labels) st(";labels=!t(#_labels_)");
    } else {
      st("FACTOR [modify=yes");
      st(nvalues_part);
      if (!values) {
        st(";levels=" + std::to_string(c->nlevels));
      } else {
        st(";levels=!(");
        // Every item carries its own comma or the closing bracket, so a continued line starts with
        // a whole item.
        for (std::size_t i = 0; i < c->level_values.size(); ++i)
          st(write_out_number(date, c->level_values[i], s_->missing) + (i + 1 < c->level_values.size() ? "," : ")"));
      }
      if (labels) {
        st(";labels=!t(");
        for (std::size_t i = 0; i < c->labels.size(); ++i)
          st(quoted(c->labels[i]) + (i + 1 < c->labels.size() ? "," : ")"));
      }
    }
    // An unnamed factor is named after its position: the third column becomes F3.
    st("] " + (c->name.empty() ? "F" + std::to_string(c->position) : c->name));
    options(c, true);
    st("\n");
  }

  // The _levels_ variate and the _labels_ text of a long factor.
  void level_structure(const std::vector<std::string>& items) {
    // The name _levels_ is used again for each long factor, so the old structure is deleted first.
    // The FACTOR statement that uses it has to follow before the next long factor is written.
    st("DELETE [redefine=yes] _levels_\nVARIATE [nvalues=");
    st(std::to_string(items.size()) + "] _levels_\n" + read("_levels_") + "\n");
    for (const std::string& item : items) data(item + " ");
    data(":\n");
  }
  // Labels are cut to n characters: 90 for the factors of a sheet, 200 for the column factor of an
  // n-way table.
  void label_structure(const std::vector<std::string>& labels, std::size_t n) {
    st("DELETE [redefine=yes] _labels_\nTEXT [nvalues=");
    st(std::to_string(labels.size()) + "] _labels_\n" + read("_labels_") + "\n");
    for (const std::string& l : labels) data(quoted(l, n) + " ");
    data(":\n");
  }

  // Writes a 0/1 mask in which 0 marks a restricted row, then one RESTRICT over all columns.
  // Without restricted rows the statement names the columns and no mask. Either way the sheet's
  // pending mark is cleared, since the script now carries its restriction state.
  void write_restriction() {
    const bool restricted = s_->restricted && s_->nrows() > 0;
    if (restricted) {
      st("DELETE [redefine=yes] _rest_\n");
      st("READ [print=*;setnvalues=y] _rest_\n");
      for (const RowAttr& row : s_->rows) data(row.restricted ? "0 " : "1 ");
      data(":\n");
    }
    for (int64_t p = 1; p <= s_->ncolumns(); ++p) st((p == 1 ? "RESTRICT " : ",") + s_->get_column(p)->name);
    if (restricted && s_->ncolumns() > 0) st("; _rest_");
    data("\n");
    s_->restriction_pending = false;
  }

  // ---- matrix-like sheets ----

  // The row identifiers: a units column read as _rows_ or _trows_, or
  // the row count.
  std::string row_identifiers(const Column* units) {
    // Returns text for the rows option of the caller's statement. With a units column it first
    // writes complete statements of its own, so it has to be called before the caller begins that
    // statement.
    const std::string n = std::to_string(s_->nrows());
    if (units == nullptr) return n;
    const bool text = units->type == ct::kUnitsText;
    const std::string name = text ? "_trows_" : "_rows_";
    st("DELETE [redefine=yes] " + name + "\n");
    st(text ? "TEXT [nvalues=" : "VARIATE [nvalues=");
    st(n + "] " + name);
    if (!units->extra.empty()) st("; extra='" + units->extra + "'");
    if (units->format == number_format::kDate) st("; drep=" + std::to_string(units->date_format));
    st("\n" + read(name) + "\n");
    if (text) {
      for (const std::string& t : units->texts) data(quoted(t) + " ");
    } else {
      number_cells(units, units->ncells(), is_date(units));
    }
    data(":\n");
    // The form of the reference follows the structure's type: !t( for a text, !( for numbers.
    return text ? "!t(#_trows_)" : "!(#_rows_)";
  }

  Column* first_of_type(int32_t type, int64_t from = 1) const {
    for (int64_t p = from; p <= s_->ncolumns(); ++p)
      if (s_->get_column(p)->type == type) return s_->get_column(p);
    return nullptr;
  }
  Column* first_units(int64_t last) const {
    // The bound limits the search to the leading columns. A null result makes row_identifiers fall
    // back to the row count.
    for (int64_t p = 1; p <= std::min(last, s_->ncolumns()); ++p)
      if (is_units(s_->get_column(p))) return s_->get_column(p);
    return nullptr;
  }

  bool write_matrix() {
    // Here m is the number of value columns: with 5 columns and label_columns 2 it is 4. The loops
    // below start at the first matrix column instead, so the counts agree when that column stands
    // at position label_columns.
    const int64_t n = s_->nrows(), m = s_->ncolumns() - s_->label_columns + 1;
    if (s_->ncolumns() < 1 || n < 0 || m < 0) return false;
    st("DELETE [redefine=yes] " + s_->name + "\n");
    // With no rows or no value columns there is nothing to read, so the bare declaration ends the
    // group and counts as success.
    if (n == 0 || m == 0) {
      piece("MATRIX " + s_->name + "\n", true, true);
      return true;
    }
    const Column* first = first_of_type(ct::kMatrix);
    if (first == nullptr) return false;
    std::string columns = std::to_string(m);
    // Kind 1 reads the column names as numbers into _cols_, kind 2 as quoted texts into _tcols_.
    // Any other kind leaves just the column count.
    if (s_->heading_kind == 1 || s_->heading_kind == 2) {
      const bool text = s_->heading_kind == 2;
      const std::string name = text ? "_tcols_" : "_cols_";
      st("DELETE [redefine=yes] " + name + "\n");
      st(text ? "TEXT [nvalues=" : "VARIATE [nvalues=");
      st(std::to_string(m) + "] " + name + "\n" + read(name) + "\n");
      for (int64_t p = first->position; p <= s_->ncolumns(); ++p) {
        const std::string heading = s_->get_column(p)->name.substr(0, 40);
        data((text ? quoted(heading) : heading) + " ");
      }
      data(":\n");
      columns = text ? "!t(#_tcols_)" : "!(#_cols_)";
    }
    const std::string rows = row_identifiers(first_units(s_->label_columns + 1));
    st("MATRIX [rows=" + rows + ";columns=" + columns + "] " + s_->name);
    options(first, false);
    st("\n" + read(s_->name) + "\n");
    // The first matrix column decides for the whole matrix whether cells are shifted as dates.
    const bool date = is_date(first);
    // Values go out row by row: for 2 rows and 3 columns, the three cells of row 0 come first and
    // then those of row 1.
    for (int64_t r = 0; r < n; ++r)
      for (int64_t p = first->position; p <= s_->ncolumns(); ++p) data(number(cell(s_->get_column(p), r), date) + " ");
    end_data(":\n");
    return true;
  }

  bool write_symmetricmatrix() {
    const int64_t n = s_->nrows(), m = s_->ncolumns() - s_->label_columns + 1;
    if (n < 1 || m < 1) return false;
    st("DELETE [redefine=yes] " + s_->name + "\n");
    const Column* first = first_of_type(ct::kSymmetric);
    if (first == nullptr) return false;
    const std::string rows = row_identifiers(first_units(s_->ncolumns()));
    st("SYMMETRICMATRIX [rows=" + rows + "] " + s_->name);
    options(first, false);
    st("\n" + read(s_->name) + "\n");
    const bool date = is_date(first);
    // Column k holds the lower triangle from its diagonal down.
    for (int64_t i = 0; i < n; ++i)
      for (int64_t k = 0; k <= i; ++k) {
        // Row i of column k sits at index i - k, as each column starts at its diagonal. For n = 3
        // the (column, index) pairs are (0,0), (0,1), (1,0), (0,2), (1,1), (2,0): six values, the
        // lower triangle by rows. An absent column gives missing values.
        const Column* c = s_->get_column(first->position + k);
        data(number(c == nullptr ? s_->missing : cell(c, i - k), date) + " ");
      }
    end_data(":\n");
    return true;
  }

  bool write_diagonalmatrix() {
    const int64_t n = s_->nrows(), m = s_->ncolumns() - s_->label_columns + 1;
    if (s_->ncolumns() < 1 || n <= 0 || m <= 0) return false;
    // The last column holds the diagonal, and its name, cut to 40 characters, replaces the sheet's
    // name.
    const Column* diagonal = s_->get_column(s_->ncolumns());
    s_->name = diagonal->name.substr(0, 40);
    st("DELETE [redefine=yes] " + s_->name + "\n");
    const std::string rows = row_identifiers(first_units(s_->ncolumns()));
    st("DIAGONALMATRIX [rows=" + rows + "] " + s_->name);
    options(diagonal, true);
    st("\n" + read(s_->name) + "\n");
    // The count is the number of rows and not the column's own cell count, so a short column is
    // filled up with "*" to match the declared size.
    number_cells(diagonal, n, is_date(diagonal));
    end_data(":\n");
    return true;
  }

  // ---- tables ----

  bool write_table() {
    // With one factor, each column is a table of its own and the first also sets up the
    // classifying factor. The loop stops at the first column that fails. The group is closed and
    // flushed in either case.
    bool result = false;
    if (s_->table_factors == 1) {
      for (int64_t p = 1; p <= s_->ncolumns(); ++p) {
        result = write_1d_table(s_->get_column(p), p == 1);
        if (!result) break;
      }
    } else if (s_->table_factors == 2) {
      result = write_2d_table();
    } else {
      result = write_nway_table();
    }
    end_data("\n");
    return result;
  }

  // Handles one column of a one-way sheet. The call with define must come first, since it sets
  // classifier_, which the later columns use. A factor column counts as success without writing a
  // table; a column that is neither factor nor table ends the sheet.
  bool write_1d_table(Column* c, bool define) {
    if (define) {
      if (c->type == ct::kFactor) {
        write_factor_levels(c, 0);
        classifier_ = c->name;
      } else {
        // The counter is in the shared state, so names keep increasing from sheet to sheet: at 4
        // this gives _tfc_4, and the next one is _tfc_5. The same column is then written as a
        // table below.
        classifier_ = "_tfc_" + std::to_string(q7s_state.table_factor_no++);
        st("FACTOR [modify=yes;");
        st("levels=" + std::to_string(s_->nrows()) + "] " + classifier_ + "\n");
      }
    }
    if (c->type == ct::kFactor) return true;
    if (c->type != ct::kTable) return false;
    st("DELETE [redefine=yes] " + c->name + "\nTABLE [");
    st("class=" + classifier_ + ";margins=no] " + c->name);
    options(c, true, " ; decimals=");
    st("\n" + read(c->name) + "\n");
    number_cells(c, c->ncells(), is_date(c));
    data(":\n");
    return true;
  }

  // The levels of a table's last factor, one per value column: level
  // values and labels by the sheet's heading kind, listed in the FACTOR
  // statement or read first as structures when there are many.
  void column_factor(const std::vector<Column*>& columns, int64_t count, bool nway) {
    // Heading kind 1 gives level values, 2 gives labels and 3 gives both; any other kind writes
    // just the number of levels.
    const int32_t hk = s_->heading_kind;
    const bool values = hk == 1 || hk == 3, labels = hk == 2 || hk == 3;
    const int64_t limit = level_limit(values, labels);
    std::vector<std::string> level_values, level_labels;
    for (int64_t i = 0; i < count && i < static_cast<int64_t>(columns.size()); ++i) {
      const Column* c = columns[static_cast<std::size_t>(i)];
      if (!nway) {
        // For a two-way table with values alone, the column name is used as the level without
        // conversion, so it has to read as a number.
        level_values.push_back(hk == 3 ? write_out_number(false, c->heading_value, s_->missing) : c->name);
      } else {
        char* end = nullptr;
        errno = 0;
        const double v = c->name.empty() ? 0 : std::strtod(c->name.c_str(), &end);
        // True when the whole name was read as a number, not when the number is an integer: "12.5"
        // passes, while "12a" falls back to the heading value. The errno test, which needs the
        // reset above, rejects numbers out of range.
        const bool whole_number = !c->name.empty() && end != nullptr && *end == '\0' && errno == 0;
        level_values.push_back(write_out_number(false, hk != 3 && whole_number ? v : c->heading_value, s_->missing));
      }
      level_labels.push_back(hk == 3 && !c->heading.empty() ? c->heading : c->name);
    }
    const std::size_t label_limit = nway ? 200 : 90;
    const bool long_form = count > limit;
    // As with factors, the structures are written before the FACTOR statement that refers to them.
    if (long_form) {
      if (values) level_structure(level_values);
      if (labels) label_structure(level_labels, label_limit);
    }
    st("FACTOR [modify=yes");
    if (!values) {
      st(";levels=" + std::to_string(count));
    } else if (long_form) {
      st(";levels=!(#_levels_)");
    } else {
      st(";levels=!(");
      for (std::size_t i = 0; i < level_values.size(); ++i)
        st(level_values[i] + (i + 1 < level_values.size() ? "," : ")"));
    }
    if (labels && long_form) {
      st(";labels=!t(#_labels_)");
    } else if (labels) {
      st(";labels=!t(");
      for (std::size_t i = 0; i < level_labels.size(); ++i)
        st(quoted(level_labels[i], label_limit) + (i + 1 < level_labels.size() ? "," : ")"));
    }
    st("] " + s_->second_name + "\n");
  }

  // The rows of a table: the cells of its value columns, row by row.
  void table_values(const std::vector<Column*>& columns) {
    // The first value column decides the date handling for all cells. The column index runs
    // fastest, which matches second_name being the last factor in the class list.
    const bool date = !columns.empty() && is_date(columns.front());
    for (int64_t r = 0; r < s_->nrows(); ++r)
      for (const Column* c : columns) data(number(cell(c, r), date) + " ");
    data(":\n");
  }

  Column* first_factor_or_table() const {
    for (int64_t p = 1; p <= s_->ncolumns(); ++p) {
      Column* c = s_->get_column(p);
      if (c->type == ct::kFactor || c->type == ct::kTable) return c;
    }
    return nullptr;
  }

  bool write_2d_table() {
    Column* first = first_factor_or_table();
    if (first == nullptr) return false;
    // With a factor column in front, the remaining columns hold the values: 5 columns give k = 4
    // from position 2. Without one, a numbered row factor is made up and all 5 columns are values.
    int64_t k = s_->ncolumns() - 1;
    int64_t start = first->position + 1;
    std::string row_factor = first->name;
    if (first->type == ct::kFactor) {
      // An unmodified factor is not written again; the TABLE statement just refers to it by name.
      if (first->modified) write_factor_levels(first, 0);
    } else {
      row_factor = "_tf1_" + std::to_string(q7s_state.row_factor_no++);
      st("FACTOR [modify=yes;levels=" + std::to_string(s_->nrows()) + "] " + row_factor + "\n");
      k = s_->ncolumns();
      start = first->position;
    }
    std::vector<Column*> columns;
    for (int64_t p = start; p < start + k && p <= s_->ncolumns(); ++p) columns.push_back(s_->get_column(p));
    column_factor(columns, k, false);
    st("DELETE [redefine=yes] " + s_->name + "\nTABLE [");
    st("class=" + row_factor + "," + s_->second_name + ";margins=no] " + s_->name);
    if (!columns.empty()) options(columns.front(), false);
    st("\n" + read(s_->name) + "\n");
    table_values(columns);
    return true;
  }

  bool write_nway_table() {
    Column* first = first_factor_or_table();
    if (first == nullptr || first->type != ct::kFactor) return false;
    // The names go through this call before a statement uses them, so that the DELETE, FACTOR and
    // TABLE statements agree on the spelling.
    make_valid_quorbel_name(s_->name);
    make_valid_quorbel_name(first->name);
    make_valid_quorbel_name(s_->second_name);
    // One of the factors runs across the columns and has no column of its own. With 6 columns and
    // 3 factors there are 2 factor columns and k = 4 value columns. With margins the last of these
    // is no level, which leaves 3.
    const int64_t k = s_->ncolumns() - s_->table_factors + 1;
    const int64_t levels = s_->has_margins ? k - 1 : k;
    st("DELETE [redefine=yes] " + s_->name + "\n");
    std::vector<std::string> factors;
    int64_t p = first->position;
    // After this loop p is the first column that is not a factor; from there to the end the
    // columns hold values.
    for (; p <= s_->ncolumns() && s_->get_column(p)->type == ct::kFactor; ++p) {
      Column* f = s_->get_column(p);
      if (f->modified) write_factor_levels(f, 0);
    }
    std::vector<Column*> columns;
    for (int64_t q = p; q <= s_->ncolumns(); ++q) columns.push_back(s_->get_column(q));
    for (int64_t q = first->position; q <= s_->ncolumns(); ++q)
      if (s_->get_column(q)->type == ct::kFactor) factors.push_back(s_->get_column(q)->name);
    column_factor(columns, levels, true);
    st("TABLE [class=");
    for (std::size_t i = 0; i < factors.size(); ++i) st((i > 0 ? "," : "") + factors[i]);
    // The factor across the columns is named last because table_values writes the columns fastest.
    st("," + s_->second_name + (s_->has_margins ? ";margins=yes] " : ";margins=no] ") + s_->name);
    if (!columns.empty()) {
      const Column* c = columns.front();
      if (c->decimals >= 0) st("; decimals=" + std::to_string(c->decimals));
      if (!c->extra.empty()) st("; extra='" + c->extra + "'");
      // A minimum or maximum at or below the missing value counts as not set.
      if (c->minimum > s_->missing) st("; min=" + g12(c->minimum));
      if (c->maximum > s_->missing) st("; max=" + g12(c->maximum));
      if (c->format == number_format::kDate) st("; drep=" + std::to_string(c->date_format));
    }
    st("\n" + read(s_->name) + "\n");
    table_values(columns);
    return true;
  }

  static std::string g12(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", v);
    return text;
  }

  // ---- scalars ----

  bool write_scalars() {
    if (s_->ncolumns() < 1) return false;
    for (int64_t p = 0; p <= s_->ncolumns(); ++p) {
      const Column* c = s_->get_column(p);
      if (c->type != ct::kScalar) continue;
      st("DELETE [redefine=yes] " + c->name + "\nSCALAR " + c->name + "; ");
      // A scalar's value is in row 0 of its column; a column without numbers is written as "*".
      st(number(cell(c, 0), is_date(c)));
      options(c, true);
      data("\n");
    }
    end_data("\n");
    return true;
  }

  Sheet* s_;
  // Null stands for standard output, as the buffer takes it.
  std::FILE* out_;
  bool ok_ = true;
  // The classifying factor's name, kept from the first column of a one-way table for the columns
  // after it.
  std::string classifier_;
};

// Default names where the script needs a name for every column (or for
// the sheet's structure).
void give_default_names(Sheet* sheet) {
  // In these kinds the column names become structure names in the script. The diagonal kind
  // belongs here because its writer takes the sheet's name from the last column. The names are
  // stored in the sheet, so they remain after writing.
  const bool per_column = sheet->kind == sheet_kind::kVector || sheet->kind == sheet_kind::kDiagonal ||
                          sheet->kind == sheet_kind::kScalar ||
                          (sheet->kind == sheet_kind::kTable && sheet->table_factors == 1);
  if (!per_column) {
    if (sheet->name.empty()) sheet->name = q7s_def_column_name(0);
    return;
  }
  for (int64_t p = 1; p <= sheet->ncolumns(); ++p)
    if (sheet->get_column(p)->name.empty()) sheet->get_column(p)->name = q7s_def_column_name(0);
}

}  // namespace

// Writes to a stream that stays open and belongs to the caller. The path is used just to choose
// the closing statement. True needs both a body that succeeded and output that was written.
bool write_script_to_stream(Sheet* sheet, std::FILE* out, const std::string& path) {
  if (sheet == nullptr) return false;
  give_default_names(sheet);
  ScriptWriter writer(sheet, out);
  const bool result = writer.write(path);
  return writer.write_ok() && result;
}

bool write_sheet(Sheet* sheet, const std::string& path, int) {
  if (sheet == nullptr) return false;
  give_default_names(sheet);
  bool result = false;
  // The body's result is kept outside the return value, so write_file_atomically hears of failed
  // writes but not of a sheet that could not be fully expressed.
  const auto body = [sheet, &path, &result](std::FILE* out) {
    ScriptWriter writer(sheet, out);
    result = writer.write(path);
    return writer.write_ok();
  };
  if (path == "-") {
    const bool ok = body(nullptr);
    // The flush stands first in the condition so that it runs even when an earlier write failed.
    return std::fflush(stdout) == 0 && ok && result;
  }
  // A script whose writer gave up part way is still kept: it holds what
  // could be written and its closing statement.
  return write_file_atomically(path, body) && result;
}

}  // namespace ostrel::q7s
