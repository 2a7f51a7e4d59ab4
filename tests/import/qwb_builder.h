// Writes workbook files byte by byte, record by record as the format lays
// them out, in either byte order.  Each record is given its type and
// body; the builder puts the length in front.  File positions (the sheet
// and column pointers) are filled in by the caller from `size()`.
#pragma once
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::q7s::testing {

class QwbBuilder {
 public:
  explicit QwbBuilder(bool reverse = false) : reverse_(reverse) {}

  // The file head: magic, byte-order mark 1, book count.
  void head(uint16_t books = 1) {
    const char magic[8] = {'Q', 'W', 'B', 1, 'D', 'B', 'B', 0};
    out_.insert(out_.end(), magic, magic + 8);
    const uint16_t mark = 1;
    put_out(&mark, 2);
    put_out(&books, 2);
  }

  // Body pieces, collected until `record` writes them out.
  void u8(int v) { body_.push_back(static_cast<unsigned char>(v)); }
  void u16(uint16_t v) { put(&v, 2); }
  void i32(int32_t v) { put(&v, 4); }
  void f64(double v) { put(&v, 8); }
  void stext(const std::string& t) {
    u8(static_cast<int>(t.size()));
    body_.insert(body_.end(), t.begin(), t.end());
  }
  void raw(const std::string& t) { body_.insert(body_.end(), t.begin(), t.end()); }

  // A record of `type` holding the collected body; `length` overrides its
  // true length (for damaged records).  Returns the record's position.
  static constexpr int64_t kTrueLength = INT64_MIN;
  std::size_t record(int16_t type, int64_t length = kTrueLength) {
    const std::size_t at = out_.size();
    std::vector<unsigned char> body;
    body.swap(body_);
    put_out(&type, 2);
    const auto n = static_cast<int32_t>(length != kTrueLength ? length : static_cast<int64_t>(body.size()));
    put_out(&n, 4);
    out_.insert(out_.end(), body.begin(), body.end());
    return at;
  }

  // A 32-bit value written over the file's bytes at `at` (a pointer).
  void patch_i32(std::size_t at, int32_t v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    if (reverse_) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    std::memcpy(out_.data() + at, b, 4);
  }

  std::size_t size() const { return out_.size(); }
  const std::vector<unsigned char>& bytes() const { return out_; }
  void save(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out_.data()), static_cast<std::streamsize>(out_.size()));
  }

 private:
  void put(const void* p, std::size_t n) {
    unsigned char b[8];
    std::memcpy(b, p, n);
    if (reverse_)
      for (std::size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    body_.insert(body_.end(), b, b + n);
  }
  void put_out(const void* p, std::size_t n) {
    unsigned char b[8];
    std::memcpy(b, p, n);
    if (reverse_)
      for (std::size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    out_.insert(out_.end(), b, b + n);
  }

  bool reverse_;
  std::vector<unsigned char> out_;
  std::vector<unsigned char> body_;
};

}  // namespace ostrel::q7s::testing
