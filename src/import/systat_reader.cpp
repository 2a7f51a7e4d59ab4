// Reader of Systat data files.
//
// A record is framed by its length byte before and after.  Records longer
// than 128 bytes are split into blocks: each full block of 128 bytes is
// framed by the byte 129 (0x81), the last block by its own length.  The
// first data record is measured block by block, so the precision and the
// framed size of a case come from the file, and every later block is held
// to the bytes its case still lacks.
#include "import/systat_reader.h"

#include <cmath>
#include <cstring>

#include "import/byte_reader.h"
#include "import/field_text.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

constexpr unsigned char kHead[9] = {0x4B, 0x06, 0x1E, 0, 0, 0, 0, 0, 0x06};
constexpr uint8_t kCommentLength = 72;
constexpr uint8_t kFullBlock = 129;
constexpr std::size_t kBlockBytes = 128;
constexpr std::size_t kNameLength = 12;
constexpr std::size_t kStringWidth = 12;
constexpr double kLargest = 9.99999e307;

struct Variable {
  std::string name;
  bool text = false;
};

class SystatReader {
 public:
  explicit SystatReader(std::vector<unsigned char> bytes) : in_(std::move(bytes)) {}

  bool read() {
    std::string head;
    if (!in_.bytes(sizeof kHead, head) || head != std::string(reinterpret_cast<const char*>(kHead), sizeof kHead))
      return false;
    if (!read_comments() || !read_variables()) return false;
    if (!measure_cases()) return false;
    make_sheet();
    apply_labels();
    const bool all = read_cases();
    if (clamped_) myperror("Numbers greater than 9.99999E+307 have been set to this value!\n");
    return all;
  }

 private:
  // One record of at most `limit` bytes, block by block.  `bad_marker` is
  // set when a block is announced by a zero length or would run past the
  // bytes the record may still have.
  bool record(std::string& out, std::size_t limit, bool& bad_marker) {
    out.clear();
    for (;;) {
      uint8_t length = 0, trailing = 0;
      if (!in_.u8(length)) return false;
      const std::size_t n = length == kFullBlock ? kBlockBytes : length;
      if (length == 0 || length > kFullBlock || n > limit - out.size()) {
        bad_marker = true;
        return false;
      }
      std::string block;
      if (!in_.bytes(n, block) || !in_.u8(trailing)) return false;
      out += block;
      if (length != kFullBlock) return true;
    }
  }

  bool peek_length(uint8_t& length) {
    const std::size_t at = in_.position();
    const bool ok = in_.u8(length);
    in_.seek(at);
    return ok;
  }

  bool read_comments() {
    uint8_t length = 0;
    bool first = true, bad = false;
    while (peek_length(length) && length == kCommentLength) {
      std::string line;
      if (!record(line, kCommentLength, bad)) return false;
      if (first) {
        int32_t zero = 0, size = 0;
        std::memcpy(&zero, line.data(), 4);
        std::memcpy(&size, line.data() + 4, 4);
        if (zero == 0 && size > 0 && size < 64'000) {
          block_capacity_ = static_cast<std::size_t>(size) + 256;
          block_ = line;
        }
        first = false;
      } else if (block_capacity_ > 0) {
        if (block_.size() + line.size() <= block_capacity_) block_ += line;
        else myperror("Property overflow in Systat header.\n");
      }
    }
    return true;
  }

  bool read_variables() {
    std::string count;
    bool bad = false;
    uint8_t length = 0;
    if (!peek_length(length) || length != 6 || !record(count, 6, bad)) return false;
    uint16_t v = 0;
    std::memcpy(&v, count.data(), 2);
    vars_.resize(v);
    for (Variable& var : vars_) {
      std::string name;
      if (!record(name, kBlockBytes, bad)) return false;
      name = field_text(name, kNameLength);
      strip_trailing_blanks(name);
      if (const auto dollar = name.find('$'); dollar != std::string::npos) {
        var.text = true;
        name.resize(dollar);
        strip_trailing_blanks(name);
      }
      var.name = name;
      (var.text ? strings_ : numbers_) += 1;
    }
    return true;
  }

  // The precision and the number of cases from the first data record; the
  // reader is left at the first case.
  bool measure_cases() {
    const std::size_t start = in_.position();
    record_size_ = 4 * numbers_ + kStringWidth * strings_;
    std::string first;
    bool bad = false;
    const bool got = !vars_.empty() && record(first, 1u << 20, bad);
    const std::size_t framed = in_.position() - start;
    in_.seek(start);
    if (got && first.size() > record_size_) {
      double_precision_ = true;
      record_size_ = 8 * numbers_ + kStringWidth * strings_;
    }
    if (got && first.size() != record_size_) {
      myperror("Systat record size mismatch.\n");
      return false;
    }
    cases_ = got ? in_.remaining() / framed : 0;
    if (vars_.empty() || cases_ < 1) {
      myperror("Error reading Systat file: No valid data found.\n");
      return false;
    }
    return true;
  }

