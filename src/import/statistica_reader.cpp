// Readers of Statistica data files.
//
// Both read the file from memory with every count held to the bytes that
// remain: a data area shorter than its cases fails with a message (no
// sheet with the last rows missing), and no table or sheet is sized from
// a count that the file cannot hold.  Texts, case names and the header
// text are cut to what their cells and fields hold, and the one-byte
// missing code of the newer format is read signed, as its data are, so
// that it matches them.
#include "import/statistica_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "import/byte_reader.h"
#include "import/convert.h"
#include "import/field_text.h"
#include "import/levels.h"
#include "import/sheet.h"

namespace ostrel::q7s {

void q7s_set_sta_file(const std::string& name) { q7s_state.sta_filename = name; }

namespace {

constexpr double kLargest = 9.99999e307;
constexpr std::size_t kTextKeep = 90;

struct Label {
  double value = 0;
  std::string text;
};

struct Variable {
  std::string name, long_name;
  double missing = 0;
  std::size_t width = 8, offset = 0;
  bool text = false;
  std::vector<Label> labels;
  Column* column = nullptr;
};

struct Failed {};  // the read fails; its message, if any, is written

// What the two readers share: the sheet, its columns, the value rule and
// the labelled factors.
class StatisticaSheet {
 protected:
  explicit StatisticaSheet(std::string shown) : shown_(std::move(shown)) {}

  std::string shown100() const { return shown_.substr(0, 100); }

  void make_sheet(int32_t cases, const std::string& header_text) {
    sheet_ = create_sheet();
    sheet_->kind = sheet_kind::kVector;
    sheet_->missing = q7s_missing;
    create_row_attr(sheet_, cases);
    if (!header_text.empty()) sheet_->description.push_back(header_text);
    cases_ = cases;
  }

  void make_case_column(std::size_t width) {
    case_column_ = create_column_with_memory(sheet_, column_type::kUnitsText, "Case_ID", cases_);
    if (case_column_ == nullptr) return;
    case_column_->text_size = 90;
    case_column_->nlevels = static_cast<int64_t>(width);
    case_column_->decimals = 0;
  }

  // Columns of the variables, in order, until the sheet is full; `first`
  // is the position of the first variable in default names.
  void make_columns(std::vector<Variable>& vars, std::size_t keep, int64_t first) {
    for (std::size_t j = 0; j < vars.size(); ++j) {
      Variable& v = vars[j];
      std::string name = field_text(v.name, keep);
      strip_trailing_blanks(name);
      if (name.empty()) name = "C" + std::to_string(first + static_cast<int64_t>(j));
      v.column = create_column_with_memory(sheet_, v.text ? column_type::kText : column_type::kVariate, name, cases_);
      if (v.column == nullptr) {
        myperror("Too many variables in Statistica dataset, only the first " + std::to_string(q7s_state.max_columns) +
                 " will be imported.\n");
        vars.resize(j);
        return;
      }
      if (v.text) {
        v.column->text_size = 90;
        v.column->nlevels = static_cast<int64_t>(v.width);
        v.column->decimals = 0;
      } else {
        v.column->text_size = 25;
        v.column->decimals = -1;
      }
      const std::string long_name = field_text(v.long_name, 40);
      if (!long_name.empty()) v.column->extra = long_name;
    }
  }

  void store_case_name(std::size_t row, const unsigned char* b, std::size_t n) {
    if (case_column_ == nullptr) return;
    std::string t = field_text(std::string_view(reinterpret_cast<const char*>(b), n), kTextKeep);
    strip_trailing_blanks(t);
    case_column_->texts[row] = std::move(t);
  }

  // The value rule: the variable's missing code, NaN and values below the
  // sheet's missing value are missing; values above 9.99999e307 are cut.
  void store_number(const Variable& v, std::size_t row, double x) {
    if (x == v.missing || std::isnan(x) || x < sheet_->missing) return;
    if (x > kLargest) {
      x = kLargest;
      clamped_ = true;
    }
    v.column->numbers[row] = x;
  }

