// The Excel workbook writer: versions, names, cell formats, the order of
// the records and the value of every cell.  The record bytes come from
// the encoders of biff_records, the file from compound_writer.
#include "import/xls_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "import/biff_records.h"
#include "import/byte_reader.h"
#include "import/compound.h"
#include "import/compound_writer.h"
#include "import/workbook_append.h"

namespace ostrel::q7s {

namespace {

// Writes a sheet as an Excel workbook, either new or as one more sheet in an existing one. run()
// settles the version, column order, formats and name, then write_stream() puts all records into
// the buffer of one BiffWriter, and store() sends the finished stream to a temporary file that
// takes the target's place on success. The column list, cell formats and row layout are fixed
// before the first record, because sizes, offsets and the logbook range depend on them. A failed
// step passes false up to run().
constexpr int64_t kMaxRows = 65534;         // refused at or above
constexpr int64_t kBiff5Rows = 16381;       // above: written as BIFF8
constexpr int64_t kOldVersionRows = 16383;  // the most a BIFF2-5 sheet holds here
constexpr std::size_t kInitialBuffer = 128 * BiffWriter::PAGE;
constexpr std::size_t kNewWorkbookLimit = 141'926'400;
// Rows are written in groups of 32: first their ROW records, then their cells, then one DBCELL
// record with the offsets.
constexpr int64_t kRowBlock = 32;
// Size of a whole ROW record, header included; the offsets in write_rows() rely on it.
constexpr std::size_t kRowRecord = 20;
// The first bounds the level list, the second the text that may still take the extra text behind
// it.
constexpr std::size_t kNoteLimit = 959, kExtraLimit = 919;

// The lookup in q7s_setup_logbook_headers() searches exactly these eight, so its bound must change
// with this list.
const char* const kLogbookHeads[8] = {"study", "study_title", "study_pinvestigator", "site", "file", "file_author",
                                      "sheet", "date"};
struct Alias {
  const char* alias;
  const char* name;
};
// Each name on the right must also stand in kLogbookHeads, because the lookup's result is used
// without a null test.
constexpr Alias kAliases[5] = {{"study_name", "study"},
                               {"site_name", "site"},
                               {"file_name", "file"},
                               {"sheet_name", "sheet"},
                               {"instance_time", "date"}};

bool is_number_column(int32_t type) {
  using namespace column_type;
  return type == kUnitsVariate || type == kScalar || type == kVariate || type == kMatrix || type == kDiagonal ||
         type == kSymmetric || type == kTable || type == kMargin;
}
bool factor_like(const Column* c) { return c->type < 0 || c->type == column_type::kFactor; }

// Day numbers of the 1600 base moved to the spreadsheet (1900) base.
double q7s_date_1600_to_1900(double v) {
  double d = v - 109512;
  if (d < 60) d -= 1;
  return d;
}

// Pads with blanks or cuts to exactly 12 bytes: "Trial" gets seven blanks, while "Quorbel Data"
// already fits.
std::string fixed12(std::string name) {
  name.resize(12, ' ');
  return name;
}

// Serves one write: the members carry the layout from step to step and are not reset, so each
// workbook needs a fresh object.
class XlsWrite {
 public:
  XlsWrite(Sheet* sheet, const std::string& path) : sheet_(sheet), path_(path) {}