  void make_sheet() {
    sheet_ = create_sheet();
    sheet_->kind = sheet_kind::kVector;
    sheet_->missing = q7s_missing;
    create_row_attr(sheet_, static_cast<int64_t>(cases_));
    if (static_cast<int64_t>(vars_.size()) > q7s_state.max_columns)
      myperror("Maximum number of columns (" + std::to_string(q7s_state.max_columns) +
               ") exceeded.\nIgnoring extra columns.\n");
    for (const Variable& v : vars_) {
      Column* c = create_column_with_memory(sheet_, v.text ? column_type::kText : column_type::kVariate,
                                            v.name.empty() ? "_" : v.name, static_cast<int64_t>(cases_));
      if (c == nullptr) break;
      c->text_size = 25;
      c->format = v.text ? number_format::kShortest : number_format::kGeneral;
      c->decimals = -1;
    }
  }

  // Variable labels (kind 4) of the property block; every entry must lie
  // wholly inside the bytes collected.
  void apply_labels() {
    std::size_t at = 8;
    while (at + 12 <= block_.size()) {
      int32_t kind = 0, n = 0, column = 0;
      std::memcpy(&kind, block_.data() + at, 4);
      std::memcpy(&n, block_.data() + at + 4, 4);
      std::memcpy(&column, block_.data() + at + 8, 4);
      if (kind < 0 || n < 4 || static_cast<std::size_t>(n) > block_.size() - at - 8) return;
      if (kind == 4 && column >= 1) {
        if (Column* c = sheet_->get_column(column)) {
          std::string text = field_text(std::string_view(block_).substr(at + 12, static_cast<std::size_t>(n) - 4), 40);
          for (char& ch : text)
            if (static_cast<unsigned char>(ch) < 32) ch = ' ';
          c->extra = text;
        }
      }
      at += static_cast<std::size_t>(n) + 8;
    }
  }

  double number(ByteReader& values) {
    double x = 0;
    if (double_precision_) {
      values.f64(x);
    } else {
      float f = 0;
      values.f32(f);
      x = f;
    }
    if (!std::isfinite(x) || x <= -9.9999e35) return sheet_->missing;
    if (x > kLargest) {
      clamped_ = true;
      return kLargest;
    }
    return x;
  }

  bool read_cases() {
    // Record order: the numeric variables, then the string variables.
    std::vector<std::size_t> order;
    for (std::size_t j = 0; j < vars_.size(); ++j)
      if (!vars_[j].text) order.push_back(j);
    for (std::size_t j = 0; j < vars_.size(); ++j)
      if (vars_[j].text) order.push_back(j);
    for (std::size_t r = 0; r < cases_; ++r) {
      std::string data;
      bool bad = false;
      if (!record(data, record_size_, bad) || data.size() != record_size_) {
        myperror(bad ? "Error in reading Systat File: Invalid record marker.\n"
                     : "Error in reading Systat File: the file ends inside a case.\n");
        return false;
      }
      ByteReader values(std::vector<unsigned char>(data.begin(), data.end()));
      for (const std::size_t j : order) {
        Column* c = static_cast<int64_t>(j) < sheet_->ncolumns() ? sheet_->columns[j + 1].get() : nullptr;
        if (vars_[j].text) {
          std::string t;
          values.bytes(kStringWidth, t);
          t = field_text(t);
          strip_trailing_blanks(t);
          if (c != nullptr) c->texts[r] = std::move(t);
        } else {
          const double x = number(values);
          if (c != nullptr) c->numbers[r] = x;
        }
      }
    }
    return true;
  }

  ByteReader in_;
  std::string block_;
  std::size_t block_capacity_ = 0;
  std::vector<Variable> vars_;
  std::size_t numbers_ = 0, strings_ = 0, record_size_ = 0, cases_ = 0;
  bool double_precision_ = false, clamped_ = false;
  Sheet* sheet_ = nullptr;
};

}  // namespace

bool read_systat_from_bytes(std::vector<unsigned char> bytes) { return SystatReader(std::move(bytes)).read(); }

bool read_systat_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) {
    myperror("Systat data file " + path.substr(0, 100) + " not found.\n");
    return false;
  }
  return read_systat_from_bytes(std::move(bytes));
}

}  // namespace ostrel::q7s