  // Variables with value labels become factors whose levels take the text
  // of the first label of exactly their value.
  void labels_to_factors(const std::vector<Variable>& vars, bool short_labels) {
    for (const Variable& v : vars) {
      Column* c = v.column;
      if (v.labels.empty() || c == nullptr || c->type != column_type::kVariate) continue;
      convert_column(c, column_type::kVariate, column_type::kFactor, q7s_state.defaults.case_blind_labels,
                     q7s_state.defaults.strip_label_blanks);
      if (c->type != column_type::kFactor || !q7s_fac_default_labels(c)) continue;
      for (std::size_t k = 0; k < c->labels.size(); ++k) {
        const double level = k < c->level_values.size() ? c->level_values[k] : static_cast<double>(k + 1);
        const auto match =
            std::find_if(v.labels.begin(), v.labels.end(), [level](const Label& l) { return l.value == level; });
        if (match == v.labels.end()) continue;
        std::string text = match->text;
        if (short_labels) {
          // Trailing blanks go, but one character stays.
          while (text.size() > 1 && text.back() == ' ') text.pop_back();
        } else {
          text = text.substr(0, 40);
        }
        c->labels[k] = text;
        c->label_width = std::max<int64_t>(c->label_width, static_cast<int64_t>(text.size()));
      }
    }
  }

  // Every column's print width, the case names' included.
  void set_widths() const {
    for (int64_t p = 1; p <= sheet_->ncolumns(); ++p) q7s_set_default_column_width(sheet_->get_column(p));
  }

  void clamp_message() const {
    if (clamped_) myperror("Numbers greater than 9.99999E+307 have been set to this value!\n");
  }

  std::string shown_;
  Sheet* sheet_ = nullptr;
  Column* case_column_ = nullptr;
  int32_t cases_ = 0;
  bool clamped_ = false;
};

class Statistica5Reader : StatisticaSheet {
 public:
  Statistica5Reader(std::vector<unsigned char> bytes, const std::string& path)
      : StatisticaSheet(path), in_(std::move(bytes)) {}

  bool read() {
    try {
      read_header();
      read_tables();
      read_data();
      return true;
    } catch (const Failed&) {
      return false;
    }
  }

 private:
  uint16_t word_at(std::size_t at) {
    uint16_t w = 0;
    if (!in_.seek(at) || !in_.u16(w)) throw Failed{};
    return w;
  }

  void read_header() {
    std::string magic;
    if (!in_.bytes(8, magic) || magic.compare(0, 4, "CSS ") != 0 || magic.compare(6, 2, "\xFF\xFF") != 0) {
      myperror(shown100() + " is not a Statistica dataset.\n");
      throw Failed{};
    }
    int32_t unused = 0;
    if (!in_.i32(cases_) || !in_.i32(nvars_) || !in_.i32(unused) || !in_.i32(version_)) throw Failed{};
    if (version_ != 5 && version_ != 7 && version_ != 8) {
      myperror("Sorry, Statistica dataset of unknown type\n");
      throw Failed{};
    }
    const std::size_t text_length = word_at(26);
    uint64_t sum = uint64_t{word_at(28)} + word_at(30) + word_at(32);
    std::size_t at = 34;
    if (version_ >= 7) {
      count_size_ = word_at(34);
      skip1_size_ = word_at(36);
      sum += count_size_ + skip1_size_;
      at = 38;
    }
    if (version_ == 8) {
      skip2_size_ = word_at(38);
      sum += skip2_size_;
      at = 40;
    }
    long_size_ = word_at(at);
    sum += long_size_;
    // Nine words after the long-name size: all but the case-name length
    // (at 46) are sizes of blocks before the data.
    for (std::size_t w = at + 2; w < at + 20; w += 2) {
      if (w != 46) sum += word_at(w);
    }
    case_length_ = word_at(46);
    if (version_ >= 7) label_size_ = word_at(44);
    table_base_ = at + 100;
    data_offset_ = (table_base_ + sum + 511) / 512 * 512;
    // The header text field holds 80 bytes, whatever its length word says.
    std::string text;
    if (!in_.seek(at + 20) || !in_.bytes(std::min<std::size_t>(text_length, 80), text)) throw Failed{};
    header_text_ = field_text(text);
    if (cases_ < 1 || nvars_ < 1) {
      myperror("Statistica dataset " + shown100() + " is empty.\n");
      throw Failed{};
    }
  }

  // Takes entries of `size` bytes while fewer than the variables were
  // taken and fewer bytes than the block's size consumed, then passes
  // over the rest of the block.
  template <class Take>
  void block(std::size_t block_size, std::size_t entry, Take take) {
    std::size_t used = 0;
    for (std::size_t j = 0; j < vars_.size() && used < block_size; ++j, used += entry) take(j);
    if (used < block_size && !in_.skip(block_size - used)) throw Failed{};
  }

