// Reader of Paradox table files.
//
// Nothing in the header is trusted: a record size of 0, a record count
// that the file cannot hold, a block that lies outside the file or holds
// more records than fit in it, and a block chain that returns to a block
// already read are a damaged file; a chain that ends before every record
// was read is a file cut short.  Each fails with a message.
#include "import/paradox_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "import/byte_reader.h"
#include "import/field_text.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

constexpr double kLargest = 9.99999e307;
constexpr double kMsPerDay = 86'400'000;

// Returns false so that a check can report and fail in one return statement.
bool damaged(const std::string& why) {
  myperror("Error: damaged Paradox file: " + why + "\n");
  return false;
}

struct Field {
  uint8_t type = 0;
  std::size_t size = 0;
  std::string name;
  Column* column = nullptr;
};

// Fields of these types get no column, but their size still counts towards the offsets of the
// fields behind them.
bool passed_over(uint8_t t) { return t == 12 || t == 13 || t == 14 || t == 15 || t == 16 || t == 24; }
bool known_type(uint8_t t) {
  switch (t) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24: return true;
    default: return false;
  }
}

// Big-endian integer of n bytes with the Paradox sign convention.
bool paradox_integer(const unsigned char* b, std::size_t n, double& v) {
  // All bytes zero marks an empty field, reported by returning false with v untouched. Otherwise,
  // with two bytes, 80 05 gives 5, and 7F FF gives 32767 - 32768 = -1.
  uint64_t u = 0;
  bool zero = true;
  for (std::size_t i = 0; i < n; ++i) {
    u = (u << 8) | b[i];
    zero = zero && b[i] == 0;
  }
  if (zero) return false;
  const uint64_t sign = uint64_t{1} << (8 * n - 1);
  // Sign bit set: the value without it; clear: the negative value whose
  // two's complement has the sign bit set.
  if (u & sign) v = static_cast<double>(u & ~sign);
  else v = static_cast<double>(static_cast<int64_t>(u) - static_cast<int64_t>(sign));
  return true;
}

}  // namespace

double pdx_convert_bcd(unsigned char* b, double fallback) {
  bool empty = true;
  for (int i = 0; i < 17; ++i) empty = empty && b[i] == 0;
  if (empty) return fallback;
  std::string text;
  // Byte 0 holds the sign in its top two bits and the number of decimals in the lower six. For a
  // negative number the digit bytes are stored complemented; byte 0 itself is used as it stands.
  if ((b[0] & 0x80) == 0 && (b[0] & 0x40) != 0) {
    text = "-";
    for (int i = 1; i < 17; ++i) b[i] = static_cast<unsigned char>(~b[i]);
  } else {
    text = "+";
  }
  const int d = b[0] & 63;
  for (int k = 1; k <= 32; ++k) {
    // The point goes before digit 33 - d, which leaves d digits behind it: d = 2 puts it before
    // digit 31 of 32. With d = 0 or above 32 the text has no point.
    if (d >= 1 && d <= 32 && k == 33 - d) text += '.';
    const unsigned char byte = b[1 + (k - 1) / 2];
    // A nibble above 9 becomes a character past '9', at which strtod stops; the test of *end then
    // turns the field into the fallback.
    text += static_cast<char>('0' + ((k % 2 == 1) ? byte >> 4 : byte & 15));
  }
  // strtod sets errno on a range error but does not reset it, so an old value would make a good
  // number look bad.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0') return fallback;
  return v;
}

namespace {

class ParadoxReader {
 public:
  explicit ParadoxReader(std::vector<unsigned char> bytes) : in_(std::move(bytes)) {}

  // The order is fixed: the header gives the sizes for the field list, the fields decide the
  // columns, the columns must exist before records are stored, and the final widths need every
  // value seen.
  bool read() {
    if (!read_header()) return false;
    if (!read_field_list()) return false;
    if (!make_sheet()) return false;
    if (!read_blocks()) return false;
    finish_columns();
    return true;
  }

