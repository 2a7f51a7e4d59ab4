// Reader of Minitab worksheets.
//
// Two passes over the file held in memory: the first finds the column
// records and the longest column, the second makes the columns.  Every
// record is held to the file and every field to its record: a record that
// does not advance (a stream record shorter than its own header), one
// that runs past the end of the file, a count of values that its record
// cannot hold or a value cut short makes the worksheet corrupt, so no
// sheet is sized from a count the file cannot hold and none comes back
// with missing values and a success.  Storage codes and widths are worked
// in 64 bits (a code of INT_MIN has a width), and text values of any
// width are read whole and cut to the 90 characters of a cell.
#include "import/minitab_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "import/byte_reader.h"
#include "import/convert.h"
#include "import/field_text.h"
#include "import/sheet.h"

namespace ostrel::q7s {

void q7s_set_mtw_file(const std::string& path) { q7s_state.mtw12_filename = path; }

void q7s_mtw_convert_text(std::string& text, std::size_t count, int version) {
  count = std::min(count, text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::string out;
  if (version <= 10) {
    bool printable = true;
    for (std::size_t i = 0; i < count; ++i) printable = printable && byte(i) >= 32 && byte(i) <= 126;
    if (printable) return;
    // Each little-endian word holds four characters as base-100 digits,
    // the most significant first, each less 32.
    for (std::size_t w = 0; w + 4 <= count; w += 4) {
      uint32_t v = 0;
      std::memcpy(&v, text.data() + w, 4);
      const uint32_t powers[4] = {1000000, 10000, 100, 1};
      for (const uint32_t p : powers) out += static_cast<char>((v / p) % 100 + 32);
    }
  } else {
    // Packed only when every 8-byte group looks like a widened single.
    for (std::size_t g = 0; g + 8 <= count; g += 8) {
      if (byte(g) != 0 || byte(g + 1) != 0 || byte(g + 2) != 0 || byte(g + 7) <= 0x37) return;
      for (std::size_t i = 4; i < 8; ++i)
        if (byte(g + i) <= 3) return;
    }
    // Each double gives the bit pattern of its single-precision value
    // without the sign: four characters, the lowest byte first.
    for (std::size_t g = 0; g + 8 <= count; g += 8) {
      uint32_t lo = 0, hi = 0;
      std::memcpy(&lo, text.data() + g, 4);
      std::memcpy(&hi, text.data() + g + 4, 4);
      const uint32_t v = (hi - 896u * (1u << 20)) * 8u + (lo >> 29);
      for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
  }
  text = out + text.substr(count);
  // The unpacked characters end at their first NUL, as the text does.
  text = field_text(text);
}

namespace {

constexpr float kMissing10 = 1.23456e30f;
constexpr double kMissing11 = 1.23456e30;
constexpr double kLargest = 9.99999e307;
constexpr std::size_t kTextKeep = 90;

struct Corrupt {};  // the worksheet is damaged: the corrupt message is due
struct Refused {};  // the read fails; its message, if any, is written

class MinitabReader {
 public:
  MinitabReader(std::vector<unsigned char> bytes, std::string shown, bool stream)
      : in_(std::move(bytes)), shown_(std::move(shown)), stream_(stream) {}

  bool read() {
    try {
      if (stream_ ? !scan_stream() : !scan_old()) return false;
      if (rows_ < 1) {
        myperror("Minitab Worksheet is empty.");
        return false;
      }
      make_sheet();
      return stream_ ? read_stream_columns() : read_old_columns();
    } catch (const Corrupt&) {
      myperror("Minitab Worksheet: " + shown_.substr(0, 100) + " is corrupt.");
      return false;
    } catch (const Refused&) {
      return false;
    }
  }

 private:
  // Old worksheets, versions 10 and 11.

  bool scan_old() {
    std::string head;
    if (!in_.bytes(80, head)) return false;
    if (head.compare(0, 8, "WORKSHEE") != 0) {
      myperror("Data file " + shown_.substr(0, 100) + " is not a Mintab Worksheet!\n");
      return false;
    }
    version_ = static_cast<signed char>(head[79]) > '0' ? 11 : 10;
    for (;;) {
      const std::size_t start = in_.position();
      if (in_.remaining() == 0) break;
      int32_t type = 0, number = 0, n = 0, storage = 0;
      if (!in_.i32(type)) throw Corrupt{};
      if (type != 3) break;
      if (!in_.i32(number) || !in_.i32(n) || !in_.i32(storage)) throw Corrupt{};
      // The name and the data must be in the file.
      if (n < 0 || !in_.skip(8 + 4 * static_cast<uint64_t>(n))) throw Corrupt{};
      rows_ = std::max(rows_, old_values(n, storage));
      starts_.push_back(start);
    }
    return true;
  }

  // Bytes of one text value of an old worksheet of width w.
  int64_t text_bytes(int64_t w) const {
    const int64_t b = ((w - 1) / 4 + 1) * 4;
    return version_ == 10 ? b : 2 * b;
  }

  int64_t old_values(int64_t n, int64_t storage) const {
    if (storage >= 0) return version_ == 10 ? n : n / 2;
    const int64_t b = text_bytes(-storage);
    return b > 0 ? n * 4 / b : 0;
  }

  bool read_old_columns() {
    for (const std::size_t start : starts_) {
      in_.seek(start);
      int32_t type = 0, number = 0, n = 0, storage = 0;
      std::string name;
      if (!in_.i32(type) || !in_.i32(number) || !in_.i32(n) || !in_.i32(storage) || !in_.bytes(8, name))
        throw Corrupt{};
      const int64_t values = old_values(n, storage);
      if (values == 0) continue;
      if (version_ == 10) q7s_mtw_convert_text(name, 8, 10);
      const bool text = storage < 0;
      bool factor = false;
      Column* c = make_column(column_name(name, 8, number, factor), text, text ? -int64_t{storage} : 0, "");
      if (c == nullptr) return true;  // the sheet is full: the columns so far
      if (text) {
        const auto b = static_cast<std::size_t>(text_bytes(-int64_t{storage}));
        for (int64_t r = 0; r < values; ++r) {
          std::string t;
          if (!in_.bytes(b, t)) throw Corrupt{};
          if (version_ == 11) q7s_mtw_convert_text(t, b, 11);
          store_text(c, r, field_text(t));
        }
      } else {
        for (int64_t r = 0; r < values; ++r) c->numbers[static_cast<std::size_t>(r)] = old_number();
      }
      if (factor) make_factor(c);
    }
    return true;
  }

  double old_number() {
    if (version_ == 10) {
      float f = 0;
      if (!in_.f32(f)) throw Corrupt{};
      return f == kMissing10 ? sheet_->missing : static_cast<double>(f);
    }
    double d = 0;
    if (!in_.f64(d)) throw Corrupt{};
    return d == kMissing11 ? sheet_->missing : std::min(d, kLargest);
  }

  // Streams of versions 12 to 14.

  struct Record {
    int32_t type = 0;
    std::size_t start = 0, total = 0, header = 0;
  };

  // The record at the reader's position; false at the end of the file.
  bool next_record(Record& r) {
    r.start = in_.position();
    if (in_.remaining() == 0) return false;
    int32_t total = 0, header = 0;
    if (!in_.i32(r.type) || !in_.i32(total) || !in_.i32(header)) throw Corrupt{};
    // A record holds its own 12-byte header and lies within the file, so
    // every record moves the reading on.
    if (total < 12 || header < 12 || header > total || static_cast<uint64_t>(total) > in_.remaining() + 12)
      throw Corrupt{};
    r.total = static_cast<std::size_t>(total);
    r.header = static_cast<std::size_t>(header);
    return true;
  }

  // The bytes of a record from `offset` on, as a reader of their own, so
  // that no field is read past the record's end.
  ByteReader part(const Record& r, std::size_t offset) const {
    const auto* b = in_.data().data() + r.start;
    return ByteReader(std::vector<unsigned char>(b + std::min(offset, r.total), b + r.total));
  }

  bool scan_stream() {
    int64_t limit = 256, counted = 0;
    bool with_values = false;
    Record r;
    while (next_record(r)) {
      ByteReader data = part(r, r.header);
      switch (r.type) {
        case 1: check_header(data); break;
        case 3: {
          if (counted == 0) first_column_ = r.start;
          ByteReader f = part(r, 12);
          int32_t number = 0, kind = 0, unused = 0, count = 0;
          if (!f.i32(number) || !f.i32(kind) || !f.i32(unused) || !f.i32(count)) throw Corrupt{};
          // The values must fit in the record: a double each, or at least
          // a length word each.
          if (count > 0 && !data.fits(static_cast<uint64_t>(count), kind == 1 ? 8 : 4)) throw Corrupt{};
          rows_ = std::max<int64_t>(rows_, count);
          with_values = with_values || count >= 1;
          if (++counted >= limit) {
            columns_ = counted;
            return true;
          }
          break;
        }
        case 5: {
          int32_t n = 0;
          if (!data.i32(n)) throw Corrupt{};
          limit = n;
          break;
        }
        case 6: read_titles(data); break;
        default: break;
      }
      in_.seek(r.start + r.total);
    }
    columns_ = counted;
    return with_values;
  }

  void check_header(ByteReader& data) {
    if (data.remaining() > 250) {
      myperror("Minitab 12 Worksheet header too long.\n");
      throw Refused{};
    }
    std::string h(data.data().begin(), data.data().end());
    for (const char* v : {"MTB12   WIN", "MTB13   WIN", "MTB14   WIN"})
      if (h.size() >= 15 && h.compare(4, 11, v) == 0) return;
    myperror("Data file " + shown_.substr(0, 100) + " is not a Minitab Worksheet.\n");
    throw Refused{};
  }

  void read_titles(ByteReader& data) {
    while (titles_.size() < 4 && data.remaining() > 0) {
      int32_t n = 0;
      std::string t;
      if (!data.i32(n)) throw Corrupt{};
      if (n < 0 || n > 4096) {
        myperror("Title string too long in Minitab file.\n");
        throw Refused{};
      }
      if (!data.bytes(static_cast<std::size_t>(n), t)) throw Corrupt{};
      titles_.push_back(field_text(t));
    }
  }

  bool read_stream_columns() {
    in_.seek(first_column_);
    Record r;
    for (int64_t made = 0; made < columns_ && next_record(r);) {
      in_.seek(r.start + r.total);
      if (r.type != 3) continue;
      ++made;
      ByteReader f = part(r, 12);
      int32_t number = 0, kind = 0, unused = 0, count = 0, name_length = 0, text_length = 0;
      std::string name, description;
      if (!f.i32(number) || !f.i32(kind) || !f.i32(unused) || !f.i32(count) || !f.skip(32) || !f.i32(name_length))
        throw Refused{};
      if (name_length < 0 || name_length > 256) {
        myperror("Minitab column name to long.");
        throw Refused{};
      }
      if (!f.bytes(static_cast<std::size_t>(name_length), name) || !f.i32(text_length) || text_length < 0)
        throw Refused{};
      if (!f.bytes(std::min<std::size_t>(static_cast<std::size_t>(text_length), 40), description)) throw Refused{};
      if (count < 1) continue;
      const bool text = kind != 1;
      bool factor = false;
      Column* c = make_column(column_name(name, 40, number, factor), text, 1, field_text(description));
      if (c == nullptr) return true;  // the sheet is full: the columns so far
      ByteReader values = part(r, r.header);
      for (int32_t k = 0; k < count; ++k) {
        const auto row = static_cast<std::size_t>(k);
        if (text) {
          int32_t n = 0;
          std::string t;
          if (!values.i32(n) || n < 0 ||
              !values.bytes(std::min<std::size_t>(static_cast<std::size_t>(n), kTextKeep), t) ||
              !values.skip(static_cast<uint64_t>(n) - t.size()))
            throw Corrupt{};
          store_text(c, k, field_text(t));
        } else {
          double d = 0;
          if (!values.f64(d)) throw Corrupt{};
          if (d != kMissing11) c->numbers[row] = std::min(d, kLargest);
        }
      }
      if (factor) make_factor(c);
    }
    return true;
  }

  // The sheet and its columns.

  void make_sheet() {
    sheet_ = create_sheet();
    sheet_->missing = q7s_missing;
    create_row_attr(sheet_, rows_);
    for (const std::string& t : titles_)
      if (!t.empty()) sheet_->description.push_back(t);
  }

  // The column name of a record: trailing blanks off, a final "!" marks a
  // factor, an empty name becomes "C" and the column number.
  static std::string column_name(std::string name, std::size_t keep, int32_t number, bool& factor) {
    name = field_text(name, keep);
    strip_trailing_blanks(name);
    if (!name.empty() && name.back() == '!') {
      name.pop_back();
      factor = true;
    }
    if (name.empty() || name == " ") name = "C" + std::to_string(static_cast<uint32_t>(number));
    return name;
  }

  Column* make_column(const std::string& name, bool text, int64_t widest, const std::string& description) {
    Column* c = create_column_with_memory(sheet_, text ? column_type::kText : column_type::kVariate, name, rows_);
    if (c == nullptr) return nullptr;
    c->text_size = text ? 90 : 25;
    c->decimals = text ? 0 : -1;
    if (text) c->nlevels = widest;
    c->extra = description.substr(0, 40);
    return c;
  }

  static void store_text(Column* c, int64_t row, std::string t) {
    strip_trailing_blanks(t);
    if (t.size() > kTextKeep) t.resize(kTextKeep);
    c->texts[static_cast<std::size_t>(row)] = std::move(t);
  }

  static void make_factor(Column* c) {
    if (c->type == column_type::kVariate) convert_variate_to_factor(c, true);
    else convert_text_to_factor(c, q7s_state.defaults.case_blind_labels, q7s_state.defaults.strip_label_blanks);
  }

  ByteReader in_;
  std::string shown_;
  bool stream_ = false;
  int version_ = 12;
  int64_t rows_ = 0, columns_ = 0;
  std::vector<std::size_t> starts_;
  std::size_t first_column_ = 0;
  std::vector<std::string> titles_;
  Sheet* sheet_ = nullptr;
};

}  // namespace

bool read_mtw_from_bytes(std::vector<unsigned char> bytes, const std::string& path) {
  // The compound file's name holds for this one read.
  const std::string compound = std::exchange(q7s_state.mtw12_filename, std::string());
  const bool stream = !compound.empty();
  return MinitabReader(std::move(bytes), stream ? compound : path, stream).read();
}

bool read_mtw_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) {
    q7s_state.mtw12_filename.clear();
    return false;
  }
  return read_mtw_from_bytes(std::move(bytes), path);
}

}  // namespace ostrel::q7s
