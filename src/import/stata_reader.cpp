// Reader of Stata dataset files (versions 103 to 113, either byte order).
//
// The file is read from memory with every count checked against the bytes
// that remain: a file whose data or value-label tables are cut short fails
// with a message instead of giving a sheet with missing rows or labels,
// and a label text is never read past the end of its table.
#include "import/stata_reader.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "import/byte_reader.h"
#include "import/convert.h"
#include "import/field_text.h"
#include "import/sheet.h"

namespace ostrel::q7s {

// The upper limit itself is still a value; only numbers above it are missing. NaN and infinities
// are caught first, as a NaN would pass both comparisons.
bool stata_is_missing(double missing, double value, double stata_max) {
  return !std::isfinite(value) || value <= missing || value > stata_max;
}

namespace {

enum class Kind { kByte, kInt, kLong, kFloat, kDouble, kText };

// One variable as the descriptors give it. `width` is its byte count within an observation;
// `label_name` is kept until the label tables, which follow the data, have been read.
struct Variable {
  Kind kind = Kind::kDouble;
  std::size_t width = 0;
  std::string name, label_name, label;
};

// values[i] and labels[i] belong together; both readers fill the two lists to the same length.
struct LabelTable {
  std::string name;
  std::vector<double> values;
  std::vector<std::string> labels;
};

constexpr std::size_t kTextKeep = 90;
constexpr std::size_t kLabelKeep = 80;
constexpr int32_t kLongestTable = 5'823'712;
constexpr int32_t kMostLabels = 65'536;

// Reads one file front to back. Each stage leaves in_ exactly where the next one starts, so a
// stage must consume every field, even those it has no use for. obs_length_ and tables_
// accumulate, so an object serves for a single read().
class StataReader {
 public:
  explicit StataReader(std::vector<unsigned char> bytes) : in_(std::move(bytes)) {}

  bool read() {
    if (!read_header() || !read_descriptors() || !make_sheet()) return false;
    if (!read_data() || !read_tables()) return false;
    // Factors can be made only now, as the tables come after the data in the file. Widths are set
    // last because the conversion changes what a column shows.
    make_factors();
    for (int64_t p = 1; p <= sheet_->ncolumns(); ++p) q7s_set_default_column_width(sheet_->get_column(p));
    return true;
  }

 private:
  // Version 113 is the boundary for type codes, missing codes and the largest double.
  bool old() const { return version_ < 113; }
  // Length of a name without its NUL; the fields in the file are one byte longer.
  std::size_t name_width() const { return version_ <= 108 ? 8 : 32; }

  bool read_header() {
    uint8_t order = 0, type = 0, unused = 0;
    if (!in_.u8(version_) || !in_.u8(order) || !in_.u8(type) || !in_.u8(unused)) return false;
    if (version_ != 103 && version_ != 104 && version_ != 105 && version_ != 106 && version_ != 108 &&
        version_ != 110 && version_ != 113)
      return false;
    if ((order != 1 && order != 2) || (type != 1 && type != 2)) return false;
    // The four bytes before this need no byte order. The switch must be set before the first wider
    // number, the variable count, is read.
    in_.reverse = order == 1;  // big-endian on this little-endian machine
    stata_max_ = old() ? 1.7e100 : 8.988e307;
    int16_t k = 0;
    if (!in_.i16(k) || !in_.i32(nobs_)) return false;
    nvars_ = k;
    std::string label, stamp;
    const std::size_t label_width = version_ <= 106 ? 32 : 81;
    if (!in_.bytes(label_width, label)) return false;
    dataset_label_ = field_text(label);
    if (version_ >= 105) {
      if (dataset_label_.size() > (version_ <= 106 ? 31u : 81u)) return false;
      if (!in_.bytes(18, stamp) || stamp.back() != '\0') return false;
    }
    // Later stages rely on both counts being positive: create_row_attr refuses zero rows, and the
    // fit test needs a real observation length.
    return nvars_ > 0 && nobs_ > 0;
  }

  bool type_of(uint8_t code, Variable& v) const {
    // Text codes carry their own width. Before 113, code 128 is one byte wide and 207 is 80; in
    // 113 the code is the width, and code 0 is refused below.
    if (old() ? code >= 128 : code <= 250) {
      v.kind = Kind::kText;
      v.width = old() ? code - 127u : code;
      return v.width > 0;
    }
    const uint8_t base = old() ? 0 : 251;
    // Number types are the letters b, i, l, f and d before version 113, and the codes 251 to 255
    // in it.
    const unsigned codes[5] = {old() ? 'b' : base + 0u, old() ? 'i' : base + 1u, old() ? 'l' : base + 2u,
                               old() ? 'f' : base + 3u, old() ? 'd' : base + 4u};
    constexpr Kind kinds[5] = {Kind::kByte, Kind::kInt, Kind::kLong, Kind::kFloat, Kind::kDouble};
    constexpr std::size_t widths[5] = {1, 2, 4, 4, 8};
    for (int i = 0; i < 5; ++i) {
      if (code == codes[i]) {
        v.kind = kinds[i];
        v.width = widths[i];
        return true;
      }
    }
    return false;
  }