 private:
  // Little-endian 16-bit word. There is no bounds check here, so callers compare at + 2 with the
  // file size first.
  uint16_t word(std::size_t at) const {
    const auto& b = in_.data();
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
  }

  bool read_header() {
    // Byte 33, the field count, is the last one read below, hence at least 34 bytes.
    if (in_.data().size() < 34) return false;
    const auto& b = in_.data();
    record_size_ = word(0);
    header_size_ = word(2);
    block_size_ = std::size_t{b[5]} * 1024;
    std::memcpy(&records_, &b[6], 4);
    blocks_in_use_ = word(12);
    first_block_ = word(14);
    nfields_ = b[33];
    // These cases mean that there is no table to read and fail without a message, unlike the
    // damaged ones below.
    if (records_ == 0 || blocks_in_use_ == 0 || nfields_ == 0) return false;
    if (record_size_ == 0) return damaged("a record size of 0");
    // A block starts with 6 bytes of its own before its first record.
    if (block_size_ < 6 + record_size_) return damaged("blocks smaller than one record");
    // Every record lies in the file: a larger count is no table.
    if (records_ > in_.data().size() / record_size_) return damaged("more records than the file holds");
    return true;
  }

  // The field list of one layout; false when it is bad for that layout.
  bool fields_of(std::size_t descriptors, std::size_t names, bool old) {
    const auto& b = in_.data();
    // Starts from fresh fields, because read_field_list may call this a second time after a layout
    // that did not fit.
    fields_.assign(nfields_, Field());
    if (descriptors + 2 * nfields_ > b.size()) return false;
    for (std::size_t i = 0; i < nfields_; ++i) {
      Field& f = fields_[i];
      f.type = b[descriptors + 2 * i];
      f.size = f.type == 23 ? 17 : b[descriptors + 2 * i + 1];
      if (old) {
        // The narrow set of types and the fixed sizes are what make a wrong guess at the old
        // layout fail, so that the other layout gets its turn.
        const bool allowed =
            f.type == 1 || f.type == 2 || f.type == 3 || f.type == 5 || f.type == 6 || f.type == 12 || f.type == 13;
        if (!allowed || (f.type == 2 && f.size != 4) || (f.type == 3 && f.size != 2) ||
            ((f.type == 5 || f.type == 6) && f.size != 8))
          return false;
      } else if (!known_type(f.type) || f.type == 17) {
        return false;
      }
    }
    // The names, one after another, each to its NUL or 50 bytes, all
    // within the header.
    std::size_t at = names + 6 * nfields_;
    const std::size_t end = std::min<std::size_t>(header_size_, b.size());
    for (Field& f : fields_) {
      if (at >= end) return false;
      const std::string_view rest(reinterpret_cast<const char*>(&b[at]), std::min<std::size_t>(50, end - at));
      const std::size_t nul = rest.find('\0');
      // A name needs its NUL unless it fills all 50 bytes; one cut off by the end of the header
      // fails the layout.
      if (nul == std::string_view::npos && rest.size() < 50) return false;
      f.name = field_text(rest, 40);
      at += (nul == std::string_view::npos ? 50 : nul + 1);
    }
    return true;
  }

  bool read_field_list() {
    const bool have_words = in_.data().size() >= 92;
    const uint16_t v = have_words ? word(88) : 0;
    // The newer layout is taken when the words at 88 and 90 agree and are at most 271. Within it,
    // 261 to 267 have the names base at 203 and the others at 385. A file shorter than 92 bytes
    // goes to the old layout first.
    const bool newer = have_words && v == word(90) && v <= 271;
    const bool long_names = v <= 260 || v >= 268;
    bool ok = newer ? fields_of(120, long_names ? 385 : 203, false) : fields_of(88, 171, true);
    if (!newer && !ok) ok = fields_of(120, 203, false);  // the old layout did not fit: short names
    if (!ok) return false;
    for (const Field& f : fields_) record_bytes_ += f.size;
    return true;
  }