  bool run() {
    Q7sState& s = q7s_state;
    const int64_t nrows = sheet_->nrows();
    if (nrows >= kMaxRows) {
      myperror("Too many rows (> 65535) for output to an Excel 97/2000 file.\n");
      return false;
    }
    if (nrows > kBiff5Rows) {
      myperror("Too many rows (> 16384) for a Excel 5/95 file, writing as Excel 97 instead.\n");
      // Set on the sheet itself before choose_version(), which gives it precedence over the
      // options. The sheet keeps this version after the write.
      sheet_->xls_version = 7;
    }
    choose_version();
    // Adding needs a workbook to add to: without one a new workbook is made.
    adding_ = s.add_to_excel && q7s_file_exists(path_);
    s.add_to_excel = adding_;
    w_.adding = adding_;
    logbook_ = s.logbook_out_format;
    w_.logbook = logbook_;
    order_columns();
    names_row_ = logbook_ || !s.no_names_in_txt;
    // An added sheet uses only the formats every workbook has.
    if (adding_) xf_.assign(cols_.size(), 0);
    else cell_formats();
    // The name must be ready before prepare_adding(), which puts it into the workbook's globals.
    name_ = sheet_name();
    if (logbook_) setup_logbook();
    // Runs before the temporary file is opened, so that a refusal here leaves none to clear up.
    if (adding_ && !prepare_adding()) return false;
    TempFile temp = Q7MkTempSaveName(path_);
    if (temp.file == nullptr) {
      myperror("Write XLS File - could not open temporary Excel file " + path_.substr(0, 100) + "\n");
      return false;
    }
    if (!adding_) {
      w_.xls_stream_limit = kNewWorkbookLimit;
      w_.xls_buf_len = kInitialBuffer;
      w_.xls_buf.assign(kInitialBuffer, 0);
      w_.xls_buf_pos = 0;
    }
    bool ok = true;
    // Larger sheets were switched to BIFF8 above, so this is met when prepare_adding() has taken
    // over the version of a BIFF5 workbook. The result is set to false instead of returning,
    // because the temporary file must still go through q7s_finish_temp_file().
    if (!w_.xls_ver_97 && nrows > kOldVersionRows) {
      myperror("Spreadsheet has more rows than a Excel file of this version can handle (16383).\n");
      ok = false;
    }
    ok = ok && write_stream() && store(temp.file);
    // The version really written goes back to the shared state, where choose_version() reads it as
    // the default for a later write.
    s.xls_ver_97 = w_.xls_ver_97;
    ok = q7s_finish_temp_file(temp, path_, ok);
    if (ok && adding_) {
      myperror("Adding sheet [" + name_ + "] to ");
      myperror(path_ + "\n");
    }
    return ok;
  }

 private:
  // The workbook at the path, its stream with the globals announcing the
  // new sheet in the buffer; the sheet's records follow.  The file itself
  // is only read: the result goes to a new file renamed over it.
  bool prepare_adding() {
    static const unsigned char kSignature[6] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1};
    const std::string shown = path_.substr(0, 100);
    if (!ByteReader::load(path_, image_)) {
      myperror("Write XLS File - could not open file " + shown + "\n");
      return false;
    }
    // Only a compound file (BIFF5 or BIFF8) can take another sheet.
    if (image_.size() < 8 || std::memcmp(image_.data(), kSignature, 6) != 0) {
      q7s_state.add_to_excel = false;
      return false;
    }
    WorkbookStream old;
    if (open_xls_file(image_, path_, old) != 0) {
      myperror("Write XLS File - could not open file " + shown + "\n");
      return false;
    }
    // The existing workbook decides the version here and overrides what choose_version() picked,
    // since one stream cannot mix BIFF5 and BIFF8 sheets.
    w_.xls_ver_2 = w_.xls_ver_34 = false;
    w_.xls_ver_97 = old.biff8;
    const std::size_t pages = old.bytes.size() / BiffWriter::PAGE;
    if ((pages + 1) * BiffWriter::PAGE + 1 > kAddStreamLimit) {
      myperror("Add to XLS File " + shown + ":\nExisting File size to large to ADD new pages.\n");
      return false;
    }
    std::vector<unsigned char> stream;
    if (!add_sheet_to_globals(old.bytes, old.biff8, path_, name_, stream)) return false;
    w_.xls_stream_limit = kAddStreamLimit;
    w_.xls_buf_len = (pages + 9) * BiffWriter::PAGE;
    w_.xls_buf = std::move(stream);
    // The write position must be taken before the resize: afterwards size() would count the zero
    // padding too, and the new records would start behind a gap.
    w_.xls_buf_pos = w_.xls_buf.size();
    w_.xls_buf.resize(w_.xls_buf_len, 0);
    return true;
  }