  // A list of one fixed field per variable, each kept whole up to its NUL.
  bool field_list(std::size_t width, std::string Variable::*into, std::size_t keep) {
    std::string field;
    for (Variable& v : vars_) {
      if (!in_.bytes(width, field)) return false;
      v.*into = field_text(field, keep);
    }
    return true;
  }

  bool read_descriptors() {
    const auto k = static_cast<std::size_t>(nvars_);
    // Each variable needs at least its type byte, so a count larger than the rest of the file is
    // refused before memory is taken for it.
    if (!in_.fits(k, 1)) return false;
    vars_.resize(k);
    for (Variable& v : vars_) {
      uint8_t code = 0;
      if (!in_.u8(code) || !type_of(code, v)) return false;
      obs_length_ += v.width;
    }
    const std::size_t w = name_width();
    if (!field_list(w + 1, &Variable::name, w)) return false;
    // Steps over the sort list, which has two bytes per variable and a two-byte terminator, and
    // then the display formats of 7 or 12 bytes per variable.
    if (!in_.skip(2 * (k + 1))) return false;
    if (!in_.skip(k * (version_ <= 104 ? 7 : 12))) return false;
    if (!field_list(w + 1, &Variable::label_name, w)) return false;
    // Variable labels are cut to 40 characters, the most that Column::extra holds.
    if (!field_list(version_ <= 106 ? 32 : 81, &Variable::label, 40)) return false;
    return version_ < 105 || skip_expansion_fields();
  }

  // Each expansion field is a type byte, a length and that many bytes; the length has two bytes up
  // to version 108 and four after. A length of zero or less ends the list. Versions 103 and 104
  // have no such list.
  bool skip_expansion_fields() {
    for (;;) {
      uint8_t type = 0;
      int32_t length = 0;
      if (!in_.u8(type)) return false;
      if (version_ <= 108) {
        int16_t short_length = 0;
        if (!in_.i16(short_length)) return false;
        length = short_length;
      } else if (!in_.i32(length)) {
        return false;
      }
      if (length <= 0) return true;
      if (!in_.skip(static_cast<uint64_t>(length))) return false;
    }
  }

  bool make_sheet() {
    // Every observation must be in the file: a shorter file is cut off, and
    // no sheet is sized from a count that the file cannot hold.
    if (!in_.fits(static_cast<uint64_t>(nobs_), obs_length_)) {
      myperror("Error: Stata file ends inside its data!\n");
      return false;
    }
    kept_ = vars_.size();
    if (static_cast<int64_t>(kept_) > q7s_state.max_columns) {
      myperror("Warning Columns above " + std::to_string(q7s_state.max_columns) + " NOT transfered!\n");
      // The surplus entries stay in vars_, since read_data must still step over their bytes in
      // each observation.
      kept_ = static_cast<std::size_t>(q7s_state.max_columns);
    }
    sheet_ = create_sheet();
    sheet_->kind = sheet_kind::kVector;
    sheet_->source_type = 23;
    // Must come before the columns are made, because create_column_with_memory fills their cells
    // with this value.
    sheet_->missing = q7s_missing;
    if (!create_row_attr(sheet_, nobs_)) return false;
    if (!dataset_label_.empty()) sheet_->description.push_back(dataset_label_);
    for (std::size_t j = 0; j < kept_; ++j) {
      const Variable& v = vars_[j];
      const int32_t type = v.kind == Kind::kText ? column_type::kText : column_type::kVariate;
      // An unnamed variable gets "_" because create_column_with_memory refuses an empty name.
      // Variable j becomes column j + 1, as Row holds index 0; later stages depend on that
      // pairing.
      Column* c = create_column_with_memory(sheet_, type, v.name.empty() ? "_" : v.name, nobs_);
      if (c == nullptr) return false;
      if (!v.label.empty()) c->extra = v.label;
    }
    return true;
  }