  bool make_sheet() {
    if (static_cast<int64_t>(nfields_) > q7s_state.max_columns)
      myperror("Warning Columns above " + std::to_string(q7s_state.max_columns) + " NOT transfered!\n");
    sheet_ = create_sheet();
    sheet_->kind = sheet_kind::kVector;
    sheet_->source_type = 1;
    sheet_->missing = q7s_missing;
    if (!create_row_attr(sheet_, records_)) return false;
    widths_.assign(fields_.size(), 0);
    for (Field& f : fields_) {
      if (passed_over(f.type)) continue;
      const bool text = f.type == 1;
      f.column = create_column(sheet_, text ? column_type::kText : column_type::kVariate, f.name.empty() ? "_" : f.name,
                               text ? 90 : 25);
      // The fields from here on keep a null column, which read_record and finish_columns skip.
      if (f.column == nullptr) break;
      f.column->format = text ? number_format::kShortest : number_format::kGeneral;
      f.column->decimals = -1;
      // Filled to full length at once, so read_record can store by row number, and a field lying
      // outside the record stays empty or missing.
      if (text) f.column->texts.assign(records_, std::string());
      else f.column->numbers.assign(records_, sheet_->missing);
    }
    return true;
  }

  bool read_blocks() {
    const auto& b = in_.data();
    std::set<uint32_t> seen;
    std::size_t row = 0;
    uint32_t block = first_block_;
    while (row < records_) {
      if (block == 0) return damaged("its blocks end before every record was read");
      // Each round reads at least one record, so the loop would end without this test; it keeps a
      // circular chain from filling the rows with repeated records.
      if (!seen.insert(block).second) return damaged("its block chain returns to a block");
      // Blocks count from 1 and follow the header: with a header and blocks of 2048 bytes, block 3
      // starts at 2048 + 2 * 2048 = 6144. Block 0 was refused above, as block - 1 would wrap.
      const std::size_t start = header_size_ + std::size_t{block - 1} * block_size_;
      if (start + 6 > b.size()) return damaged("its blocks end before every record was read");
      const uint16_t next = word(start);
      const uint16_t last = word(start + 4);
      // The word is the offset of the last record from the first one: with records of 20 bytes, 60
      // means 4 records and 0 means 1.
      const std::size_t declared = last / record_size_ + 1;
      if (6 + declared * record_size_ > block_size_) return damaged("a block holds more records than fit in it");
      // Records beyond the header's count are ignored; without this limit row would run past the
      // columns.
      const std::size_t count = std::min<std::size_t>(declared, records_ - row);
      if (start + 6 + count * record_size_ > b.size()) return damaged("its blocks end before every record was read");
      for (std::size_t k = 0; k < count; ++k) read_record(&b[start + 6 + k * record_size_], row++);
      block = next;
    }
    return true;
  }