  // The sheet's own version comes first, then option 2 or 4, else -1 for no wish. xls_ver_34 is
  // true for BIFF2 as well and so stands for all versions without globals. With -1 the choice
  // between BIFF5 and BIFF8 falls to the shared xls_ver_97; a version of 5 forces BIFF5.
  void choose_version() {
    const Q7sState& s = q7s_state;
    int32_t v = sheet_->xls_version;
    if (v == 0) v = s.xls_option == 2 || s.xls_option == 4 ? s.xls_option : -1;
    w_.xls_ver_2 = v == 2;
    w_.xls_ver_34 = v == 2 || v == 3 || v == 4;
    w_.xls_ver_97 = v == 7 || (!w_.xls_ver_34 && v != 5 && s.xls_ver_97);
  }

  // The logbook layout puts the factor-like columns first, each group in
  // its old order; the sheet itself keeps its order.
  void order_columns() {
    // The sheet's columns are counted from 1, so entry 0 is passed over.
    for (int64_t k = 1; k <= sheet_->ncolumns(); ++k)
      cols_.push_back(sheet_->columns[static_cast<std::size_t>(k)].get());
    if (!logbook_) return;
    std::stable_partition(cols_.begin(), cols_.end(), factor_like);
    const auto f = std::count_if(cols_.begin(), cols_.end(), factor_like);
    // With three factor-like columns and a setting of 2, two count as factors and the third is
    // later labelled a treatment. The upper bound is at least 1 even when no column is
    // factor-like.
    factors_ = std::min<int64_t>(q7s_state.logbook_nfactors, std::max<int64_t>(f, 1));
  }

  // Gives each column the index of its cell format; BIFF2 to BIFF4 keep 0 throughout. Must follow
  // order_columns(), as the indexes run parallel to cols_.
  void cell_formats() {
    xf_.assign(cols_.size(), 0);
    if (w_.xls_ver_34) return;
    for (std::size_t k = 0; k < cols_.size(); ++k) {
      const Column* c = cols_[k];
      if (c->format == number_format::kExponent) {
        xf_[k] = 21;
      } else if (c->format == number_format::kDate) {
        const int32_t d = c->date_format;
        xf_[k] = d >= 21 && d <= 26 ? 22 : (d >= 36 && d <= 39 ? 24 : 23);
      } else if (c->format == number_format::kFixed && c->decimals >= 0) {
        // Each number of decimals gets one format, in order of first use. Columns with 2, 0 and 2
        // decimals give the list 2, 0 and the indexes 25, 26, 25. The globals are written from the
        // same list, so its order must not change afterwards.
        auto at = std::find(decimals_.begin(), decimals_.end(), c->decimals);
        if (at == decimals_.end()) at = decimals_.insert(decimals_.end(), c->decimals);
        xf_[k] = 25 + static_cast<unsigned>(at - decimals_.begin());
      }
    }
  }

  std::string sheet_name() {
    Q7sState& s = q7s_state;
    if (logbook_) return "LogBook Data";
    // The default is stored in the shared state, so a later write finds this name already set.
    if (s.excel_sheet_name.empty()) s.excel_sheet_name = sheet_->name.empty() ? "Quorbel Data" : sheet_->name;
    return fixed12(s.excel_sheet_name);
  }

  // Needs factors_ from order_columns(). The path and the fixed sheet name fill their headings
  // only when the sheet's description gave no value.
  void setup_logbook() {
    heads_ = q7s_setup_logbook_headers(sheet_);
    for (LogbookHeader& h : heads_) {
      if (h.has_value) continue;
      if (h.name == "file") h.value = path_;
      else if (h.name == "sheet") h.value = "LogBook Data";
      else continue;
      h.has_value = true;
    }
    // With eight headings, rows 0 to 7 hold them, rows 8 to 11 the four variable rows, row 12 the
    // names, and the data start at row 13. The range covers rows 8 to 12 of the factor columns,
    // the block that the reader's logbook layout expects.
    h_ = static_cast<int64_t>(heads_.size());
    s_ = h_ + 4;
    w_.xls_logbook_range = {1, h_, factors_, s_};
  }

  int64_t first_data_row() const { return logbook_ ? s_ + 1 : (names_row_ ? 1 : 0); }