  // The value of a number variable, or the sheet's missing value for the
  // version's missing codes.
  double number(const Variable& v) {
    // Starts as missing, so a case below only has to store real values. Read results are not
    // tested, because make_sheet has already checked that all observations fit.
    double x = sheet_->missing;
    switch (v.kind) {
      case Kind::kByte: {
        uint8_t b = 0;
        in_.u8(b);
        const auto s = static_cast<int8_t>(b);
        // Before 113 only the highest value of an integer type is missing; in 113 a range at the
        // top is. A byte of 101 is thus a value in version 110 and missing in version 113. The int
        // and long cases work the same way.
        if (old() ? s != 127 : s <= 100) x = s;
        break;
      }
      case Kind::kInt: {
        int16_t s = 0;
        in_.i16(s);
        if (old() ? s != 32767 : s <= 32740) x = s;
        break;
      }
      case Kind::kLong: {
        int32_t s = 0;
        in_.i32(s);
        if (old() ? s != 2147483647 : s <= 2147483620) x = s;
        break;
      }
      case Kind::kFloat: {
        float f = 0;
        in_.f32(f);
        // Floats need their own limit, since their missing codes lie far below stata_max_ in
        // either format. A NaN passes the negated test and is turned into missing by the final
        // check.
        if (old() ? !(f >= 1.7e38f) : !(f > 1.701e38f)) x = f;
        break;
      }
      default: {
        double d = 0;
        in_.f64(d);
        x = d;
        break;
      }
    }
    return stata_is_missing(sheet_->missing, x, stata_max_) ? sheet_->missing : x;
  }

  bool read_data() {
    // Taken from the global defaults, not from the sheet's copy of the options.
    const bool strip = q7s_state.defaults.strip_label_blanks;
    for (int32_t r = 0; r < nobs_; ++r) {
      const auto row = static_cast<std::size_t>(r);
      for (std::size_t j = 0; j < vars_.size(); ++j) {
        const Variable& v = vars_[j];
        if (j >= kept_) {
          // Variables over the column limit are skipped byte for byte; otherwise the next
          // observation would start at the wrong place.
          in_.skip(v.width);
          continue;
        }
        Column* c = sheet_->columns[j + 1].get();
        if (v.kind == Kind::kText) {
          std::string raw;
          in_.bytes(v.width, raw);
          std::string t = field_text(raw, kTextKeep);
          if (strip) strip_trailing_blanks(t);
          c->texts[row] = std::move(t);
        } else {
          c->numbers[row] = number(v);
        }
      }
    }
    return true;  // the observations were checked to fit when the sheet was made
  }

  // Fails the whole read. stop_tables, by contrast, returns true, so the sheet and the tables read
  // so far are kept.
  bool cut_short() {
    myperror("Error: Stata file ends inside a value-label table!\n");
    return false;
  }

  // Layout up to version 106: a count, a 10-byte name, all the two-byte values, then all the
  // 8-byte labels. That makes 10 bytes per entry, which is what the fit test uses. A count of zero
  // gives an empty table and reading goes on.
  bool read_old_table() {
    int16_t n = 0;
    std::string name;
    if (!in_.i16(n) || !in_.bytes(10, name)) return cut_short();
    if (n < 0) {
      myperror("Error: Illegal number of labels in Stata file!\n");
      return stop_tables();
    }
    LabelTable t;
    t.name = field_text(name, 9);
    const auto count = static_cast<std::size_t>(n);
    if (!in_.fits(count, 10)) return cut_short();
    for (std::size_t i = 0; i < count; ++i) {
      int16_t value = 0;
      in_.i16(value);
      t.values.push_back(value);
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::string label;
      in_.bytes(8, label);
      t.labels.push_back(field_text(label));
    }
    tables_.push_back(std::move(t));
    return true;
  }

  // Layout from version 108 on: a length, the name, three filler bytes, the entry and text counts,
  // the offsets, the values and one block of text. The length is only checked for its range; the
  // position advances by the parts actually read.
  bool read_new_table() {
    int32_t length = 0, n = 0, text_length = 0;
    if (!in_.i32(length)) return cut_short();
    if (length == 0) return stop_tables();
    if (length < 1 || length > kLongestTable) {
      myperror("Error: Illegal label table in Stata file!\n");
      return stop_tables();
    }
    std::string name;
    if (!in_.bytes(name_width() + 1, name) || !in_.skip(3) || !in_.i32(n)) return cut_short();
    if (n < 1 || n > kMostLabels) {
      myperror("Error: Illegal number of labels in Stata file!\n");
      return stop_tables();
    }
    if (!in_.i32(text_length)) return cut_short();
    const auto count = static_cast<std::size_t>(n);
    // Every entry has a four-byte offset and a four-byte value. The fit test must stand before the
    // subtraction, which would wrap round if fewer than 8 * count bytes remained.
    if (text_length < 0 || !in_.fits(count, 8) || in_.remaining() - 8 * count < static_cast<std::size_t>(text_length))
      return cut_short();
    LabelTable t;
    t.name = field_text(name, name_width());
    std::vector<int32_t> offsets(count);
    for (int32_t& o : offsets) in_.i32(o);
    for (std::size_t i = 0; i < count; ++i) {
      int32_t value = 0;
      in_.i32(value);
      t.values.push_back(value);
    }
    std::string text;
    in_.bytes(static_cast<std::size_t>(text_length), text);
    // Offsets count from the start of the text block: with "no", NUL, "yes", NUL, the offsets 0
    // and 3 give "no" and "yes". They may come in any order, so the block is read whole first.
    for (const int32_t o : offsets) {
      // The label runs to its NUL or the end of the table's text.
      t.labels.push_back(o < 0 || o >= text_length
                             ? std::string()
                             : field_text(std::string_view(text).substr(static_cast<std::size_t>(o)), kLabelKeep));
    }
    tables_.push_back(std::move(t));
    return true;
  }

