// Reader of MSTAT data sets.
//
// Every field is held to the record it lies in: a field that would run
// past the end of its record is cut there (a number without its four bytes
// is missing), and a data file that ends before the descriptor's record
// count fails with a message.
#include "import/mstat_reader.h"

#include <algorithm>
#include <cstring>

#include "import/byte_reader.h"
#include "import/field_text.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// The version, the title and each variable name all lie in fixed fields of this many bytes.
constexpr std::size_t kText = 65;
constexpr const char* kVersions[] = {"3.00/EM", "3.00/EV", "4.00/EM", "4.00/EV"};

// One field of a data record. width is its length there in bytes, not the column's display width;
// read_data adds the widths up to find the next field, so vars_ must keep the descriptor's order
// without gaps.
struct Variable {
  Column* column = nullptr;
  std::size_t width = 0;
  bool text = false;
};

// A single-precision number in Microsoft Binary Format: mantissa bytes 0-2
// (the sign in the top bit of byte 2), exponent in byte 3.
double mbf_single(const unsigned char* b) {
  if (b[3] < 2) return 0;  // 0, or below the smallest IEEE exponent
  // The exponent drops by 2 because this format has a bias of 128 and a mantissa below 1, where
  // IEEE has 127 and a mantissa from 1 up: bytes 00 00 00 81 give 129 - 2 = 127, which is 1.0. The
  // highest byte, 255, becomes 253, so infinity and NaN cannot arise.
  const uint32_t bits = (uint32_t{b[2] & 0x80u} << 24) | (uint32_t{b[3] - 2u} << 23) | (uint32_t{b[2] & 0x7Fu} << 16) |
                        (uint32_t{b[1]} << 8) | b[0];
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Serves one read. data_ is only a reference, so the caller's data bytes must outlive the object,
// while the descriptor is moved in.
class MstatReader {
 public:
  MstatReader(std::vector<unsigned char> descriptor, const std::vector<unsigned char>& data)
      : in_(std::move(descriptor)), data_(data) {}

  // The order matters: read_data relies on the record length, the record count, vars_ and the
  // sheet that read_descriptor sets.
  bool read() { return read_descriptor() && read_data(); }

 private:
  bool read_descriptor() {
    uint16_t length = 0, records = 0, nvars = 0;
    if (!in_.u16(length) || !in_.u16(records) || !in_.u16(nvars)) return false;
    if (length == 0 || records == 0 || nvars == 0) return false;
    record_length_ = length;
    records_ = records;
    std::size_t kept = nvars;
    if (static_cast<int64_t>(kept) > q7s_state.max_columns) {
      myperror("Warning Columns above " + std::to_string(q7s_state.max_columns) + " NOT transfered!\n");
      kept = static_cast<std::size_t>(q7s_state.max_columns);
    }
    std::string version, title;
    if (!in_.bytes(kText, version)) return false;
    // The first seven characters must match exactly. The test comes before create_sheet, so a
    // descriptor of another version adds no sheet.
    if (std::none_of(std::begin(kVersions), std::end(kVersions),
                     [&](const char* v) { return version.compare(0, 7, v) == 0; }))
      return false;
    sheet_ = create_sheet();
    sheet_->kind = sheet_kind::kVector;
    sheet_->missing = q7s_missing;
    if (!create_row_attr(sheet_, records_)) return false;
    if (!in_.bytes(kText, title) || !in_.skip(6)) return false;
    title = field_text(title);
    strip_trailing_blanks(title);
    sheet_->description.push_back(title);
    for (std::size_t k = 0; k < kept; ++k)
      if (!read_variable()) return false;
    return true;
  }

  bool read_variable() {
    std::string name;
    int16_t type = 0, display = 0, decimals = 0;
    if (!in_.bytes(kText, name) || !in_.i16(type) || !in_.i16(display) || !in_.i16(decimals)) return false;
    // 4 marks a number and a negative type a text of that many bytes, so -12 is a 12-byte text; 0
    // and other positive types end the read.
    if (type != 4 && type >= 0) return false;
    // Once a column could not be made, later descriptors are still read and checked but define
    // nothing. Defining one after a gap would shift its offset in read_data.
    if (defining_ended_) return true;
    name = field_text(name);
    strip_trailing_blanks(name);
    const int64_t places = std::clamp<int64_t>(decimals, -1, 12);
    const int64_t shown = display < 3 ? 3 : display > 24 ? 25 : display;
    Variable v;
    v.text = type < 0;
    v.width = v.text ? static_cast<std::size_t>(-int32_t{type}) : 4;
    v.column = create_column(sheet_, v.text ? column_type::kText : column_type::kVariate, name.empty() ? "_" : name,
                             v.text ? 90 : 25);
    if (v.column == nullptr) {
      defining_ended_ = true;
      return true;
    }
    Column* c = v.column;
    if (v.text) {
      c->decimals = -1;
      c->format = number_format::kShortest;
      c->texts.assign(records_, std::string());
    } else {
      c->decimals = places + 1;
      c->format = number_format::kFixed;
      c->numbers.assign(records_, sheet_->missing);
    }
    // With display 8 and decimals 2, decimals is stored as 3 and the width is 3 + 8 + 2 = 13,
    // unless the name's length plus one is more.
    c->width = std::max<int64_t>(c->decimals + shown + 2, static_cast<int64_t>(c->name.size()) + 1);
    vars_.push_back(v);
    return true;
  }

  bool read_data() {
    const std::size_t size = record_length_ + 1;
    // Whole records are counted, so a partial one at the end is left out: length 20 plus the mark
    // byte makes 21, and 209 bytes hold 9 records, too few for 10.
    if (data_.size() / size < records_) {
      myperror("Error: MSTAT data file ends before its last record\n");
      return false;
    }
    std::size_t row = 0;
    for (std::size_t r = 0; r < records_; ++r) {
      const unsigned char* rec = data_.data() + r * size;
      // Records without the '*' mark are passed over. row moves only for marked ones, so the kept
      // rows stay contiguous and finish cuts off the unused tail.
      if (rec[0] != '*') continue;
      std::size_t at = 1;
      for (const Variable& v : vars_) {
        if (at >= size) break;
        const std::size_t n = std::min(v.width, size - at);  // the field ends with its record at the latest
        if (v.text) store_text(v.column, row, rec + at, std::min<std::size_t>(n, 90));
        else v.column->numbers[row] = number(rec + at, n);
        // The full width is added even when the text was cut to 90 characters, or the next field
        // would be read from the wrong place.
        at += v.width;
      }
      ++row;
    }
    finish(row);
    return true;
  }

  double number(const unsigned char* b, std::size_t n) const {
    if (n < 4) return sheet_->missing;
    // Four blanks must be caught before decoding, because 20 20 20 20 would otherwise come out as
    // a tiny positive number.
    if (std::memcmp(b, "    ", 4) == 0) return sheet_->missing;
    const double v = mbf_single(b);
    return v < sheet_->missing ? sheet_->missing : v;
  }

  void store_text(Column* c, std::size_t row, const unsigned char* b, std::size_t n) {
    std::string t(reinterpret_cast<const char*>(b), n);
    // With the strip setting one character of an all-blank text is kept.
    const std::size_t keep = q7s_state.defaults.strip_label_blanks ? 1 : 0;
    while (t.size() > keep && t.back() == ' ') t.pop_back();
    if (t.empty()) return;
    c->width = std::max<int64_t>(c->width, static_cast<int64_t>(t.size()));
    c->texts[row] = std::move(t);
  }

  void finish(std::size_t rows) {
    sheet_->rows.resize(rows);
    Column* label = sheet_->columns.front().get();
    label->numbers.resize(rows);
    for (const Variable& v : vars_) {
      Column* c = v.column;
      if (v.text) {
        c->texts.resize(rows);
        c->nlevels = c->width;
        c->width = std::clamp<int64_t>(c->width, 3, 90);
      } else {
        c->numbers.resize(rows);
        c->width = std::clamp<int64_t>(c->width, 3, 18);
      }
    }
  }

  ByteReader in_;
  const std::vector<unsigned char>& data_;
  std::size_t record_length_ = 0, records_ = 0;
  std::vector<Variable> vars_;
  bool defining_ended_ = false;
  Sheet* sheet_ = nullptr;
};

}  // namespace

std::string mstat_data_name(const std::string& path) {
  std::string p = path.substr(0, 256);
  const auto dot = p.rfind('.');
  const auto slash = p.rfind('/');
  // A dot counts only after the last slash: "/set.1/trial" gives "/set.1/trial.dat", and
  // "/set/trial.txt" gives "/set/trial.dat".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return p + ".dat";
}

bool read_mstat_from_bytes(std::vector<unsigned char> descriptor, const std::vector<unsigned char>& data) {
  return MstatReader(std::move(descriptor), data).read();
}

bool read_mstat_into_sheet(const std::string& path) {
  std::vector<unsigned char> descriptor, data;
  if (!ByteReader::load(path, descriptor)) return false;
  if (!ByteReader::load(mstat_data_name(path), data)) return false;
  return read_mstat_from_bytes(std::move(descriptor), data);
}

}  // namespace ostrel::q7s