  // The order of the calls is the order of the records in the file. Globals come first and only in
  // a new BIFF5 or BIFF8 workbook, since an added sheet finds them in the stream already.
  bool write_stream() {
    rows_ = sheet_->nrows() + first_data_row();
    // The logbook layout has one more column, at the left, for the heading words.
    columns_ = static_cast<int64_t>(cols_.size()) + (logbook_ ? 1 : 0);
    if (!w_.xls_ver_34 && !adding_ && !w_.xls_write_global_sheet(name_, decimals_)) return false;
    std::size_t defcolwidth = 0;
    if (!w_.xls_write_bof(false) || !w_.xls_setup_index(rows_)) return false;
    // A BIFF2-4 file has no globals: its texts' code page is said here.
    if (w_.xls_ver_34 && !w_.record(0x0042, ByteWriter().u16(1252))) return false;
    if (!w_.xls_ver_34 && !w_.xls_write_sheet_head(defcolwidth)) return false;
    if (logbook_ && !w_.xls_write_col_info(0, 20, 0)) return false;
    const int64_t shift = logbook_ ? 1 : 0;
    for (std::size_t k = 0; k < cols_.size(); ++k)
      if (!w_.xls_write_col_info(static_cast<int64_t>(k) + shift, cols_[k]->width, xf_[k])) return false;
    if (!w_.xls_write_dimensions(rows_, columns_) || !write_rows()) return false;
    if (w_.biff5() && !logbook_ && !notes()) return false;
    if (!w_.xls_ver_34) {
      if (!w_.xls_write_selection(sheet_->label_columns, adding_) || !w_.xls_write_gcolwidth(columns_)) return false;
      // A stream added to is lengthened too: it then always leaves the
      // mini stream, which never has to grow.
      if ((w_.xls_ver_97 || adding_) && !pad_to_regular_stream()) return false;
    }
    // Comes after the rows, because the DBCELL positions it needs are known only once write_rows()
    // is done.
    return w_.xls_write_index(dbcells_, defcolwidth, rows_) && w_.xls_write_eof();
  }

  // A BIFF8 stream is kept out of the compound file's mini stream: the
  // gap before EOF is filled with records that readers skip.
  bool pad_to_regular_stream() {
    constexpr unsigned kFiller = 0x0100;
    constexpr std::size_t kTarget = 4096, kEofSize = 4;
    // Compound files keep streams under 4096 bytes in the mini stream. From position 1000 the gap
    // is 3092, so a body of 2048 with its 4-byte header leads to 3052; the next gap of 1040 takes
    // a body of 1036 and ends at 4092, and EOF fills the last 4 bytes. A gap below 4 takes an
    // empty record and runs slightly over.
    while (w_.xls_buf_pos + kEofSize < kTarget) {
      const std::size_t gap = kTarget - kEofSize - w_.xls_buf_pos;
      const std::size_t body = gap >= 4 ? std::min<std::size_t>(gap - 4, 2048) : 0;
      if (!w_.record(kFiller, ByteWriter().zeros(body))) return false;
    }
    return true;
  }

  bool write_rows() {
    std::size_t block_start = 0;
    std::vector<std::size_t> cell_starts;
    for (int64_t p = 0; p < rows_; ++p) {
      if (p % kRowBlock == 0) {
        block_start = w_.xls_buf_pos;
        cell_starts.clear();
        // All ROW records of the block must stand together before its first cell, as the offsets
        // below assume.
        for (int64_t q = p; q < std::min(p + kRowBlock, rows_); ++q)
          if (!w_.xls_write_row(q, columns_)) return false;
      }
      cell_starts.push_back(w_.xls_buf_pos);
      if (!write_row(p)) return false;
      // Numbers still held back for a joint record belong to this row and must be written before
      // the next one starts.
      if (!w_.xls_mulrk_buffer.empty() && !w_.xls_write_mulrk(p)) return false;
      if ((p % kRowBlock == kRowBlock - 1 || p == rows_ - 1) && !w_.xls_ver_2) {
        // The first offset leads from the DBCELL back to the block's first ROW, the second from
        // the second ROW to the first cell, and the rest from one row's cells to the next. With
        // ROWs at 1000 and 1020, cells at 1040 and 1100 and the DBCELL at 1150, they are 150, 20
        // and 60.
        std::vector<uint32_t> offsets{static_cast<uint32_t>(w_.xls_buf_pos - block_start)};
        offsets.push_back(static_cast<uint32_t>(cell_starts[0] - (block_start + kRowRecord)));
        for (std::size_t i = 1; i < cell_starts.size(); ++i)
          offsets.push_back(static_cast<uint32_t>(cell_starts[i] - cell_starts[i - 1]));
        // Noted before the write, while the position still is the start of the DBCELL record.
        dbcells_.push_back(w_.xls_buf_pos);
        if (!w_.xls_write_dbcell(offsets)) return false;
      }
    }
    return true;
  }