  void read_tables() {
    if (!in_.seek(table_base_)) throw Failed{};
    // Names, a word and a missing code for every variable must be there.
    if (!in_.fits(static_cast<uint64_t>(nvars_), 18)) throw Failed{};
    vars_.resize(static_cast<std::size_t>(nvars_));
    for (Variable& v : vars_)
      if (!in_.bytes(8, v.name)) throw Failed{};
    if (!in_.skip(2 * vars_.size())) throw Failed{};
    for (Variable& v : vars_)
      if (!in_.f64(v.missing)) throw Failed{};
    std::vector<uint16_t> counts(vars_.size(), 0);
    if (version_ >= 7 && count_size_ != 0)
      block(count_size_, 2, [&](std::size_t j) {
        if (!in_.u16(counts[j])) throw Failed{};
      });
    const auto skip4 = [&](std::size_t) {
      if (!in_.skip(4)) throw Failed{};
    };
    if (version_ >= 7 && skip1_size_ != 0) block(skip1_size_, 4, skip4);
    if (version_ == 8 && skip2_size_ != 0) block(skip2_size_, 4, skip4);
    if (long_size_ != 0) read_long_names();
    if (version_ >= 7 && count_size_ != 0 && label_size_ > 0) read_labels(counts);
  }

  void read_long_names() {
    std::size_t used = 0;
    for (std::size_t k = 0; k < vars_.size() && used < long_size_; ++k) {
      uint16_t number = 0;
      uint8_t length = 0;
      std::string text;
      if (!in_.u16(number) || !in_.u8(length) || !in_.bytes(length, text)) throw Failed{};
      used += std::size_t{length} + 3;
      if (length != 0 && number != 0 && number <= vars_.size()) vars_[number - 1u].long_name = text;
    }
  }

  void read_labels(const std::vector<uint16_t>& counts) {
    std::size_t used = 0;
    for (std::size_t j = 0; j < vars_.size() && used < label_size_; ++j) {
      for (uint16_t k = 0; k < counts[j] && used < label_size_; ++k, used += 14) {
        float value = 0;
        std::string text;
        if (!in_.f32(value) || !in_.bytes(8, text) || !in_.skip(2)) throw Failed{};
        vars_[j].labels.push_back({value, text});
      }
    }
  }

  void read_data() {
    const std::size_t record = case_length_ + 8 * vars_.size();
    // Every case must be in the file: a data area cut short is a damaged
    // file, not a sheet without its last rows.
    if (!in_.seek(data_offset_) || !in_.fits(static_cast<uint64_t>(cases_), record)) {
      myperror("Record data in Statistica file seems to be truncated!\n");
      throw Failed{};
    }
    make_sheet(cases_, header_text_);
    if (case_length_ != 0 && static_cast<int64_t>(vars_.size()) < q7s_state.max_columns - 1)
      make_case_column(case_length_);
    make_columns(vars_, 8, 0);
    const unsigned char* data = in_.data().data() + in_.position();
    for (std::size_t r = 0; r < static_cast<std::size_t>(cases_); ++r, data += record) {
      store_case_name(r, data, case_length_);
      for (std::size_t j = 0; j < vars_.size(); ++j) {
        double x = 0;
        std::memcpy(&x, data + case_length_ + 8 * j, 8);
        store_number(vars_[j], r, x);
      }
    }
    labels_to_factors(vars_, true);
    set_widths();
    clamp_message();
  }

  ByteReader in_;
  int32_t nvars_ = 0, version_ = 0;
  std::size_t count_size_ = 0, skip1_size_ = 0, skip2_size_ = 0, long_size_ = 0, label_size_ = 0, case_length_ = 0;
  std::size_t table_base_ = 0, data_offset_ = 0;
  std::string header_text_;
  std::vector<Variable> vars_;
};

class Statistica6Reader : StatisticaSheet {
 public:
  Statistica6Reader(std::vector<unsigned char> bytes, std::string shown)
      : StatisticaSheet(std::move(shown)), in_(std::move(bytes)) {}

  bool read() {
    try {
      read_header();
      read_descriptors();
      read_missing_codes();
      read_data();
      return true;
    } catch (const Failed&) {
      return false;
    }
  }

 private:
  std::string counted_text() {
    uint8_t n = 0;
    std::string t;
    if (!in_.u8(n) || !in_.bytes(n, t)) throw Failed{};
    return t;
  }

  void read_header() {
    uint8_t flag = 0;
    int32_t four = 0, case_length = 0;
    if (!in_.u8(flag) || !in_.i32(four)) throw Failed{};
    if (flag != 0 && four != 4) {
      myperror(shown100() + " is not recognised as a Statistica dataset.\n");
      throw Failed{};
    }
    if (!in_.seek(171) || !in_.i32(nvars_) || !in_.i32(cases_) || !in_.i32(case_length)) throw Failed{};
    if (cases_ < 1 || nvars_ < 1) {
      myperror("Statistica dataset " + shown100() + " is empty.\n");
      throw Failed{};
    }
    if (case_length < 0) throw Failed{};
    case_length_ = static_cast<std::size_t>(case_length);
    header_text_ = field_text(counted_text());
    if (!in_.skip(2)) throw Failed{};
  }