  bool stop_tables() {
    tables_done_ = true;
    return true;
  }

  bool read_tables() {
    // Runs until the file ends or a table asks to stop. A file without tables ends the loop at
    // once and is still a success.
    while (!tables_done_ && in_.remaining() > 0)
      if (!(old() && version_ <= 106 ? read_old_table() : read_new_table())) return false;
    for (LabelTable& t : tables_)
      for (std::string& l : t.labels) l.resize(std::min(l.size(), kLabelKeep));
    return true;
  }

  // Compares names without regard to case, and the first match wins. The pointer remains valid
  // because tables_ no longer changes once the factors are being made.
  const LabelTable* table_named(const std::string& name) const {
    for (const LabelTable& t : tables_)
      if (iequals(t.name, name)) return &t;
    return nullptr;
  }

  // Matches labels by level value, not by position. Levels 1, 2 and 9 with a table of 1 "no" and 2
  // "yes" become "no", "yes" and "9", giving a label width of 3.
  void label_factor(Column* c, const LabelTable& t) {
    const auto n = static_cast<std::size_t>(std::max<int64_t>(c->nlevels, 0));
    c->labels.assign(n, std::string());
    c->label_width = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // A level without a stored value stands for its own number, counted from 1.
      const double v = i < c->level_values.size() ? c->level_values[i] : static_cast<double>(i + 1);
      std::string label;
      bool found = false;
      for (std::size_t k = 0; k < t.values.size() && !found; ++k) {
        if (std::fabs(t.values[k] - v) <= 1e-12) {
          label = t.labels[k].substr(0, 40);
          found = true;
        }
      }
      // A level the table lacks is labelled with its number, so that it does not appear blank.
      if (!found) {
        char b[40];
        std::snprintf(b, sizeof b, "%.12g", v);
        label = b;
      }
      c->label_width = std::max<int64_t>(c->label_width, static_cast<int64_t>(label.size()));
      c->labels[i] = std::move(label);
    }
    c->text_size = 41;
    c->factor_display = 2;
  }

  void make_factors() {
    const bool sort = sheet_->options.sort_levels;
    // Levels are sorted for this conversion whatever the sheet's option says; the setting is put
    // back after the loop, so later users of the sheet see it unchanged.
    sheet_->options.sort_levels = true;
    for (std::size_t j = 0; j < kept_; ++j) {
      Column* c = sheet_->columns[j + 1].get();
      if (vars_[j].label_name.empty() || c->type != column_type::kVariate) continue;
      if (!convert_variate_to_factor(c, true)) continue;
      // A variable may name a table the file does not hold; it becomes a factor all the same, but
      // without labels.
      if (const LabelTable* t = table_named(vars_[j].label_name)) label_factor(c, *t);
    }
    sheet_->options.sort_levels = sort;
  }

  ByteReader in_;
  uint8_t version_ = 0;
  double stata_max_ = 0;
  int32_t nvars_ = 0, nobs_ = 0;
  std::string dataset_label_;
  std::vector<Variable> vars_;
  // obs_length_ covers all variables in the file, while kept_ counts those that got a column, at
  // most max_columns.
  std::size_t obs_length_ = 0, kept_ = 0;
  std::vector<LabelTable> tables_;
  bool tables_done_ = false;
  // Not owned: the sheet belongs to q7s_state, and this stays null until make_sheet.
  Sheet* sheet_ = nullptr;
};

}  // namespace

// The sheet is not returned; after success it is q7s_state.lastsheet. When reading fails after
// make_sheet, an incomplete sheet stands there, so the result must be tested first.
bool read_stata_from_bytes(std::vector<unsigned char> bytes) { return StataReader(std::move(bytes)).read(); }

bool read_stata_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  // A file that cannot be loaded fails here, before any sheet is created, so lastsheet keeps its
  // earlier value.
  if (!ByteReader::load(path, bytes)) return false;
  return read_stata_from_bytes(std::move(bytes));
}

}  // namespace ostrel::q7s