  // Sends each file row to its kind: heading and variable rows of a logbook, then the names row,
  // which lies directly above the data, then data rows counted from 0.
  bool write_row(int64_t p) {
    if (logbook_ && p < s_) return logbook_row(p);
    if (names_row_ && p == first_data_row() - 1) return heading_row(p);
    return data_row(p, p - first_data_row());
  }

  bool heading_row(int64_t p) {
    const int64_t shift = logbook_ ? 1 : 0;
    if (logbook_ && !w_.xls_write_label(p, 0, "variable_name")) return false;
    // A logbook tells the types in its own rows, so its names go without marks.
    const bool decorate = !logbook_ && !q7s_state.plain_names;
    for (std::size_t k = 0; k < cols_.size(); ++k)
      if (!w_.xls_write_label(p, static_cast<int64_t>(k) + shift, xls_heading_text(cols_[k], decorate))) return false;
    return true;
  }

  bool logbook_row(int64_t p) {
    if (p < h_) {
      const LogbookHeader& head = heads_[static_cast<std::size_t>(p)];
      return w_.xls_write_label(p, 0, head.name) && (!head.has_value || w_.xls_write_label(p, 1, head.value));
    }
    // The four words match the 4 that setup_logbook() adds to the heading count; a change in one
    // needs the other.
    constexpr const char* kVariableRows[4] = {"variable_type", "variable_title", "units", "date"};
    if (!w_.xls_write_label(p, 0, kVariableRows[p - h_])) return false;
    // Only the type and title rows have cells for the columns; "units" and "date" get just their
    // word.
    for (std::size_t k = 0; k < cols_.size() && p - h_ < 2; ++k) {
      const Column* c = cols_[k];
      const auto col = static_cast<int64_t>(k) + 1;
      std::string text;
      if (p == h_) {
        if (c->type >= 1)
          text = c->type == column_type::kFactor ? (static_cast<int64_t>(k) < factors_ ? "factor" : "treatment")
                                                 : "measurement";
      } else {
        text = c->extra;
      }
      if (!w_.xls_write_label(p, col, text)) return false;
    }
    return true;
  }

  bool data_row(int64_t p, int64_t r) {
    const int64_t shift = logbook_ ? 1 : 0;
    auto n = static_cast<int64_t>(cols_.size());
    if (sheet_->kind == sheet_kind::kSymmetric) n = std::min(n, sheet_->label_columns + r);
    for (int64_t k = 0; k < n; ++k) {
      int state = cell(p, k + shift, cols_[static_cast<std::size_t>(k)], r);
      if (state < 0) return false;
      // A missing cell is marked only at the row's ends.
      if (state == 0 && (k == 0 || k == n - 1) && !w_.xls_write_blank(p, k + shift)) return false;
    }
    return true;
  }