  void read_descriptors() {
    // A descriptor takes at least 24 bytes.
    if (!in_.fits(static_cast<uint64_t>(nvars_), 24)) throw Failed{};
    std::size_t offset = case_length_;
    vars_.resize(static_cast<std::size_t>(nvars_));
    for (Variable& v : vars_) {
      uint8_t marker = 0, skipped = 0;
      if (!in_.u8(marker)) throw Failed{};
      if (marker != 1) myperror("Statistica column marker missing?\nThis file made not read correctly\n");
      v.name = counted_text().substr(0, 40);
      v.long_name = counted_text().substr(0, 40);
      int32_t type = 0, width = 0, nlabels = 0;
      double superseded = 0;
      if (!in_.i32(type) || !in_.i32(width)) throw Failed{};
      v.text = type == 1;
      const bool numeric_width = width == 8 || width == 4 || width == 1;
      // A text's width is a byte count: it cannot be negative either.
      if (type < 0 || type > 3 || (!v.text && !numeric_width) || width < 0) {
        myperror("Numeric Column length in Statistica is incorrect\n");
        throw Failed{};
      }
      v.width = static_cast<std::size_t>(width);
      v.offset = offset;
      offset += v.width;
      if (!in_.u8(skipped) || !in_.f64(superseded) || !in_.i32(nlabels)) throw Failed{};
      // A label takes at least 10 bytes.
      if (nlabels > 0 && !in_.fits(static_cast<uint64_t>(nlabels), 10)) throw Failed{};
      for (int32_t k = 0; k < nlabels; ++k) {
        Label l;
        if (!in_.f64(l.value)) throw Failed{};
        l.text = field_text(counted_text(), 40);
        counted_text();
        v.labels.push_back(std::move(l));
      }
    }
    record_ = offset;
  }

  // A numeric field as a double by its width; one byte is signed.
  static double field(const unsigned char* b, std::size_t width) {
    if (width == 8) {
      double d = 0;
      std::memcpy(&d, b, 8);
      return d;
    }
    if (width == 4) {
      int32_t i = 0;
      std::memcpy(&i, b, 4);
      return i;
    }
    return static_cast<signed char>(b[0]);
  }

  void read_missing_codes() {
    if (!in_.fits(1, record_)) throw Failed{};
    const unsigned char* b = in_.data().data() + in_.position();
    for (Variable& v : vars_)
      if (!v.text) v.missing = field(b + v.offset, v.width);
    in_.skip(record_);
  }

  void read_data() {
    if (!in_.fits(static_cast<uint64_t>(cases_), record_)) throw Failed{};
    make_sheet(cases_, header_text_);
    if (case_length_ > 0) make_case_column(case_length_);
    make_columns(vars_, 40, case_length_ > 0 ? 1 : 0);
    const unsigned char* data = in_.data().data() + in_.position();
    for (std::size_t r = 0; r < static_cast<std::size_t>(cases_); ++r, data += record_) {
      store_case_name(r, data, case_length_);
      for (const Variable& v : vars_) {
        if (v.text) {
          v.column->texts[r] =
              field_text(std::string_view(reinterpret_cast<const char*>(data + v.offset), v.width), kTextKeep);
        } else {
          store_number(v, r, field(data + v.offset, v.width));
        }
      }
    }
    labels_to_factors(vars_, false);
    set_widths();
    clamp_message();
  }

  ByteReader in_;
  int32_t nvars_ = 0;
  std::size_t case_length_ = 0, record_ = 0;
  std::string header_text_;
  std::vector<Variable> vars_;
};

}  // namespace

bool read_statistica5_from_bytes(std::vector<unsigned char> bytes, const std::string& path) {
  return Statistica5Reader(std::move(bytes), path).read();
}

bool read_statistica5_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) return false;
  return read_statistica5_from_bytes(std::move(bytes), path);
}

bool read_statistica6_from_bytes(std::vector<unsigned char> bytes, const std::string& path) {
  // The input's name holds for this one read.
  const std::string input = std::exchange(q7s_state.sta_filename, std::string());
  return Statistica6Reader(std::move(bytes), input.empty() ? path : input).read();
}

bool read_statistica6_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) {
    const bool temporary = !q7s_state.sta_filename.empty();
    q7s_state.sta_filename.clear();
    myperror((temporary ? "Temporary Statistica file: " : "Statistica Read Error: Spreadsheet file: ") +
             path.substr(0, 100) + " not found!\n");
    return false;
  }
  return read_statistica6_from_bytes(std::move(bytes), path);
}

}  // namespace ostrel::q7s
