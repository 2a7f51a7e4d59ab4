// Reader of the native sheet file.
//
// Nothing the file says is trusted: every count is checked against the
// bytes that remain before anything is made for it (a file claiming 2^31
// rows or cells fails as damaged, it never allocates), and texts longer
// than what is kept are skipped, not read whole.
#include "import/qsh_reader.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "import/byte_reader.h"

namespace ostrel::q7s {

bool ByteReader::load(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Block by block (the name may be a pipe, whose size is not known).
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  out.clear();
  for (;;) {
    // Each round appends a full block and cuts it back to the bytes received. This comes before
    // the stream is tested, so the short last block is kept: a file of 70,000 bytes arrives as
    // 65,536 and then 4,464.
    const std::size_t at = out.size();
    out.resize(at + kBlock);
    in.read(reinterpret_cast<char*>(out.data() + at), static_cast<std::streamsize>(kBlock));
    out.resize(at + static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  // Reaching the end also sets the fail state; only bad() tells a real read fault from it. An
  // empty file therefore loads as success with no bytes.
  return !in.bad();
}

namespace {

namespace ct = column_type;

// Smallest size of one row's value in a column record: a real, or the
// length word of a text.
constexpr uint64_t kMinValueBytes = 4;

// Reads the file strictly front to back: magic word, header, a section that depends on the sheet
// kind, one record per column, then the comments if wanted. Nothing in the file gives the position
// of a part, so each method must consume exactly its own bytes for the next to start right.
// version_ decides which words are there at all.
class QshReader {
 public:
  explicit QshReader(std::vector<unsigned char> bytes) : in_(std::move(bytes)) {}

  bool read() {
    if (!read_magic() || !read_header() || !read_kind_section()) return false;
    for (int32_t j = 1; j <= columns_; ++j)
      if (!read_column(j)) return false;
    if (want_comments_ && !read_comments()) return false;
    return true;
  }

 private:
  bool read_magic() {
    int32_t first = 0;
    if (!in_.i32(first)) return false;
    for (int v = 1; v <= 3; ++v) {
      if (first == kQshMagic[v]) {
        version_ = v;
        return true;
      }
      // The magic word with its bytes swapped means a file of the other byte order; the flag is
      // set here, before any further number is read.
      if (first == static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(kQshMagic[v])))) {
        version_ = v;
        in_.reverse = true;
        return true;
      }
    }
    // Version 0 has no magic word. Its first word is already the sheet kind, 1 to 6, so the
    // position goes back to 0 for read_header to read it again.
    if (first >= 1 && first <= 6) {
      version_ = 0;
      return in_.seek(0);
    }
    return false;
  }

  // A text of the file: its first `keep` characters, the rest skipped.
  bool text(std::string& out, std::size_t keep, int32_t min_length = 0) {
    int32_t n = 0;
    // A negative length must fail before the cast, which would turn it into a huge size.
    if (!in_.i32(n) || n < min_length) return false;
    const auto length = static_cast<std::size_t>(n);
    // A length of 60 with keep 40 reads 40 bytes and skips 20, leaving the position behind the
    // text.
    return in_.bytes(std::min(length, keep), out) && in_.skip(length - std::min(length, keep));
  }

  bool read_header() {
    int32_t kind = 0, m = 0, r = 0;
    if (!in_.i32(kind) || kind < 1 || kind > 6) return false;
    if (!in_.i32(m) || m <= 0) return false;
    if (!in_.i32(r) || r < 0) return false;
    // Only a warning: the sheet is read with the first max_columns columns, and read() asks for no
    // more.
    if (m > q7s_state.max_columns) {
      myperror("Warning Columns above " + std::to_string(q7s_state.max_columns) + " NOT transfered!\n");
      m = static_cast<int32_t>(q7s_state.max_columns);
    }
    // A symmetric sheet is square, with at most one more column, which type_fits lets hold units
    // in first place.
    if (kind == sheet_kind::kSymmetric && m != r && m != r + 1) return false;
    columns_ = m;
    sheet_ = create_sheet();
    sheet_->kind = kind;
    // Every row needs at least one value somewhere in the file.
    if (!in_.fits(static_cast<uint64_t>(r), kMinValueBytes)) return false;
    if (!create_row_attr(sheet_, r)) return false;
    sheet_->file_version = version_;
    double missing = 0;
    if (!in_.f64(missing)) return false;
    sheet_->missing = missing;
    // Version 2 adds one flag word; version 3 has that word too, then four more and a block of
    // `extra` bytes that is passed over.
    if (version_ >= 2) {
      int32_t flag = 0;
      if (!in_.i32(flag)) return false;
      sheet_->file_flag = flag != 0;
    }
    if (version_ == 3) {
      int32_t locked = 0, sections = 0, reserved = 0, extra = 0;
      if (!in_.i32(locked) || !in_.i32(sections) || !in_.i32(reserved) || !in_.i32(extra) || extra < 0) return false;
      sheet_->locked = static_cast<int16_t>(locked) != 0;
      // Bit 0 must be clear and bit 1 set: sections = 2 asks for the comments, 3 does not. The
      // program setting must allow it as well.
      want_comments_ = (sections & 1) == 0 && (sections & 2) != 0 && q7s_state.qsh_read_tmissing;
      if (!in_.skip(static_cast<uint64_t>(extra))) return false;
    }
    return true;
  }

  bool read_kind_section() {
    int32_t w = 0;
    switch (sheet_->kind) {
      case sheet_kind::kMatrix:
      case sheet_kind::kSymmetric:
        if (!text(sheet_->name, 40, 1) || !in_.i32(w) || w < 0 || w > 2) return false;
        sheet_->heading_kind = w;
        return true;
      // This kind has no section of its own in the file, so nothing is read, only the column count
      // is checked.
      case sheet_kind::kDiagonal: return columns_ <= 2;
      case sheet_kind::kTable:
        if (!in_.i32(w) || w < 1 || w > 2) return false;
        sheet_->table_factors = w;
        if (version_ == 3) {
          if (!in_.i32(w) || w < 0) return false;
          sheet_->has_margins = w > 0;
        }
        // Only a table with two factors stores a heading kind and the two names; the second margin
        // word comes before them, and only in version 3.
        if (sheet_->table_factors == 2) {
          if (version_ == 3) {
            if (!in_.i32(w) || w < 0) return false;
            sheet_->has_margins2 = w > 0;
          }
          if (!text(sheet_->name, 40, 1) || !in_.i32(w) || w < 0 || w > 3) return false;
          sheet_->heading_kind = w;
          if (!text(sheet_->second_name, 40, 1)) return false;
        }
        return true;
      case sheet_kind::kScalar: return sheet_->nrows() == 1;
      default: return true;
    }
  }

  // The value count and the type must fit the sheet kind and record number.
  bool type_fits(int32_t type, int64_t n, int32_t j) const {
    const int64_t r = sheet_->nrows();
    switch (sheet_->kind) {
      case sheet_kind::kVector:
        // Only here may a record hold fewer values than the sheet has rows, and only here is a
        // restriction record accepted.
        return n <= r && (type == ct::kUnitsVariate || type == ct::kUnitsText || type == ct::kFactor ||
                          type == ct::kText || type == ct::kVariate || type == ct::kRestriction || type == ct::kMargin);
      case sheet_kind::kMatrix:
      case sheet_kind::kDiagonal: {
        const int32_t own = sheet_->kind == sheet_kind::kMatrix ? ct::kMatrix : ct::kDiagonal;
        return n == r && (type == own || (j == 1 && (type == ct::kUnitsText || type == ct::kUnitsVariate)));
      }
      case sheet_kind::kSymmetric:
        // A column comes either whole or without its leading values. With 5 rows and label_columns
        // 1, column 3 may hold 5 values or 5 - 3 + 1 = 3; add_column_data brings both to the same
        // shape.
        return (n == r || n == r - j + sheet_->label_columns) &&
               (type == ct::kSymmetric || (j == 1 && (type == ct::kUnitsText || type == ct::kUnitsVariate)));
      case sheet_kind::kTable:
        return n == r &&
               (j == 1 ? (type == ct::kFactor || type == ct::kTable) : (type == ct::kTable || type == ct::kMargin));
      case sheet_kind::kScalar: return n == r && type == ct::kScalar;
      default: return false;
    }
  }

  // More than 19 becomes 20, and a negative number becomes -1, which the width calculations treat
  // as open decimals.
  static int64_t clamp_decimals(int32_t d) { return d > 19 ? 20 : d < 0 ? -1 : d; }

  // Collects one column's words before the Column exists, since create_column needs the name and
  // the capacity, and the capacity is known only after the type part. The defaults stand for words
  // that older versions do not store.
  struct Record {
    int32_t type = 0, n = 0, format = 0, width = 0, justify = 0, date_format = 1, date_base = 0;
    int16_t protection = 0;
    int64_t decimals = -1, capacity = 25;
    std::string name, extra, calculation;
    bool has_extra = false, has_dates = false;
    double heading_value = 0;
    // Factor lists.
    int32_t nlevels = 0, nvalues = 0, nlabels = 0, display = 0, label_width = 0;
    int32_t widest = 0;
  };

  bool read_attributes(Record& rec) {
    if (version_ == 3) {
      if (!text(rec.extra, 40)) return false;
      // A single blank counts as no text.
      rec.has_extra = !rec.extra.empty() && rec.extra != " ";
    }
    if (version_ >= 1) {
      if (!in_.i32(rec.format) || !in_.i32(rec.width)) return false;
      if (rec.format == 0) rec.format = 1;
      if (rec.format < 1 || rec.format > 5) return false;
      // A width of 0 is kept, as it tells read_column to use the width computed from the data.
      if (rec.width != 0) rec.width = std::clamp(rec.width, 2, 90);
      // Text columns take the shortest format whatever the file says, and number columns never
      // keep it. Factors are left alone here, because read_type_part settles theirs from the
      // display.
      if (is_text_type(rec.type)) rec.format = number_format::kShortest;
      else if (rec.type != ct::kFactor && rec.format == number_format::kShortest) rec.format = 1;
    }
    if (version_ >= 2 && (!in_.i32(rec.justify) || rec.justify < 0 || rec.justify > 3)) return false;
    if (version_ == 3) {
      int32_t p = 0, protection = 0;
      if (!in_.i32(p)) return false;
      rec.has_dates = true;
      // One word packs both: 66 gives date format 2 and date base 1. A negative word can leave a
      // negative remainder, which the range test below replaces by 1.
      rec.date_format = p % 64;
      rec.date_base = p / 64;
      if (rec.date_format < 0 || rec.date_format > 40) rec.date_format = 1;
      if (rec.format == number_format::kDate && rec.date_format == 0) rec.date_format = rec.date_base = 1;
      if (!in_.i32(protection)) return false;
      rec.protection = static_cast<int16_t>(protection);
      int32_t length = 0;
      if (!in_.i32(length) || length < 0 || !in_.bytes(static_cast<std::size_t>(length), rec.calculation)) return false;
    }
    return true;
  }

  bool read_type_part(Record& rec) {
    int32_t w = 0;
    if (rec.type == ct::kFactor) {
      if (!in_.i32(rec.nlevels) || rec.nlevels < 0) return false;
      // Each list is either absent or has exactly one entry per level.
      if (!in_.i32(rec.nvalues) || (rec.nvalues != 0 && rec.nvalues != rec.nlevels)) return false;
      if (!in_.i32(rec.nlabels) || (rec.nlabels != 0 && rec.nlabels != rec.nlevels)) return false;
      if (version_ >= 2) {
        if (!in_.i32(rec.display) || rec.display < 0 || rec.display > 2) return false;
        // The order matters: a display by labels without labels falls to level values, and the
        // next line takes it on to 0 when there are none of those either.
        if (rec.display == 2 && rec.nlabels == 0) rec.display = 1;
        if (rec.display == 1 && rec.nvalues == 0) rec.display = 0;
        if (rec.display == 2) rec.format = number_format::kShortest;
        else if (rec.format == number_format::kShortest) rec.format = 1;
      } else {
        // Older versions store no display word, so the richest list present decides: labels, then
        // values, then plain level numbers.
        rec.display = rec.nlabels > 0 ? 2 : rec.nvalues > 0 ? 1 : 0;
      }
      if (rec.nvalues > 0) {
        if (!in_.i32(w)) return false;
        rec.decimals = clamp_decimals(w);
      }
      if (rec.nlabels > 0) {
        if (!in_.i32(rec.label_width) || rec.label_width <= 0) return false;
        // The same limit with which read_factor_lists cuts the labels; text columns get 90 below
        // for the same reason.
        rec.capacity = 40;
      }
      return true;
    }
    if (is_text_type(rec.type)) {
      if (!in_.i32(rec.widest) || rec.widest < 0) return false;
      rec.capacity = 90;
      return true;
    }
    if (rec.type == ct::kTable && sheet_->table_factors == 2 && sheet_->heading_kind == 3) {
      if (!in_.f64(rec.heading_value)) return false;
      if (q7s_is_missing(rec.heading_value)) rec.heading_value = sheet_->missing;
    }
    if (!in_.i32(w)) return false;
    rec.decimals = clamp_decimals(w);
    return true;
  }

  bool read_column(int32_t j) {
    Record rec;
    if (!in_.i32(rec.type) || !in_.i32(rec.n) || rec.n < 0) return false;
    const bool known = rec.type == ct::kUnitsVariate || rec.type == ct::kUnitsText ||
                       (rec.type >= 1 && rec.type <= 8) || rec.type == ct::kRestriction || rec.type == ct::kMargin;
    if (!known || !type_fits(rec.type, rec.n, j)) return false;
    // A restriction record has no name or attributes and makes no column; it marks rows of the
    // sheet instead.
    if (rec.type == ct::kRestriction) return read_restriction(rec.n);
    if (!text(rec.name, 40, 1)) return false;
    if (rec.type == ct::kDiagonal) sheet_->name = rec.name;
    if (!read_attributes(rec) || !read_type_part(rec)) return false;
    Column* c = create_column(sheet_, rec.type, rec.name, rec.capacity);
    if (c == nullptr) return false;
    // Format 1 with 0 to 9 decimals becomes the fixed format; with -1 or more than 9 it stays 1.
    if (rec.format <= 1 && rec.decimals >= 0 && rec.decimals <= 9) c->format = number_format::kFixed;
    else if (rec.format > 0) c->format = rec.format;
    c->decimals = rec.decimals;
    c->justify = rec.justify;
    c->protected_word = rec.protection;
    if (rec.has_dates) {
      c->date_format = rec.date_format;
      c->date_base = static_cast<int16_t>(rec.date_base);
    }
    if (rec.has_extra) c->extra = rec.extra;
    c->calculation = rec.calculation;
    if (rec.type == ct::kMargin) sheet_->margin_label = rec.name;
    // Must come before add_column_data, which checks each factor value against nlevels.
    if (rec.type == ct::kFactor && !read_factor_lists(c, rec)) return false;
    if (is_text_type(rec.type)) c->nlevels = rec.widest;
    if (rec.type == ct::kTable && sheet_->table_factors == 2) table_heading(c, rec, j);
    int64_t w = 0;
    if (!add_column_data(c, rec.n, w)) return false;
    if (rec.type == ct::kFactor && sheet_->kind == sheet_kind::kTable && sheet_->has_margins)
      w = std::max<int64_t>(w, static_cast<int64_t>(sheet_->margin_label.size()));
    // A width given in the file wins over the computed one.
    c->width = rec.width != 0 ? rec.width : w;
    c->text_size = rec.capacity;
    return true;
  }

  void table_heading(Column* c, const Record& rec, int32_t j) {
    c->heading = rec.name;
    switch (sheet_->heading_kind) {
      case 1: {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(c->name.c_str(), &end);
        // Only a name without any leading number, or one out of range, counts as missing: "12 kg"
        // gives 12.
        c->heading_value = (end == c->name.c_str() || errno != 0) ? sheet_->missing : v;
        break;
      }
      case 3: c->heading_value = rec.heading_value; break;
      // Numbers the data columns from 1: with label_columns 2, column 2 gets 1 and column 3 gets
      // 2.
      default: c->heading_value = static_cast<double>(j - sheet_->label_columns + 1);
    }
  }

  bool read_factor_lists(Column* c, const Record& rec) {
    c->nlevels = rec.nlevels;
    c->label_width = rec.label_width;
    c->factor_display = rec.display;
    // The resize below trusts this count, so the bytes for it must be there first.
    if (!in_.fits(static_cast<uint64_t>(rec.nvalues), 8)) return false;
    c->level_values.resize(static_cast<std::size_t>(rec.nvalues));
    for (double& v : c->level_values) {
      if (!in_.f64(v)) return false;
      if (q7s_is_missing(v)) v = sheet_->missing;
    }
    if (!in_.fits(static_cast<uint64_t>(rec.nlabels), 4)) return false;
    c->labels.resize(static_cast<std::size_t>(rec.nlabels));
    for (std::string& label : c->labels) {
      int32_t n = 0;
      // Reads the length word ahead and goes back, because text() wants to read it itself and does
      // not return it. The full length enters label_width even when only 40 characters are kept.
      const std::size_t at = in_.position();
      if (!in_.i32(n) || n < 0 || !in_.seek(at)) return false;
      if (!text(label, 40)) return false;
      c->label_width = std::max<int64_t>(c->label_width, n);
    }
    return true;
  }

  static int64_t value_width(int64_t w, double v, double missing) {
    if (v <= missing) return w;
    const double a = std::fabs(v);
    if (a > 1e-12 && a < 1e12)
      return std::max<int64_t>(w, static_cast<int64_t>(std::fabs(std::trunc(std::log10(a)))) + 3);
    return a == 0 ? w : 15;
  }

  bool add_column_data(Column* c, int32_t n, int64_t& w) {
    w = 3;
    int64_t count = n;
    if (count > 0 && c->type == ct::kSymmetric && count == sheet_->nrows()) {
      // A column stored whole starts with values that do not belong to its part of the triangle.
      // With 5 rows, label_columns 1 and position 3, two values of 8 bytes are skipped and 3 are
      // read.
      const int64_t lead = c->position - sheet_->label_columns;
      if (lead < 0 || lead > count || !in_.skip(static_cast<uint64_t>(lead) * 8)) return false;
      count -= lead;
    }
    if (is_text_type(c->type)) {
      if (!in_.fits(static_cast<uint64_t>(count), 4)) return false;
      c->texts.resize(static_cast<std::size_t>(count));
      for (std::string& t : c->texts) {
        if (!text(t, 90)) return false;
        w = std::max<int64_t>(w, static_cast<int64_t>(t.size()));
      }
    } else {
      if (!in_.fits(static_cast<uint64_t>(count), 8)) return false;
      c->numbers.resize(static_cast<std::size_t>(count));
      for (double& v : c->numbers) {
        if (!in_.f64(v)) return false;
        if (q7s_is_missing(v)) v = sheet_->missing;
        // A value that is not missing (NaN included) must be a level number.
        if (c->type == ct::kFactor && !(v <= sheet_->missing)) {
          // 2.5 rounds to 3 and differs from it, so it fails, as do 0 and numbers above nlevels.
          // For NaN the two range tests are false, but v != k is true.
          const double k = std::floor(v + 0.5);
          if (k < 1 || k > static_cast<double>(c->nlevels) || v != k) return false;
        }
        w = value_width(w, v, sheet_->missing);
      }
      if (c->type == ct::kFactor) {
        // Runs after all values are checked, because it may lower nlevels, and the values may
        // still name the level it removes.
        if (!factor_width(c, w)) return false;
      } else {
        // Two decimals add 3 for the point and digits, open decimals add 4, and none adds nothing.
        w += c->decimals > 0 ? c->decimals + 1 : c->decimals == -1 ? 4 : 0;
      }
    }
    w = std::max<int64_t>(w, static_cast<int64_t>(c->name.size()) + 2);
    return true;
  }

  bool factor_width(Column* c, int64_t& w) {
    if (sheet_->kind == sheet_kind::kTable && sheet_->has_margins && c->nlevels > 1) {
      // The last level is the margin level that the writer adds.
      --c->nlevels;
      // The lists must shrink with nlevels to keep one entry per level; absent lists stay absent.
      if (!c->level_values.empty()) c->level_values.resize(static_cast<std::size_t>(c->nlevels));
      if (!c->labels.empty()) c->labels.resize(static_cast<std::size_t>(c->nlevels));
    }
    switch (c->factor_display) {
      case 0: return true;
      case 1: w += c->decimals > 0 ? c->decimals + 1 : c->decimals == -1 ? 4 : 0; return true;
      case 2:
        // Starts over, since the labels are shown and the width of the level numbers no longer
        // counts.
        w = 3;
        for (const std::string& l : c->labels) w = std::max<int64_t>(w, static_cast<int64_t>(l.size()));
        return true;
      default: return false;
    }
  }

  bool read_restriction(int32_t n) {
    int64_t count = 0;
    // type_fits has already limited n to the row count. With a shorter record the rows behind it
    // keep the mark they had.
    for (int64_t i = 0; i < n && i < sheet_->nrows(); ++i) {
      int32_t mark = 0;
      if (!in_.i32(mark) || (mark != 0 && mark != 1)) return false;
      sheet_->rows[static_cast<std::size_t>(i)].restricted = mark == 1;
      count += mark;
    }
    sheet_->nrestricted = count;
    sheet_->restriction_pending = true;
    sheet_->restricted = count > 0;
    return true;
  }

  bool read_comments() {
    int32_t k = 0;
    if (!in_.i32(k) || k < 0) return false;
    for (int32_t i = 0; i < k; ++i) {
      int32_t row = 0, position = 0, count = 0;
      if (!in_.i32(row) || !in_.i32(position) || !in_.skip(8) || !in_.i32(count)) return false;
      std::string t;
      // count only tells whether a text follows; text() reads the length from a word of its own.
      if (count > 0 && !text(t, 20)) return false;
      // Only a comment starting with "*M" has an effect: it makes its cell missing, or empty in a
      // text column.
      if (t.rfind("*M", 0) != 0) continue;
      Column* c = sheet_->get_column(position);
      // A comment for a cell outside the sheet is passed over and does not fail the file.
      if (c == nullptr || row < 0 || row >= c->ncells()) continue;
      if (is_text_type(c->type)) c->texts[static_cast<std::size_t>(row)].clear();
      else c->numbers[static_cast<std::size_t>(row)] = sheet_->missing;
    }
    return true;
  }

  ByteReader in_;
  int version_ = 0;
  // Number of columns to read, already cut to the program's limit.
  int32_t columns_ = 0;
  bool want_comments_ = false;
  Sheet* sheet_ = nullptr;
};

}  // namespace

bool read_sheet_from_bytes(std::vector<unsigned char> bytes) { return QshReader(std::move(bytes)).read(); }

bool read_file_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) return false;
  return read_sheet_from_bytes(std::move(bytes));
}

}  // namespace ostrel::q7s