  // One cell: 1 written or nothing to write, 0 missing, -1 a failed write.
  int cell(int64_t p, int64_t col, const Column* c, int64_t r) {
    const auto at = static_cast<std::size_t>(r);
    const auto number = [&](double v) {
      // The formats are indexed by column without the logbook's extra left column, so the shift is
      // taken off again.
      return w_.xls_write_number(p, col, xf_[static_cast<std::size_t>(col - (logbook_ ? 1 : 0))], v) ? 1 : -1;
    };
    const auto date = [&](double v) {
      return c->format == number_format::kDate && c->date_base != 0 ? q7s_date_1600_to_1900(v) : v;
    };
    if (is_text_type(c->type)) {
      if (at >= c->texts.size() || c->texts[at].empty()) return 0;
      return w_.xls_write_label(p, col, c->texts[at]) ? 1 : -1;
    }
    if (is_number_column(c->type)) {
      // A column shorter than the sheet writes nothing here and is not treated as missing.
      if (at >= c->numbers.size()) return 1;
      const double v = c->numbers[at];
      if (v <= sheet_->missing) return 0;
      return number(date(v));
    }
    if (c->type != column_type::kFactor) return 1;
    if (at >= c->numbers.size()) return 1;
    const double v = c->numbers[at];
    if (v <= sheet_->missing) return 0;
    // In a table, the ordinal one past the last level is the margin and gets its label. Any other
    // ordinal above the levels is written as a plain number.
    if (v > static_cast<double>(c->nlevels)) {
      if (sheet_->kind == sheet_kind::kTable && v == static_cast<double>(c->nlevels + 1))
        return w_.xls_write_label(p, col, sheet_->margin_label) ? 1 : -1;
      return number(v);
    }
    // A cell below level 1 (a damaged file's) has no label or level value.
    const std::size_t level = v >= 1 ? static_cast<std::size_t>(static_cast<int64_t>(v)) : 0;
    // For ordinal 2 with level values 10, 20 and labels "lo", "hi", display 0 writes 2, display 1
    // writes 20 and display 2 writes "hi". Without a matching level value the ordinal is written;
    // without a label nothing is.
    switch (c->factor_display) {
      case 0: return number(v);
      case 1:
        return level >= 1 && level <= c->level_values.size() ? number(date(c->level_values[level - 1])) : number(v);
      case 2:
        if (level < 1 || level > c->labels.size()) return 1;
        return w_.xls_write_label(p, col, c->labels[level - 1]) ? 1 : -1;
      default: return 1;
    }
  }

  // Notes at row 0: a factor's labels or level values, and the extra text.
  bool notes() {
    // The texts have the form that the reader's comment_parts() splits again: "!(10,20)" or
    // "!T(lo,hi)", then a line break and the extra text. Column k needs no shift, as logbooks get
    // no notes.
    for (std::size_t k = 0; k < cols_.size(); ++k) {
      const Column* c = cols_[k];
      std::string text;
      if (c->type == column_type::kFactor && (!c->labels.empty() || !c->level_values.empty())) {
        std::string list = c->labels.empty() ? "!(" : "!T(";
        const std::size_t n = c->labels.empty() ? c->level_values.size() : c->labels.size();
        for (std::size_t i = 0; i < n; ++i) {
          if (list.size() > kNoteLimit) break;
          if (i > 0) list += ",";
          if (!c->labels.empty()) {
            list += c->labels[i];
          } else {
            char b[40];
            std::snprintf(b, sizeof b, "%.12g", c->level_values[i]);
            list += b;
          }
        }
        // A list over the limit is dropped whole, because a partial one would give an incomplete
        // level order. The extra text can then stand alone.
        if (list.size() <= kNoteLimit) text = list + ")";
        if (!c->extra.empty() && text.size() <= kExtraLimit) text += (text.empty() ? "" : "\n") + c->extra;
      } else {
        text = c->extra;
      }
      if (!text.empty() && !w_.xls_write_note95(0, static_cast<int64_t>(k), text)) return false;
    }
    return true;
  }

  bool store(std::FILE* out) {
    // The buffer is longer than what was written; only the bytes up to the write position belong
    // to the stream.
    std::vector<unsigned char> stream(w_.xls_buf.begin(),
                                      w_.xls_buf.begin() + static_cast<std::ptrdiff_t>(w_.xls_buf_pos));
    // BIFF2 to BIFF4 files are the bare stream, without a compound file around it.
    if (w_.xls_ver_34) return std::fwrite(stream.data(), 1, stream.size(), out) == stream.size();
    if (adding_) {
      // The stream is replaced in the copy in memory, which is then written out whole; the
      // workbook on disk is not changed here.
      return xls_write_old_stream(image_, w_.xls_ver_97, stream, path_) &&
             std::fwrite(image_.data(), 1, image_.size(), out) == image_.size();
    }
    if (w_.xls_buf_len > w_.xls_stream_limit) {
      char b[160];
      std::snprintf(
          b, sizeof b,
          "XLS File too large (%lu) for this version of Tabrix.\nWrite to dBase (DBF) format to import into Excel\n",
          static_cast<unsigned long>(w_.xls_buf_len));
      myperror(b);
      return false;
    }
    return xls_write_new_stream(stream, w_.xls_ver_97, out);
  }