  void read_record(const unsigned char* rec, std::size_t row) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Field& f = fields_[i];
      const std::size_t here = at;
      // Advances before the skip below, so that a field without a column still moves the offset.
      at += f.size;
      if (f.column == nullptr || here >= record_size_) continue;
      // A field that runs past the record is read no further than its end.
      unsigned char bytes[256] = {};
      // A size comes from one byte or is 17, so it fits the 256 bytes. The zeros behind the copy
      // let value() read its fixed number of bytes even when the field is shorter.
      std::memcpy(bytes, rec + here, std::min(f.size, record_size_ - here));
      if (f.type == 1) {
        std::string t = field_text(std::string_view(reinterpret_cast<const char*>(bytes), f.size));
        if (q7s_state.defaults.strip_label_blanks) strip_trailing_blanks(t);
        t.resize(std::min<std::size_t>(t.size(), 90));
        widths_[i] = std::max(widths_[i], static_cast<int64_t>(t.size()));
        f.column->texts[row] = std::move(t);
        continue;
      }
      double v = value(f.type, bytes);
      if (v > kLargest) v = kLargest;
      // Anything at or below the missing mark would be taken for missing later, so it is stored as
      // exactly that mark.
      if (v <= sheet_->missing) v = sheet_->missing;
      f.column->numbers[row] = v;
      widths_[i] = std::max(widths_[i], number_width(v));
    }
  }

  int64_t number_width(double v) const {
    if (!(v > sheet_->missing)) return 1;
    if (v == 0) return 3;
    const double a = std::fabs(v);
    // Digits by order of magnitude plus room: 1234.5 has log10 of about 3.09, giving 3 + 3 = 6,
    // and 0.002 gives 2 + 3 = 5.
    if (a > 1e-12 && a < 1e12) return std::llabs(static_cast<int64_t>(std::log10(a))) + 3;
    return 15;
  }

  double date_shift() const { return q7s_state.defaults.date_base != 0 ? 584'082 : 693'594; }

  double value(uint8_t type, unsigned char* b) const {
    const double missing = sheet_->missing;
    double v = 0;
    switch (type) {
      case 3: return paradox_integer(b, 2, v) ? v : missing;
      case 4:
      case 22: return paradox_integer(b, 4, v) ? v : missing;
      case 20: return paradox_integer(b, 4, v) ? v / kMsPerDay : missing;
      case 2: {
        // Tested first, because paradox_integer would turn a clear top bit into a negative day
        // number. With the bit set it cannot report an empty field, so its result needs no check.
        if ((b[0] & 0x80) == 0) return missing;
        paradox_integer(b, 4, v);
        return v - date_shift();
      }
      case 9: return b[0] == 0x80 ? 0 : b[0] == 0x81 ? 1 : missing;
      case 23: return pdx_convert_bcd(b, missing);
      default: {  // 5, 6, 21: big-endian doubles
        bool zero = true;
        for (int i = 0; i < 8; ++i) zero = zero && b[i] == 0;
        if (zero || (type == 21 && (b[0] & 0x80) == 0)) return missing;
        unsigned char e[8];
        // Reverses the bytes, and for a clear top bit complements them too. 1.0 is stored as BF F0
        // 00..., where only the top bit has to go; -1.0 is stored as 40 0F FF..., whose complement
        // is BF F0 00...
        for (int i = 0; i < 8; ++i) e[i] = (b[0] & 0x80) ? b[7 - i] : static_cast<unsigned char>(~b[7 - i]);
        if (b[0] & 0x80) e[7] &= 0x7F;
        std::memcpy(&v, e, 8);
        // A NaN would pass both comparisons in read_record and be stored as it is.
        if (std::isnan(v)) return missing;
        return type == 21 ? v / kMsPerDay - date_shift() : v;
      }
    }
  }

  void finish_columns() {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Column* c = fields_[i].column;
      if (c == nullptr) continue;
      switch (fields_[i].type) {
        case 2: c->format = number_format::kDate, c->date_format = 2; break;
        case 20: c->format = number_format::kDate, c->date_format = 36; break;
        case 21: c->format = number_format::kDate, c->date_format = 35; break;
        case 5: c->format = number_format::kFixed, c->decimals = 2; break;
        case 3:
        case 4:
        case 9:
        case 22: c->format = number_format::kFixed, c->decimals = 0; break;
        default: break;
      }
      int64_t w = widths_[i];
      if (is_text_type(c->type)) c->nlevels = w;
      else w += c->decimals < 0 ? 3 : c->decimals + 1;
      w = std::max<int64_t>(w, static_cast<int64_t>(c->name.size()) + 1);
      c->width = std::clamp<int64_t>(w, 3, 90);
    }
  }

  ByteReader in_;
  std::size_t record_size_ = 0, header_size_ = 0, block_size_ = 0, nfields_ = 0, record_bytes_ = 0;
  uint32_t records_ = 0;
  uint16_t blocks_in_use_ = 0, first_block_ = 0;
  std::vector<Field> fields_;
  // Widest content so far, parallel to fields_; entries of fields without a column stay 0.
  std::vector<int64_t> widths_;
  Sheet* sheet_ = nullptr;
};

}  // namespace

bool read_pdx_from_bytes(std::vector<unsigned char> bytes) { return ParadoxReader(std::move(bytes)).read(); }

bool read_pdx_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) return false;
  return read_pdx_from_bytes(std::move(bytes));
}

}  // namespace ostrel::q7s