  Sheet* sheet_;
  std::string path_;
  BiffWriter w_;
  // Pointers into the sheet, which keeps ownership; xf_ below has one entry for each of them in
  // the same order.
  std::vector<Column*> cols_;
  std::vector<unsigned> xf_;
  std::vector<int64_t> decimals_;
  // Stream positions of the DBCELL records, one per row block; empty for BIFF2.
  std::vector<std::size_t> dbcells_;
  std::vector<LogbookHeader> heads_;
  std::string name_;
  bool logbook_ = false, names_row_ = true, adding_ = false;
  std::vector<unsigned char> image_;  // the copy of the workbook added to
  int64_t factors_ = 0, h_ = 0, s_ = 0, rows_ = 0, columns_ = 0;
};

}  // namespace

// A factor "Yield" with two fixed decimals becomes "Yield:2!", the marks that the reader takes off
// again. Decimals above 9 get no mark, as the reader takes a single digit.
std::string xls_heading_text(const Column* c, bool decorate) {
  std::string t = c->name.substr(0, 40);
  if (!decorate) return t;
  if (c->format == number_format::kDate) t += ":D";
  else if (c->format == number_format::kFixed && c->decimals >= 0 && c->decimals <= 9)
    t += ":" + std::to_string(c->decimals);
  if (c->type == column_type::kFactor) t += "!";
  return t;
}

// The eight standard headings come first, with or without a value, then one row for each unknown
// key. Keys are compared without regard to case.
std::vector<LogbookHeader> q7s_setup_logbook_headers(const Sheet* sheet) {
  std::vector<LogbookHeader> heads;
  if (sheet == nullptr) return heads;
  for (const char* n : kLogbookHeads) heads.push_back({n, "", false});
  // The pointer it returns leads into the vector, so it must not be kept across the push_back
  // below.
  const auto find = [&heads](std::string_view name) -> LogbookHeader* {
    for (std::size_t i = 0; i < 8; ++i)
      if (iequals(heads[i].name, name)) return &heads[i];
    return nullptr;
  };
  for (const std::string& line : sheet->description) {
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      // The first line without a colon serves as the title if none is set yet; further such lines
      // are dropped.
      LogbookHeader* title = find("study_title");
      if (!title->has_value) *title = {title->name, line, true};
      continue;
    }
    // Only the first colon splits: "site: North: plot 2" gives the key "site" and the value
    // "North: plot 2".
    const std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (LogbookHeader* h = find(key)) {
      *h = {h->name, value, true};
      continue;
    }
    const Alias* alias = std::find_if(std::begin(kAliases), std::end(kAliases),
                                      [&key](const Alias& a) { return iequals(a.alias, key); });
    if (alias != std::end(kAliases)) {
      LogbookHeader* h = find(alias->name);
      // An alias fills an empty heading only, whereas the heading's own name above replaces an
      // earlier value. So "site" wins over "site_name" in whichever order they come.
      if (!h->has_value) *h = {h->name, value, true};
      continue;
    }
    heads.push_back({key, value, true});
  }
  return heads;
}

// Refuses a missing sheet or one without rows or columns before any file is touched; the row
// writer can therefore count on at least one data row.
bool write_sheet_as_xls(Sheet* sheet, const std::string& path) {
  if (sheet == nullptr || sheet->nrows() < 1 || sheet->ncolumns() < 1 || sheet->get_column(1) == nullptr) return false;
  return XlsWrite(sheet, path).run();
}

}  // namespace ostrel::q7s
